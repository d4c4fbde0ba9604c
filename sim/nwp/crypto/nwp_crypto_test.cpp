// The processor's crypto commands and common flash through the SDK calls,
// in board time: refused before start, costed after, and their test hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "nwp_crypto.h"
#include "nwp_crypto_hif.h"
#include "nwp_flash.h"
#include "nwp_processor.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_si91x_crypto.h"
#include "sl_wifi.h"

namespace crypto = sim::nwp::crypto;

namespace {

// Tells the test's thread that the body on the board has ended.
bool done = false;

// Locals that a body captures by reference must outlive run_body. A failed ASSERT inside a body
// returns from that body alone, so done is still set and the test ends without waiting for the
// time limit.
void boot(std::function<void()> body) {
    sim::testing::boot_threads([body = std::move(body)] {
        body();
        done = true;
    });
}

void run_body() {
    // The limit is 120 seconds of board time, not of the host's clock.
    sim::testing::run_to(done, 120 * sim::kSecond);
}

sl_status_t start_processor() {
    static const sl_wifi_device_configuration_t configuration = {};
    return sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
}

sim::Time now() {
    return sim::Board::get().now();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed read is
// reported and the vector is returned all the same.
std::vector<uint8_t> read_flash(uint32_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, bytes.data()), SL_STATUS_OK);
    return bytes;
}

}  // namespace

TEST(NwpCrypto, EveryCommandFailsUntilTheProcessorRuns) {
    std::vector<sl_status_t> before;
    // Starts as a failure, so a body that never gets past the start cannot pass the last check.
    sl_status_t after = SL_STATUS_FAIL;
    boot([&] {
        uint8_t bytes[16];
        before.push_back(sl_si91x_trng_entropy());
        before.push_back(sl_si91x_trng_get_random_num(bytes, sizeof(bytes)));
        before.push_back(sl_si91x_command_to_read_common_flash(0, sizeof(bytes), bytes));
        before.push_back(sl_si91x_command_to_write_common_flash(0, bytes, 4, 0));
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        // The same call as the first one above, so the processor's start is the only difference
        // between the two answers.
        after = sl_si91x_trng_entropy();
    });
    run_body();
    for (sl_status_t status : before) {
        EXPECT_EQ(status, SL_STATUS_NOT_INITIALIZED);
    }
    EXPECT_EQ(after, SL_STATUS_OK);
}

TEST(NwpCrypto, CommandsBlockTheCallerForTheirSetCost) {
    sim::Time took = 0;
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        crypto::set_cost(crypto::Operation::TrngEntropy, 7 * sim::kMillisecond);
        // Taken after the start and the setting, so only the entropy command falls inside the
        // measured span.
        const sim::Time from = now();
        ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
        took = now() - from;
    });
    run_body();
    EXPECT_GE(took, 7 * sim::kMillisecond);
    // The upper bound leaves less than 2 ms for what the call adds to its set cost.
    EXPECT_LT(took, 9 * sim::kMillisecond);
}

TEST(NwpCrypto, TheGeneratorFollowsItsSeedAndScriptedBytesComeFirst) {
    std::vector<uint8_t> first(32), again(32), scripted(8);
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        crypto::seed_random({1, 2, 3});
        ASSERT_EQ(sl_si91x_trng_get_random_num(first.data(), 32), SL_STATUS_OK);
        crypto::seed_random({1, 2, 3});
        crypto::script_random({9, 8, 7});
        // Eight bytes are asked for with three scripted: 9, 8, 7 come first, then five from the
        // generator.
        ASSERT_EQ(sl_si91x_trng_get_random_num(scripted.data(), 8), SL_STATUS_OK);
        // Five generator bytes have been drawn since the last seeding; seeding again must bring
        // the stream back to its start.
        crypto::seed_random({1, 2, 3});
        ASSERT_EQ(sl_si91x_trng_get_random_num(again.data(), 32), SL_STATUS_OK);
    });
    run_body();
    EXPECT_EQ(first, again);
    EXPECT_EQ(std::vector<uint8_t>(scripted.begin(), scripted.begin() + 3),
              (std::vector<uint8_t>{9, 8, 7}));
    // The scripted bytes must not use up generator output, so the five that follow equal the first
    // five of the plain run.
    EXPECT_EQ(std::vector<uint8_t>(scripted.begin() + 3, scripted.end()),
              std::vector<uint8_t>(first.begin(), first.begin() + 5));
}

TEST(NwpCrypto, FailuresOnDemandCountDown) {
    std::vector<sl_status_t> statuses;
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        uint8_t bytes[4];
        // Two failures are ordered and three calls made, so the third shows that the count has run
        // out.
        crypto::fail_next(crypto::Operation::TrngRandom, NWP_STATUS_TRNG_BUSY, 2);
        for (int i = 0; i < 3; ++i) {
            statuses.push_back(sl_si91x_trng_get_random_num(bytes, sizeof(bytes)));
        }
        // This refusal is a lasting setting rather than a countdown, and its status joins the same
        // list as the fourth entry.
        crypto::set_wrapping_supported(false);
        sl_si91x_wrap_config_t config = {};
        config.key_size = 16;
        uint8_t blob[32];
        statuses.push_back(sl_si91x_wrap(&config, blob));
    });
    run_body();
    EXPECT_EQ(statuses, (std::vector<sl_status_t>{NWP_STATUS_TRNG_BUSY, NWP_STATUS_TRNG_BUSY,
                                                   SL_STATUS_OK, NWP_STATUS_WRAP_UNSUPPORTED}));
}

TEST(NwpCommonFlash, AProgramAtAnyByteAndsIntoTheFlash) {
    std::vector<uint8_t> seen, overwritten;
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        const uint8_t data[] = {0x12, 0x34, 0x56};
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(5, data, sizeof(data), 0), SL_STATUS_OK);
        // Reads one byte more on each side of the three programmed at 5 to 7; bytes 4 and 8 must
        // still be 0xFF.
        seen = read_flash(4, 5);
        // Byte 6 already holds 0x34. Programming can only clear bits, so 0x34 and 0xF0 leave 0x30.
        const uint8_t again[] = {0xF0};
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(6, again, 1, 0), SL_STATUS_OK);
        overwritten = read_flash(6, 1);
    });
    run_body();
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xFF, 0x12, 0x34, 0x56, 0xFF}));
    EXPECT_EQ(overwritten, (std::vector<uint8_t>{0x34 & 0xF0}));
}

TEST(NwpCommonFlash, LongWorkIsSplitAndAnEraseClearsWholeSectors) {
    std::vector<uint8_t> written, erased, untouched;
    uint64_t reads = 0;
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        std::vector<uint8_t> data(3000);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7);
        }
        // The 3000 bytes cross a sector border: six lie at 4090 to 4095 and the other 2994 start
        // at 4096.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(4090, data.data(), 3000, 0), SL_STATUS_OK);
        const uint64_t before = crypto::commands(crypto::Operation::FlashRead);
        // At 1400 bytes a command this read takes 1400, 1400 and 200, hence the three commands
        // expected below.
        written = read_flash(4090, 3000);
        reads = crypto::commands(crypto::Operation::FlashRead) - before;
        // Erases the second sector alone, so the six bytes before 4096 must keep their values 0,
        // 7, 14, 21, 28 and 35.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(4096, nullptr, 4096, 1), SL_STATUS_OK);
        erased = read_flash(4096, 2994);
        untouched = read_flash(4090, 6);
        EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), data.begin()));
    });
    run_body();
    EXPECT_EQ(reads, 3u);
    ASSERT_EQ(written.size(), 3000u);
    EXPECT_EQ(written[0], 0);
    // 2999 * 7 is 20993, which is 1 in a byte; a last chunk put in the wrong place would give
    // another value.
    EXPECT_EQ(written[2999], static_cast<uint8_t>(2999 * 7));
    EXPECT_EQ(erased, std::vector<uint8_t>(2994, 0xFF));
}

TEST(NwpCommonFlash, FailsAtAnAddressAndOutsideTheKeyArea) {
    std::vector<sl_status_t> statuses;
    boot([&] {
        ASSERT_EQ(start_processor(), SL_STATUS_OK);
        uint8_t bytes[8];
        crypto::fail_flash_at(0x100, SL_STATUS_FAIL, 1);
        // Covers 0x0F8 to 0x0FF and stops just short of 0x100, so it succeeds and leaves the
        // ordered failure unspent.
        statuses.push_back(sl_si91x_command_to_read_common_flash(0x0F8, 8, bytes));
        // Covers 0x0FC to 0x103, which includes 0x100, and takes the one failure; the same read
        // then succeeds.
        statuses.push_back(sl_si91x_command_to_read_common_flash(0x0FC, 8, bytes));
        statuses.push_back(sl_si91x_command_to_read_common_flash(0x0FC, 8, bytes));
        // Would end at 0x5003, past the readable area; the whole range is refused rather than cut
        // short.
        statuses.push_back(sl_si91x_command_to_read_common_flash(0x4FFC, 8, bytes));
    });
    run_body();
    EXPECT_EQ(statuses, (std::vector<sl_status_t>{SL_STATUS_OK, SL_STATUS_FAIL, SL_STATUS_OK,
                                                   SL_STATUS_INVALID_PARAMETER}));
}
