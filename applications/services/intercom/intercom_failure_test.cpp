// The link's failures end to end: each is final and logged with its text,
// and the link stays silent afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_channel.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "sim/board.h"
#include "uart.h"

using intercom_test::log_count;
using intercom_test::log_line;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kShortly = 50 * sim::kMillisecond;

const std::string kUnrecoverable =
    log_line('E', "Intercom", "Unrecoverable error encountered. Suspending service...");

sim::Time now() {
    return sim::Board::get().now();
}

double ms(sim::Time t) {
    return static_cast<double>(t) / static_cast<double>(sim::kMillisecond);
}

// When the status became `status`, from the notifications the test thread saw.
sim::Time status_time(IntercomStatus status) {
    for (const intercom_test::StatusChange& change : intercom_test::status_changes()) {
        if (change.status == status) {
            return change.at;
        }
    }
    return sim::kForever;
}

// The firmware's test thread opens channel 10 once `open` is set and
// records whether the open ever returned.
struct TestThread {
    bool open = false;
    bool opened = false;
};

void boot(TestThread* thread) {
    intercom_test::boot_firmware([thread] {
        intercom_test::watch_status();
        intercom_test::await(thread->open);
        intercom_channel_open(intercom_test::intercom(), IntercomChannelIdDebug, nullptr, nullptr);
        thread->opened = true;
    });
}

// ---- no presence

enum class Cts { Absent, AlternatingEachSample };

class IntercomFailureNoPresence : public ::testing::TestWithParam<Cts> {};

TEST_P(IntercomFailureNoPresence, GivesErrorSyncAt2000MsAndTheLinkNeverOpens) {
    sim::soc::UartLineEnd& line = sim::soc::intercom_line();
    TestThread thread;
    thread.open = true;
    boot(&thread);
    if (GetParam() == Cts::AlternatingEachSample) {
        // Samples follow the 1 ms tick: toggling between ticks shows each
        // sample the opposite level of the one before.
        static std::function<void()> toggle = [&line] {
            line.set_rts(!line.rts_asserted());
            sim::clock().schedule_in(sim::kMillisecond, toggle);
        };
        sim::clock().schedule_at(sim::kMillisecond / 2, toggle);
    }
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorSync, 3 * sim::kSecond));
    const double took =
        ms(status_time(IntercomStatusErrorSync) - status_time(IntercomStatusUnknown));
    EXPECT_GE(took, 2000.0);
    EXPECT_LT(took, 2003.0);
    ASSERT_TRUE(intercom_test::run_until_logged(kUnrecoverable, kShortly));
    const std::string& log = intercom_test::log();
    EXPECT_THAT(log,
                HasSubstr(log_line('E', "IntercomSync", "No presence signal from the other side")));
    EXPECT_THAT(log, HasSubstr(log_line('E', "Intercom", "Failed to sync with the other side")));
    EXPECT_THAT(log, Not(HasSubstr("Handshake failure")));
    EXPECT_LT(log.find("No presence signal"), log.find("Failed to sync"));
    EXPECT_LT(log.find("Failed to sync"), log.find("Unrecoverable"));

    // Final: nothing is ever sent, opening a channel returns without it,
    // the status stays.
    sim::Board::get().run_for(10 * sim::kSecond);
    EXPECT_TRUE(line.received().empty());
    EXPECT_TRUE(thread.opened);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorSync);
    EXPECT_EQ(intercom_test::status_changes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(IntercomCts, IntercomFailureNoPresence,
                         ::testing::Values(Cts::Absent, Cts::AlternatingEachSample),
                         [](const ::testing::TestParamInfo<Cts>& info) {
                             return info.param == Cts::Absent ? "absent" : "alternating";
                         });

// ---- handshake

// A version that differs from the build's at `position` only.
std::string version_differing_at(size_t position) {
    std::string version = peer::build_version();
    version[position] = version[position] == '0' ? '1' : '0';
    return version;
}

class IntercomFailureHandshake : public ::testing::TestWithParam<size_t> {};

TEST_P(IntercomFailureHandshake, AWrongCharacterFailsItWhenTheBudgetFromPresenceRunsOut) {
    const size_t position = GetParam();
    peer::LinkOptions options;
    options.version = version_differing_at(position);
    peer::BoardPeer other_side(options);
    TestThread thread;
    thread.open = true;
    boot(&thread);
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorSync, 3 * sim::kSecond));
    const double took =
        ms(status_time(IntercomStatusErrorSync) - status_time(IntercomStatusUnknown));
    EXPECT_GE(took, 2000.0);
    EXPECT_LT(took, 2003.0);
    ASSERT_TRUE(intercom_test::run_until_logged(kUnrecoverable, kShortly));
    const std::string& log = intercom_test::log();
    EXPECT_THAT(log, HasSubstr(log_line('E', "IntercomSync",
                                        "Handshake failure, possible version mismatch")));
    EXPECT_THAT(log, HasSubstr(log_line('E', "Intercom", "Failed to sync with the other side")));
    EXPECT_THAT(log, Not(HasSubstr("No presence signal")));
    // The firmware stops at the first character it was not answered with.
    EXPECT_EQ(other_side.link().handshake_received(),
              std::string(intercom_get_version_string()).substr(0, position + 1));
    EXPECT_TRUE(other_side.link().handshake_mismatch());
    EXPECT_NE(other_side.link().state(), peer::LinkState::Up);

    sim::Board::get().run_for(10 * sim::kSecond);
    EXPECT_TRUE(thread.opened);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorSync);
    EXPECT_EQ(other_side.link().frames_received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(IntercomMismatchAt, IntercomFailureHandshake, ::testing::Values(0u, 7u));

// Characters that differ from the awaited one are dropped, a wrong one
// ahead of the right one included.
TEST(IntercomFailureHandshakeNoise, StrayBytesBeforeTheAnswerAreDropped) {
    peer::BoardPeer other_side;
    TestThread thread;
    boot(&thread);
    other_side.link().start();
    ASSERT_TRUE(other_side.run_until(
        [&] { return !other_side.link().handshake_received().empty(); }, kLinkUpWithin));
    // The first answer is already on its way: the noise comes before the
    // answer to the second character.
    const uint8_t noise[] = {'x', 0x00, 0xFF};
    other_side.link().send_raw(noise, sizeof(noise));
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    EXPECT_EQ(other_side.link().handshake_received(),
              std::string(intercom_get_version_string()).substr(0, 8));
}

// ---- the other side stops listening

class IntercomFailureHold : public ::testing::Test {
  protected:
    // Link up, channel 10 declared by the peer; the test thread sends
    // 2500 bytes once `go` is set.
    void start() {
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            IntercomChannel* channel = intercom_channel_open(
                intercom_test::intercom(), IntercomChannelIdDebug, nullptr, nullptr);
            intercom_test::await(go);
            const std::vector<uint8_t> data(2500, 0x42);
            sent = intercom_tx(channel, data.data(), data.size(), 3000);
            send_returned = true;
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
        ASSERT_TRUE(other_side.run_until(
            [this] { return other_side.link().firmware_ready(IntercomChannelIdDebug); }, kShortly));
        // The first heartbeat is gone; the next is due in 5 s.
        ASSERT_TRUE(other_side.run_until(
            [this] { return other_side.link().heartbeat_times_ns().size() == 1; }, kShortly));
        // The services' own channel declarations are out too, so that the
        // test's frame is the one in flight when the other side stops.
        sim::Board::get().run_for(kShortly);
    }

    peer::BoardPeer other_side;
    peer::RawChannel debug{other_side.link(), IntercomChannelIdDebug};
    bool go = false;
    size_t sent = 0;
    bool send_returned = false;
};

TEST_F(IntercomFailureHold, RtsHeldOver1000MsDuringATransferGivesErrorTimeout) {
    start();
    other_side.link().set_rts(false);
    go = true;
    const sim::Time held = now();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorTimeout, 2 * sim::kSecond));
    const double took = ms(status_time(IntercomStatusErrorTimeout) - held);
    EXPECT_GE(took, 1000.0);
    EXPECT_LT(took, 1003.0);
    ASSERT_TRUE(intercom_test::run_until_logged(kUnrecoverable, kShortly));
    EXPECT_THAT(intercom_test::log(),
                HasSubstr(log_line('E', "Intercom", "Other side is not responding")));

    // Final, even once the other side listens again: what was on its way
    // drains, then nothing more comes, heartbeats included.
    other_side.link().set_rts(true);
    ASSERT_TRUE(other_side.run_until([this] { return send_returned; }, 4 * sim::kSecond));
    EXPECT_EQ(sent, 1019u);  // the second frame never got the slot
    sim::Board::get().run_for(12 * sim::kSecond);
    EXPECT_LE(debug.frames().size(), 1u);
    EXPECT_EQ(other_side.link().heartbeat_times_ns().size(), 1u);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorTimeout);
}

TEST_F(IntercomFailureHold, AHoldUnder1000MsOnlyDelaysTheTransfer) {
    start();
    other_side.link().set_rts(false);
    go = true;
    sim::Board::get().run_for(900 * sim::kMillisecond);
    EXPECT_TRUE(debug.frames().empty());
    other_side.link().set_rts(true);
    ASSERT_TRUE(other_side.run_until([this] { return debug.frames().size() == 3; }, kShortly));
    EXPECT_TRUE(send_returned);
    EXPECT_EQ(sent, 2500u);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);
}

// The link fails while everyone waits for the transmit slot: the other
// side stops listening at once, so the first frame after the handshake
// never finishes. Every waiter is let go with nothing sent, later calls
// return at once, and the heartbeat thread goes quiet without a crash.
TEST(IntercomFailureJustAfterUp, ReleasesEveryWaiterAndLaterCallsReturnAtOnce) {
    peer::BoardPeer other_side;
    intercom_test::FirmwareJobs jobs;
    intercom_test::boot_firmware([&] {
        intercom_test::watch_status();
        (void)intercom_test::intercom();
        jobs.serve();
    });
    other_side.link().set_observer([&](const peer::LinkEvent& event) {
        if (event.kind == peer::LinkEvent::Kind::LinkUp) {
            other_side.link().set_rts(false);
        }
    });
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    // Waiting for the slot from before the failure, without a limit.
    bool opened = false;
    jobs.post([&] {
        intercom_channel_open(intercom_test::intercom(), IntercomChannelIdDebug, nullptr, nullptr);
        opened = true;
    });
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorTimeout, 2 * sim::kSecond));
    ASSERT_TRUE(other_side.run_until([&] { return opened; }, kShortly));

    // Afterwards: no wait at all, whatever the time-out.
    uint32_t took = 99;
    size_t sent = 99;
    ASSERT_TRUE(jobs.run(
        [&] {
            const uint32_t start = qoro_get_tick();
            IntercomChannel* channel = intercom_channel_open(
                intercom_test::intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
            const uint8_t data[4] = {};
            sent = intercom_tx(channel, data, sizeof(data), QoroWaitForever);
            took = qoro_get_tick() - start;
        },
        kShortly));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(took, 0u);

    // The shell service's open ended too: it made its record after it.
    EXPECT_TRUE(jobs.run([] { (void)qoro_record_open("cli_intercom"); }, kShortly));
    other_side.link().set_rts(true);
    sim::Board::get().run_for(12 * sim::kSecond);
    EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("qoro_check failed")));
    // At most the frame that was held; no heartbeat after it.
    EXPECT_LE(other_side.link().heartbeat_times_ns().size(), 1u);
}

// ---- corrupt frames

struct CorruptCase {
    const char* name;
    uint8_t channel_id;
};

class IntercomFailureCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(IntercomFailureCorrupt, EndsTheLinkWithADumpThenSilence) {
    const CorruptCase& c = GetParam();
    peer::BoardPeer other_side;
    peer::RawChannel debug(other_side.link(), IntercomChannelIdDebug);
    bool send = false;
    size_t sent = 99;
    intercom_test::boot_firmware([&] {
        intercom_test::watch_status();
        IntercomChannel* channel = intercom_channel_open(intercom_test::intercom(),
                                                         IntercomChannelIdDebug, nullptr, nullptr);
        intercom_test::await(send);
        const uint8_t data[100] = {};
        sent = intercom_tx(channel, data, sizeof(data), 500);
    });
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    ASSERT_TRUE(other_side.run_until(
        [&] {
            return other_side.link().firmware_ready(IntercomChannelIdDebug) &&
                   other_side.link().heartbeat_times_ns().size() == 1;
        },
        kShortly));

    // A frame whose data would be a secret on channels 1, 4, 6 and 7.
    const std::string secret = "hunter2-hunter2-hunter2-hunter2";
    IntercomFrame frame;
    intercom_frame_fill(&frame, c.channel_id, secret.data(), secret.size());
    frame.check ^= 0x0101;
    other_side.link().send_frame(frame);
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorFraming, kShortly));
    // The header fields and both checks (stored, then computed), and no
    // byte of the data, whatever the channel byte claims.
    char dump[160];
    std::snprintf(dump, sizeof(dump),
                  "chan : %u\r\nsize : %u\r\ncheck: 0x%04X\r\ncalc : 0x%04X\r\n",
                  static_cast<unsigned>(c.channel_id), static_cast<unsigned>(secret.size()),
                  static_cast<unsigned>(frame.check), static_cast<unsigned>(frame.check ^ 0x0101));
    ASSERT_TRUE(intercom_test::run_until_logged(dump, 500 * sim::kMillisecond));
    ASSERT_TRUE(intercom_test::run_until_logged(kUnrecoverable, 500 * sim::kMillisecond));
    const std::string& log = intercom_test::log();
    EXPECT_THAT(log, HasSubstr(log_line('E', "Intercom", "Corrupt frame received")));
    EXPECT_THAT(log, Not(HasSubstr("68 75 6E")));  // "hun" as hex
    EXPECT_THAT(log, Not(HasSubstr("data :")));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));

    // Silence: a send finds the slot free but the link gone and reports
    // nothing sent; a valid frame is no longer taken; no heartbeat follows.
    send = true;
    ASSERT_TRUE(other_side.run_until([&] { return sent != 99; }, sim::kSecond));
    EXPECT_EQ(sent, 0u);
    peer::RawChannel lights(other_side.link(), IntercomChannelIdStatusLights);
    sim::Board::get().run_for(12 * sim::kSecond);
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("OTHER side ready: StatusLights")));
    EXPECT_TRUE(debug.frames().empty());
    EXPECT_EQ(other_side.link().heartbeat_times_ns().size(), 1u);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorFraming);
}

INSTANTIATE_TEST_SUITE_P(
    IntercomCorruptOn, IntercomFailureCorrupt,
    ::testing::Values(CorruptCase{"debug", IntercomChannelIdDebug},
                      CorruptCase{"cli", IntercomChannelIdCli},
                      CorruptCase{"meta", IntercomChannelIdMax},
                      CorruptCase{"wifi_control", IntercomChannelIdWifiControl},
                      CorruptCase{"crypto_backup", IntercomChannelIdCryptoBackup},
                      CorruptCase{"tls_crypto", IntercomChannelIdTlsCrypto},
                      CorruptCase{"out_of_step", 0xC3}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

}  // namespace
