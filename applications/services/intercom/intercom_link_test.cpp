// The link end to end: the firmware's `main` on the board, the peer on the
// line, a test thread using the link as a service would. Board time only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_channel.h"
#include "qoro/core/qoro_kernel.h"
#include "sim/board.h"

using intercom_test::log_count;
using intercom_test::log_line;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kShortly = 50 * sim::kMillisecond;

std::vector<uint8_t> pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return data;
}

// What the firmware side received on a channel, one entry per callback.
struct Received {
    std::vector<std::vector<uint8_t>> frames;
};

void record_frame(const void* data, size_t size, void* context) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Received*>(context)->frames.emplace_back(bytes, bytes + size);
}

std::vector<size_t> sizes_of(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<size_t> sizes;
    for (const std::vector<uint8_t>& frame : frames) {
        sizes.push_back(frame.size());
    }
    return sizes;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& frame : frames) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

sim::Time now() {
    return sim::Board::get().now();
}

double ms(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// A peer on the line and the firmware booted with `body` in its test thread.
class IntercomLink : public ::testing::Test {
  protected:
    void boot(std::function<void()> body) {
        intercom_test::boot_firmware([body = std::move(body)] {
            intercom_test::watch_status();
            body();
        });
    }
    bool run_until(const std::function<bool()>& done, sim::Time within = kLinkUpWithin) {
        return other_side.run_until(done, within);
    }
    bool link_up() {
        other_side.link().start();
        return run_until([this] { return other_side.link().state() == peer::LinkState::Up; }) &&
               intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin);
    }

    peer::BoardPeer other_side;
};

TEST_F(IntercomLink, FindsPresenceAtTheTenthLowSampleThenHandshakesTheCommitId) {
    boot([] {});
    // The port is set up (its RTS asserted) just before the presence check
    // starts; the other side stays absent for a while, then appears.
    ASSERT_TRUE(run_until([this] { return other_side.link().firmware_rts(); }));
    sim::Board::get().run_for(20 * sim::kMillisecond);
    EXPECT_TRUE(other_side.link().handshake_received().empty());
    const sim::Time appeared = now();
    ASSERT_TRUE(link_up());

    // Samples 1 ms apart: the first low one within 1 ms, then nine pauses.
    // Each sample waits for its tick and then for any busier thread, so the
    // first may come later in its tick than the tenth does.
    const std::vector<uint64_t>& times = other_side.link().handshake_times_ns();
    ASSERT_EQ(times.size(), 8u);
    const double first_after_ms = ms(times[0] - appeared / sim::kNanosecond);
    EXPECT_GT(first_after_ms, 8.5);
    EXPECT_LE(first_after_ms, 10.1);
    // Each character waits for the answer to the previous one: microseconds apart.
    EXPECT_LT(ms(times[7] - times[0]), 0.1);

    EXPECT_EQ(other_side.link().handshake_received(),
              std::string(intercom_get_version_string()).substr(0, 8));
    EXPECT_EQ(other_side.link().handshake_received(), peer::build_version());
    EXPECT_FALSE(other_side.link().handshake_mismatch());
    const auto& changes = intercom_test::status_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].status, IntercomStatusUnknown);
    EXPECT_EQ(changes[1].status, IntercomStatusOk);
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("[E][Intercom")));
}

TEST_F(IntercomLink, ChannelsAreDeclaredReadyBothWays) {
    // Debug is the one channel no service opens.
    bool go = false;
    bool opened = false;
    boot([&] {
        intercom_test::await(go);
        intercom_channel_open(intercom_test::intercom(), IntercomChannelIdDebug, nullptr, nullptr);
        opened = true;
    });
    ASSERT_TRUE(link_up());
    sim::Board::get().run_for(100 * sim::kMillisecond);
    EXPECT_FALSE(other_side.link().firmware_ready(IntercomChannelIdDebug));
    go = true;
    ASSERT_TRUE(run_until([&] { return opened; }));
    ASSERT_TRUE(
        run_until([this] { return other_side.link().firmware_ready(IntercomChannelIdDebug); }));
    // The log port is slower than the link.
    EXPECT_TRUE(intercom_test::run_until_logged(
        log_line('D', "IntercomMeta", "THIS side ready: Debug"), kShortly));
    EXPECT_EQ(log_count(log_line('D', "IntercomMeta", "THIS side ready: Debug")), 1u);

    peer::RawChannel debug(other_side.link(), IntercomChannelIdDebug);
    EXPECT_TRUE(intercom_test::run_until_logged(
        log_line('D', "IntercomMeta", "OTHER side ready: Debug"), kShortly));
}

TEST_F(IntercomLink, NothingIsSentOnAChannelBeforeTheOtherSideDeclaredIt) {
    size_t early = 99;
    sim::Time early_took = 0;
    size_t later = 0;
    bool declared = false;
    boot([&] {
        IntercomChannel* channel = intercom_channel_open(intercom_test::intercom(),
                                                         IntercomChannelIdDebug, nullptr, nullptr);
        const std::vector<uint8_t> data = pattern(100);
        const sim::Time start = now();
        early = intercom_tx(channel, data.data(), data.size(), 200);
        early_took = now() - start;
        intercom_test::await(declared);
        later = intercom_tx(channel, data.data(), data.size(), 200);
    });
    ASSERT_TRUE(link_up());
    ASSERT_TRUE(run_until([&] { return early != 99; }));
    EXPECT_EQ(early, 0u);
    // 200 ticks, the first of them partly gone, and the thread's turn after
    // its wake-up behind the services of equal priority that compute then.
    EXPECT_GE(early_took, 199 * sim::kMillisecond);
    EXPECT_LE(early_took, 210 * sim::kMillisecond);

    peer::RawChannel debug(other_side.link(), IntercomChannelIdDebug);
    sim::Board::get().run_for(kShortly);
    EXPECT_TRUE(debug.frames().empty());
    declared = true;
    ASSERT_TRUE(run_until([&] { return !debug.frames().empty(); }));
    EXPECT_EQ(later, 100u);
    EXPECT_EQ(debug.bytes(), pattern(100));
}

TEST_F(IntercomLink, ABufferTravelsAsFramesOf1019BytesAndTheRestBothWays) {
    const std::vector<uint8_t> to_peer = pattern(2500, 3);
    const std::vector<uint8_t> from_peer = pattern(2500, 7);
    Received received;
    size_t sent = 0;
    boot([&] {
        IntercomChannel* channel = intercom_channel_open(
            intercom_test::intercom(), IntercomChannelIdDebug, record_frame, &received);
        sent = intercom_tx(channel, to_peer.data(), to_peer.size(), QoroWaitForever);
    });
    ASSERT_TRUE(link_up());
    peer::RawChannel debug(other_side.link(), IntercomChannelIdDebug);
    ASSERT_TRUE(run_until([&] { return debug.frames().size() == 3; }));
    EXPECT_EQ(sent, 2500u);
    EXPECT_THAT(sizes_of(debug.frames()), ElementsAre(1019u, 1019u, 462u));
    EXPECT_EQ(debug.bytes(), to_peer);

    EXPECT_EQ(debug.write(from_peer.data(), from_peer.size()), 3u);
    ASSERT_TRUE(run_until([&] { return received.frames.size() == 3; }));
    EXPECT_THAT(sizes_of(received.frames), ElementsAre(1019u, 1019u, 462u));
    EXPECT_EQ(joined(received.frames), from_peer);
}

TEST_F(IntercomLink, AHeartbeatFollowsTheLinkAtOnceThenEvery5000Ms) {
    boot([] {});
    ASSERT_TRUE(link_up());
    const uint64_t up = other_side.link().up_at_ns();
    sim::Board::get().run_for(16 * sim::kSecond);
    const std::vector<uint64_t>& beats = other_side.link().heartbeat_times_ns();
    ASSERT_EQ(beats.size(), 4u);
    // Behind at most the services' ChannelReady frames queued at link-up.
    EXPECT_LT(ms(beats[0] - up), 20.0);
    // The period runs from each send's return, not from the beat's arrival:
    // how long a beat then takes to the wire varies by a fraction of a
    // millisecond with what else is queued, so an interval may fall a little
    // short of 5000 ms.
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GE(ms(beats[i] - beats[i - 1]), 4999.0) << i;
        EXPECT_LT(ms(beats[i] - beats[i - 1]), 5002.0) << i;
    }
}

// Frames that need nothing of the firmware: a heartbeat, a channel nobody
// opened or opened without a callback, a repeated ChannelReady, and a
// ChannelReady ahead of this side's open.
TEST_F(IntercomLink, FramesThatNeedNoActionLeaveTheLinkUp) {
    bool lights_declared = false;
    size_t lights_sent = 0;
    sim::Time lights_took = sim::kForever;
    boot([&] {
        Intercom* intercom = intercom_test::intercom();
        intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        intercom_test::await(lights_declared);
        IntercomChannel* lights =
            intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
        const uint8_t command[6] = {1, 2, 3, 4, 5, 6};
        const sim::Time start = now();
        lights_sent = intercom_tx(lights, command, sizeof(command), 1000);
        lights_took = now() - start;
    });
    ASSERT_TRUE(link_up());
    const std::string no_callback = log_line(
        'W', "IntercomChannel", "Receive callback is NOT set, but other side is sending data");
    const uint8_t data[4] = {9, 8, 7, 6};
    for (uint8_t channel : {IntercomChannelIdDebug, IntercomChannelIdSlInfo}) {
        other_side.link().open_channel(channel, nullptr);  // the firmware sends on neither
        IntercomFrame frame;
        intercom_frame_fill(&frame, channel, data, sizeof(data));
        other_side.link().send_frame(frame);
    }
    // The log port still carries every service's start-up lines ahead of these.
    ASSERT_TRUE(run_until([&] { return log_count(no_callback) == 2; }, 4 * kShortly));

    // Declared twice before this side opens it: logged twice, then a send goes at once.
    peer::RawChannel lights(other_side.link(), IntercomChannelIdStatusLights);
    IntercomFrame ready;
    const IntercomMetaFrame meta = {IntercomMetaFrameTypeChannelReady,
                                    {IntercomChannelIdStatusLights}};
    intercom_frame_fill(&ready, IntercomChannelIdMax, &meta, sizeof(meta));
    other_side.link().send_frame(ready);
    const std::string lights_ready =
        log_line('D', "IntercomMeta", "OTHER side ready: StatusLights");
    ASSERT_TRUE(run_until([&] { return log_count(lights_ready) == 2; }, kShortly));
    lights_declared = true;
    ASSERT_TRUE(run_until([&] { return lights.frames().size() == 1; }, kShortly));
    EXPECT_EQ(lights_sent, 6u);
    EXPECT_LT(lights_took, 5 * sim::kMillisecond);

    // The peer's own heartbeats (one at once, one 5 s later) change nothing.
    sim::Board::get().run_for(6 * sim::kSecond);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);
    EXPECT_EQ(intercom_test::status_changes().size(), 2u);
    EXPECT_EQ(log_count(no_callback), 2u);
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("[W][IntercomMeta]")));
    // An unprovisioned key store is the information report's to log, and a
    // Matter node whose other side never initialises it says so.
    std::string log = intercom_test::log();
    for (const char* expected : {"[E][CryptoBackupVerify]", "[E][MatterSrv]"}) {
        for (size_t at = log.find(expected); at != std::string::npos; at = log.find(expected)) {
            log.erase(at, strlen(expected));
        }
    }
    EXPECT_THAT(log, Not(HasSubstr("[E]")));
}

// Valid frames outside the meta channel's limits: dropped with a warning,
// never acted on, and the link carries on in step.
struct MalformedCase {
    const char* name;
    uint8_t channel_id;
    std::vector<uint8_t> data;
    const char* warning;
};

class IntercomLinkMalformed : public IntercomLink,
                              public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(IntercomLinkMalformed, IsDroppedWithAWarningAndChangesNothing) {
    const MalformedCase& c = GetParam();
    boot([] {});
    ASSERT_TRUE(link_up());
    IntercomFrame frame;
    intercom_frame_fill(&frame, c.channel_id, c.data.data(), c.data.size());
    other_side.link().send_frame(frame);
    const std::string warning = log_line('W', "IntercomMeta", c.warning);
    ASSERT_TRUE(intercom_test::run_until_logged(warning, kShortly)) << intercom_test::log();
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("OTHER side ready")));

    // Still in step: a proper ChannelReady is taken.
    peer::RawChannel debug(other_side.link(), IntercomChannelIdDebug);
    EXPECT_TRUE(intercom_test::run_until_logged(
        log_line('D', "IntercomMeta", "OTHER side ready: Debug"), kShortly));
    EXPECT_EQ(log_count("OTHER side ready"), 1u);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);
    EXPECT_EQ(intercom_test::status_changes().size(), 2u);
    EXPECT_FALSE(sim::Board::get().halted());
}

INSTANTIATE_TEST_SUITE_P(
    IntercomMalformedFrames, IntercomLinkMalformed,
    ::testing::Values(
        MalformedCase{"meta_size_0", IntercomChannelIdMax, {}, "Dropped meta frame of 0 bytes"},
        MalformedCase{"meta_size_1", IntercomChannelIdMax, {0}, "Dropped meta frame of 1 bytes"},
        MalformedCase{
            "meta_size_3", IntercomChannelIdMax, {0, 5, 0}, "Dropped meta frame of 3 bytes"},
        MalformedCase{"meta_size_1019", IntercomChannelIdMax, std::vector<uint8_t>(1019, 0),
                      "Dropped meta frame of 1019 bytes"},
        MalformedCase{
            "type_2", IntercomChannelIdMax, {2, 0}, "Dropped meta frame of unknown type 2"},
        MalformedCase{
            "type_255", IntercomChannelIdMax, {255, 3}, "Dropped meta frame of unknown type 255"},
        MalformedCase{
            "ready_for_11", IntercomChannelIdMax, {0, 11}, "Dropped ChannelReady for channel 11"},
        MalformedCase{
            "ready_for_12", IntercomChannelIdMax, {0, 12}, "Dropped ChannelReady for channel 12"},
        MalformedCase{"ready_for_255",
                      IntercomChannelIdMax,
                      {0, 255},
                      "Dropped ChannelReady for channel 255"},
        MalformedCase{"channel_12", 12, {0, 10}, "Dropped frame on unknown channel 12"},
        MalformedCase{"channel_255", 255, {0, 10}, "Dropped frame on unknown channel 255"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
