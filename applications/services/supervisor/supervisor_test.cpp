// The supervisor on the board: silence without a key, the stop at the
// eleventh failing poll, and the count's reset after ten quiet seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_board.h"
#include "nwp_crypto.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "supervisor.h"

namespace crypto = sim::nwp::crypto;
using sim::testing::log_text;

namespace {

// The search resumes one character after each hit, so overlapping matches would count too. The
// total covers the whole log text, not just what was added since the last look.
size_t count(const std::string& what) {
    const std::string& text = log_text();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Stores a fixed scalar under 0x11, the id that the supervisor's check reads.
void store_device_key() {
    std::vector<uint8_t> scalar(32, 0x21);
    QoroHalCryptoKey* key = nullptr;
    ASSERT_EQ(qoro_hal_crypto_key_init_raw(&key, QoroHalCryptoKeyTypeEcdsaPriv256, scalar.data(),
                                           scalar.size()),
              QoroHalCryptoStatusOk);
    ASSERT_EQ(qoro_hal_crypto_storage_write_ex(key, QoroHalCryptoPartitionMain, 0x11, nullptr),
              QoroHalCryptoStatusOk);
    qoro_hal_crypto_key_free(key);
}

void start_supervisor() {
    QoroThread* thread = qoro_thread_alloc_ex(
        "Supervisor", 2048, [](void*) -> int32_t { return supervisor_srv(nullptr); }, nullptr);
    qoro_thread_start(thread);
}

// At file scope because the lambda that sets it in the firmware captures nothing.
sim::Time started_at = 0;

}  // namespace

TEST(Supervisor, WithoutADeviceKeyItIsSilent) {
    crypto_board::run([] { start_supervisor(); });
    sim::testing::run_without_halt(5 * sim::kSecond);
    EXPECT_EQ(count("Health check failed"), 0u);
}

TEST(Supervisor, ADamagedDeviceKeyStopsTheDeviceAtTheEleventhPoll) {
    crypto_board::run([] {
        store_device_key();
        // One flipped bit makes the check fail at each poll; a key that was simply missing would
        // count as healthy and never stop the device.
        crypto_board::key_area()[28 + 5] ^= 0x01;
        started_at = sim::Board::get().now();
        start_supervisor();
    });
    ASSERT_TRUE(sim::testing::halted_with("Error threshold exceeded", 20 * sim::kSecond));
    EXPECT_EQ(count("Health check failed: TlsCrypto"), 11u);
    const sim::Time stopped_after = sim::Board::get().now() - started_at;
    // The first poll a second after the start, the eleventh ten seconds later.
    EXPECT_GT(stopped_after, 10900 * sim::kMillisecond);
    EXPECT_LT(stopped_after, 11100 * sim::kMillisecond);
}

// Polls fail at about 1 to 10 s, so the cooldown started by the last one ends near 20 s, inside
// the 21 s run. Ten failures only equal the threshold, which does not stop the device.
TEST(Supervisor, TenFailuresThenTenQuietSecondsResetTheCount) {
    crypto_board::run([] {
        store_device_key();
        qoro_log_set_level(QoroLogLevelDebug);
        crypto::fail_next(crypto::Operation::EcdsaSign, SL_STATUS_FAIL, 10);
        start_supervisor();
    });
    sim::testing::run_without_halt(21 * sim::kSecond);
    EXPECT_EQ(count("Health check failed: TlsCrypto"), 10u);
    EXPECT_EQ(count("Resetting error count"), 1u);
    // Ten more: from 0 again, still not above the threshold.
    crypto::fail_next(crypto::Operation::EcdsaSign, SL_STATUS_FAIL, 10);
    // Twelve seconds leave room for ten more failing polls; without the earlier reset, the first
    // of them would have been the eleventh failure and halted the board.
    sim::testing::run_without_halt(12 * sim::kSecond);
    EXPECT_EQ(count("Health check failed: TlsCrypto"), 20u);
    EXPECT_FALSE(sim::Board::get().halted());
}
