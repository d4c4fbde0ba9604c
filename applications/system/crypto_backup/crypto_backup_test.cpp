// The crypto backup server end to end: the firmware's `main` on the board,
// the peer's channel 6, the key area in the flash model. Board time only.
#include "crypto_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "nwp_crypto.h"
#include "nwp_flash.h"
#include "peer_board.h"
#include "peer_crypto_backup.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/board.h"

using intercom_test::log_line;

namespace {

// Each case boots the firmware on a simulated board, sends channel 6 messages from the peer and
// checks both the answers and the bytes in the flash model. Starting contents are put straight
// into that model, past the server and its lock. Waits run in board time and end as soon as their
// condition holds. Where silence or an exact message count matters, the board runs on for a while
// before the count is checked.
constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kAnswerWithin = 2 * sim::kSecond;

// Returns the live flash, not a copy: a write through it changes what the firmware reads next. A
// test that needs the earlier contents has to copy them.
std::vector<uint8_t>& key_area() { return nwp_flash_region_bytes(NwpFlashRegionIdCommonFlash); }

class CryptoBackupFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order is boot, link, channel, flash. An ASSERT that fails here also skips the test
        // body.
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            jobs_.serve();
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
        ASSERT_TRUE(run_until([this] { return channel.firmware_ready(); }, kLinkUpWithin));
        // The processor is up once the flash takes writes.
        ASSERT_TRUE(run_until([] { return nwp_flash_available(); }, kLinkUpWithin));
    }
    void TearDown() override {
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    }
    bool run_until(const std::function<bool()>& done, sim::Time within) {
        return other_side.run_until(done, within);
    }
    bool answered(size_t count = 1) {
        // Counts everything since the last clear. A test that sends a second request without
        // clearing must wait for two messages, or the first answer would satisfy it.
        return run_until([this, count] { return channel.messages().size() >= count; },
                         kAnswerWithin);
    }
    std::vector<uint8_t> read_area() {
        // Drops earlier answers, such as the Ask of a wipe, which would otherwise be joined into
        // the image.
        channel.clear();
        channel.request(CryptoBackupCmdRead);
        bool complete = false;
        std::string error;
        std::optional<std::vector<uint8_t>> image;
        EXPECT_TRUE(run_until(
            [&] {
                // A Nack also sets complete, so the wait ends at once on a failed read, and the
                // error text then fails the test.
                image = peer::crypto_backup_join_read(channel.messages(), &complete, &error);
                return complete;
            },
            kAnswerWithin));
        EXPECT_TRUE(error.empty()) << error;
        return image.value_or(std::vector<uint8_t>{});
    }
    // Needs at least one message, so it is called after answered has succeeded.
    uint32_t last_cmd() const { return channel.messages().back().cmd; }

    intercom_test::FirmwareJobs jobs_;
    peer::BoardPeer other_side;
    peer::CryptoBackupChannel channel{other_side.link()};
};

// A chain of two records in Main and one in User, as the store writes them.
void put_record(uint32_t at, uint32_t type, uint32_t id, const std::vector<uint8_t>& data) {
    // Lays out a 28-byte header followed by the data, so 32 bytes of data take 60 and the next
    // record in a chain belongs at 60. The caller picks addresses that leave no gap, because the
    // server's walk stops at the first place without a header.
    std::vector<uint8_t>& area = key_area();
    const uint32_t magic = 0x4F4E4452;
    const uint16_t size = static_cast<uint16_t>(data.size());
    std::memcpy(&area[at], &magic, 4);
    area[at + 4] = 0xFF;
    area[at + 5] = 0xFF;
    std::memcpy(&area[at + 6], &size, 2);
    std::memcpy(&area[at + 8], &type, 4);
    const uint32_t flags = 0;
    std::memcpy(&area[at + 12], &flags, 4);
    std::memcpy(&area[at + 16], &id, 4);
    // Filler: the server's walk looks only at the magic and the size, so these bytes just have to
    // come back unchanged.
    std::fill(area.begin() + at + 20, area.begin() + at + 28, 0xAB);
    std::copy(data.begin(), data.end(), area.begin() + at + 28);
}

TEST_F(CryptoBackupFixture, ReadIsAskThenFortyFramesTenMillisecondsApart) {
    put_record(0, 2, 5, std::vector<uint8_t>(32, 0x11));
    put_record(60, 8, 1, std::vector<uint8_t>(32, 0x22));
    put_record(0x4000, 0, 7, std::vector<uint8_t>(16, 0x33));
    std::vector<sim::Time> at;
    channel.request(CryptoBackupCmdRead);
    ASSERT_TRUE(run_until(
        [&] {
            // Stamps each new message with the time of the poll that first sees it, giving one
            // time per message for the gaps below.
            while (at.size() < channel.messages().size()) {
                at.push_back(sim::Board::get().now());
            }
            // One Ask and 0x5000 / 512 = 40 frames.
            return channel.messages().size() >= 41;
        },
        kAnswerWithin));
    // Ten more pauses' worth of time, so an extra frame or a late Nack would show up in the exact
    // count.
    sim::Board::get().run_for(100 * sim::kMillisecond);
    const auto& messages = channel.messages();
    ASSERT_EQ(messages.size(), 41u);
    EXPECT_EQ(messages[0].cmd, CryptoBackupCmdAsk);
    EXPECT_EQ(messages[0].data_size, 0u);
    std::vector<uint8_t> joined;
    for (size_t i = 1; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].cmd, CryptoBackupCmdRead);
        EXPECT_EQ(messages[i].address, 0u);
        EXPECT_EQ(messages[i].data_size, 512u);
        joined.insert(joined.end(), messages[i].data, messages[i].data + 512);
        const double gap_ms = static_cast<double>(at[i] - at[i - 1]) / sim::kMillisecond;
        // The server sleeps 10 ms between sends; the upper limit leaves 3 ms for the flash read
        // and the transfer.
        EXPECT_GE(gap_ms, 10.0) << "frame " << i;
        EXPECT_LT(gap_ms, 13.0) << "frame " << i;
    }
    // Masking changes nothing here, as everything past the two chains is already erased.
    EXPECT_EQ(joined, key_area());
}

TEST_F(CryptoBackupFixture, AStrayBytePastAChainsEndDoesNotLeave) {
    put_record(0, 2, 5, std::vector<uint8_t>(32, 0x11));
    // Main's only record ends at 28 + 32 = 60, so byte 200 lies beyond the chain. User has no
    // record at all, so its walk ends at 0x4000 and 0x4800 is masked too.
    key_area()[200] = 0x5A;     // past Main's chain
    key_area()[0x4800] = 0x5A;  // in an empty User
    const std::vector<uint8_t> image = read_area();
    ASSERT_EQ(image.size(), 0x5000u);
    // The record itself must pass unmasked up to its last byte; from 60 on the image reads as
    // erased although the flash is not.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 60, key_area().begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 60, image.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(CryptoBackupFixture, WipeThenReadIsAllErased) {
    put_record(0, 2, 5, std::vector<uint8_t>(32, 0x11));
    channel.request(CryptoBackupCmdUserDataWipe);
    ASSERT_TRUE(answered());
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
    const std::vector<uint8_t> image = read_area();
    ASSERT_EQ(image.size(), 0x5000u);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(CryptoBackupFixture, AReadFailingAtFrameTwelveEndsWithNack) {
    // 11 * 512 + 100 = 5732 lies in the twelfth frame, which starts at 5632. The header walks read
    // only the start of each empty partition, so they pass and the failure hits the frame loop.
    sim::nwp::crypto::fail_flash_at(11 * 512 + 100, 0x55);
    channel.request(CryptoBackupCmdRead);
    ASSERT_TRUE(run_until([&] { return !channel.messages().empty() &&
                                       channel.messages().back().cmd == CryptoBackupCmdNack; },
                          kAnswerWithin));
    sim::Board::get().run_for(100 * sim::kMillisecond);
    // The Ask, eleven good frames and the Nack; the run before this would have revealed frames
    // sent after the failure.
    ASSERT_EQ(channel.messages().size(), 1u + 11u + 1u);
    bool complete = false;
    std::string error;
    // No image, yet complete: this is how the peer tells a read that failed from one still under
    // way.
    EXPECT_FALSE(peer::crypto_backup_join_read(channel.messages(), &complete, &error));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(intercom_test::log().find("Failed to read from NWP flash: 0x00000055") !=
                std::string::npos);
}

struct RefusedWrite {
    const char* name;
    // Bytes actually sent, which may differ from the structure's 524.
    size_t message_size;
    uint32_t address;
    uint32_t data_size;
};

class CryptoBackupRefused : public CryptoBackupFixture,
                            public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(CryptoBackupRefused, IsNackAndLeavesTheFlash) {
    const RefusedWrite& c = GetParam();
    const std::vector<uint8_t> before = key_area();
    // Never smaller than the structure, so the copy below fits even for 523. For 525 the extra
    // last byte is 0.
    std::vector<uint8_t> message(std::max<size_t>(c.message_size, sizeof(CryptoBackupEvent)), 0);
    CryptoBackupEvent event{};
    event.cmd = CryptoBackupCmdWrite;
    event.address = c.address;
    event.data_size = c.data_size;
    std::memcpy(message.data(), &event, sizeof(event));
    channel.send_message(message.data(), c.message_size);
    ASSERT_TRUE(answered());
    EXPECT_EQ(last_cmd(), CryptoBackupCmdNack);
    // Compared with the copy taken before sending; a refused write must not have programmed even
    // part of its data.
    EXPECT_EQ(key_area(), before);
}

// Short and Long carry otherwise valid fields, so only the message size can refuse them. The
// others have the right size: 513 exceeds the data field, 0x4F00 + 512 = 0x5100 passes the end at
// 0x5000, and 0xFFFFFF00 + 512 wraps to 0x100, which a plain sum would accept.
INSTANTIATE_TEST_SUITE_P(
    Writes, CryptoBackupRefused,
    ::testing::Values(RefusedWrite{"Short", 523, 0, 4}, RefusedWrite{"Long", 525, 0, 4},
                      RefusedWrite{"TooMuchData", 524, 0, 513},
                      RefusedWrite{"PastTheArea", 524, 0x4F00, 512},
                      RefusedWrite{"WrapsAround", 524, 0xFFFFFF00, 512}),
    [](const ::testing::TestParamInfo<RefusedWrite>& info) { return info.param.name; });

TEST_F(CryptoBackupFixture, AWriteOverUnerasedBytesIsNackAndTheFlashHoldsTheAnd) {
    key_area()[100] = 0x0F;
    const uint8_t data[4] = {0xF0, 0x33, 0x44, 0x55};
    channel.write_request(CryptoBackupCmdWrite, 100, data, 4);
    ASSERT_TRUE(answered());
    EXPECT_EQ(last_cmd(), CryptoBackupCmdNack);
    // 0x0F AND 0xF0 is 0x00, not the 0xF0 asked for, so the read-back fails. The next byte was
    // erased and took its 0x33: the server does not undo a write it answers with Nack.
    EXPECT_EQ(key_area()[100], 0x00);
    EXPECT_EQ(key_area()[101], 0x33);
}

TEST_F(CryptoBackupFixture, AnUnknownCommandIsLoggedAndTheNextServed) {
    // The message has the right size, so it gets past the size check and reaches the command
    // switch.
    channel.request(static_cast<CryptoBackupCmd>(7));
    ASSERT_TRUE(intercom_test::run_until_logged(log_line('E', "CryptoBackupServer",
                                                         "Unknown command: 7"),
                                                kAnswerWithin));
    // Time enough for an answer, to show that none comes. The request after it proves that the
    // server gave its permit back even so.
    sim::Board::get().run_for(200 * sim::kMillisecond);
    EXPECT_TRUE(channel.messages().empty());
    channel.request(CryptoBackupCmdNwpInit);
    ASSERT_TRUE(answered());
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
}

TEST_F(CryptoBackupFixture, ARecordWrittenAsHeaderThenDataIsTheStoresAgain) {
    // Written by the store elsewhere, then carried over in two writes.
    put_record(0, 0, 9, std::vector<uint8_t>(16, 0x77));
    // 28 bytes of header and 16 of data, copied out before the wipe erases them.
    const std::vector<uint8_t> record(key_area().begin(), key_area().begin() + 44);
    channel.request(CryptoBackupCmdUserDataWipe);
    ASSERT_TRUE(answered());
    channel.write_request(CryptoBackupCmdWrite, 0, record.data(), 28);
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
    // Starts where the first write ended. The two ranges do not overlap, so both land on erased
    // bytes and their read-backs match.
    channel.write_request(CryptoBackupCmdWrite, 28, record.data() + 28, 16);
    ASSERT_TRUE(answered(3));
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), key_area().begin()));
}

TEST_F(CryptoBackupFixture, ReadOnlyModeStopsNeitherAWriteNorAWipe) {
    bool set = false;
    // The mode is set by a job inside the firmware; the test then polls the flag, which turns true
    // only if the store accepted the mode.
    jobs_.post([&] {
        qoro_record_open("nvm");
        set = qoro_hal_crypto_storage_set_access_mode(QoroHalCryptoStorageAccessModeReadOnly) ==
              QoroHalCryptoStatusOk;
        qoro_record_close("nvm");
    });
    ASSERT_TRUE(run_until([&] { return set; }, kAnswerWithin));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The server programs and erases the flash directly under the storage lock, so the store's
    // read-only mode does not hold it back.
    channel.write_request(CryptoBackupCmdWrite, 0x4000, data, sizeof(data));
    ASSERT_TRUE(answered());
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
    EXPECT_TRUE(std::equal(data, data + 8, key_area().begin() + 0x4000));
    channel.request(CryptoBackupCmdUserDataWipe);
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(last_cmd(), CryptoBackupCmdAsk);
    // The byte was 1 after the write, so 0xFF shows that the wipe reached User as well.
    EXPECT_EQ(key_area()[0x4000], 0xFF);
}

}  // namespace
