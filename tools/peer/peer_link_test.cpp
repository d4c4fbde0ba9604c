// The peer's protocol on a fake transport: handshake answers, frame cutting
// and dispatch, sends held until the firmware's ChannelReady, heartbeats;
// the socket's record decoder; channel protocol modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "intercom_socket_record.h"
#include "peer_channel.h"
#include "peer_link.h"

using ::testing::ElementsAre;

namespace {

// Runs a peer::Link against an in-memory transport whose clock moves only when a test calls
// advance(), so pacing, heartbeats and flow control are checked without real waiting. Tests feed
// bytes in as the firmware would, through on_bytes() and on_firmware_rts(), and read what the link
// wrote back from the fake's byte buffer. The fixture keeps a log of event kinds; tests that need
// pacing or another heartbeat setting build their own link. A link answers with eight handshake
// bytes before its first frame, which is why the frame helpers are so often told to skip 8. The
// socket's record decoder is tested separately on a hand-built stream.
constexpr uint64_t kMs = 1000000;

class FakeIo final : public peer::LinkIo {
  public:
    void write(const uint8_t* data, size_t size) override {
        // Everything goes into one flat buffer, so the tests can check the order of answers,
        // frames and raw blocks and not just their content.
        written.insert(written.end(), data, data + size);
    }
    void set_rts(bool asserted) override { rts = asserted; }
    uint64_t now_ns() const override { return now; }
    TimerId start_timer(uint64_t delay_ns, std::function<void()> action) override {
        // The deadline is absolute, taken from the fake clock at the time of the call. A timer
        // started inside another timer's action therefore counts from that timer's due time, not
        // from the end of the advance() in progress.
        timers.emplace(next_id, Timer{now + delay_ns, std::move(action)});
        // Ids count up from 1 and are not reused, so cancelling a timer that has already run
        // erases nothing.
        return next_id++;
    }
    void cancel_timer(TimerId id) override { timers.erase(id); }

    // Moves time on, running the timers that fall due, in order.
    void advance(uint64_t ns) {
        const uint64_t until = now + ns;
        // The map is searched afresh on each round because an action may start or cancel timers. A
        // repeating 5 s timer thus fires three times in one advance() of 15 s, once per re-arming.
        for (;;) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->second.at <= until &&
                    (due == timers.end() || it->second.at < due->second.at)) {
                    due = it;
                }
            }
            if (due == timers.end()) {
                break;
            }
            // The clock steps to the due time before the action runs, so the link sees the exact
            // moment its timer expired.
            now = due->second.at;
            // The action is moved out and its entry erased before the call. Run in place, it could
            // be destroyed while executing if it cancelled its own id.
            std::function<void()> action = std::move(due->second.action);
            timers.erase(due);
            action();
        }
        // Time ends at the requested moment even if no timer was due.
        now = until;
    }

    // The frames written so far (after the handshake answers).
    std::vector<IntercomFrame> frames(size_t skip) const {
        std::vector<IntercomFrame> result;
        for (size_t at = skip; at + sizeof(IntercomFrame) <= written.size();
             at += sizeof(IntercomFrame)) {
            IntercomFrame frame;
            // Copied rather than cast, since an offset such as 8 into a byte vector gives no
            // promise of the struct's alignment.
            std::memcpy(&frame, written.data() + at, sizeof(frame));
            result.push_back(frame);
        }
        return result;
    }

    std::vector<uint8_t> written;
    bool rts = false;
    uint64_t now = 0;

  private:
    struct Timer {
        uint64_t at;
        std::function<void()> action;
    };
    std::map<TimerId, Timer> timers;
    TimerId next_id = 1;
};

IntercomFrame frame_of(uint8_t channel, const std::vector<uint8_t>& data) {
    IntercomFrame frame;
    intercom_frame_fill(&frame, channel, data.data(), data.size());
    return frame;
}

// A meta frame is an ordinary frame on channel number IntercomChannelIdMax, one past the last
// service channel, with two data bytes: the type, then the channel it concerns.
IntercomFrame meta(uint8_t type, uint8_t channel) {
    return frame_of(IntercomChannelIdMax, {type, channel});
}

std::vector<uint8_t> bytes_of(const IntercomFrame& frame) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&frame);
    return std::vector<uint8_t>(raw, raw + sizeof(frame));
}

// The meta frame a written frame is, as "ready N" or "heartbeat".
std::string describe(const IntercomFrame& frame) {
    // Each frame that is described also has its check verified, so comparing descriptions covers
    // the integrity of the link's own frames too.
    EXPECT_TRUE(intercom_frame_check_is_valid(&frame));
    if (frame.channel_id != IntercomChannelIdMax || frame.data_size != 2) {
        return "data " + std::to_string(frame.channel_id) + " " + std::to_string(frame.data_size);
    }
    // Any two-byte meta frame that is not a heartbeat reads as "ready N"; the type byte is not
    // told apart further.
    return frame.data[0] == IntercomMetaFrameTypeHeartbeat
               ? "heartbeat"
               : "ready " + std::to_string(frame.data[1]);
}

std::vector<std::string> describe_all(const std::vector<IntercomFrame>& frames) {
    std::vector<std::string> result;
    for (const IntercomFrame& frame : frames) {
        result.push_back(describe(frame));
    }
    return result;
}

const std::string kVersion = "1a2b3c4d";

class PeerLink : public ::testing::Test {
  protected:
    // The firmware ready to receive, and no pacing: every write at once.
    PeerLink() : link(io, options()) {
        link.set_observer([this](const peer::LinkEvent& event) { events.push_back(event.kind); });
        // A link starts out with the firmware's RTS de-asserted and would hold all its output,
        // handshake answers included.
        link.on_firmware_rts(true);
    }
    static peer::LinkOptions options() {
        peer::LinkOptions result;
        result.version = kVersion;
        result.baud_rate = 0;
        return result;
    }
    void handshake(const std::string& sent = kVersion) {
        link.start();
        for (char c : sent) {
            const uint8_t byte = static_cast<uint8_t>(c);
            // One character per call, as they would trickle in over a line.
            link.on_bytes(&byte, 1);
        }
    }
    void feed(const IntercomFrame& frame) {
        const std::vector<uint8_t> bytes = bytes_of(frame);
        link.on_bytes(bytes.data(), bytes.size());
    }

    FakeIo io;
    peer::Link link;
    std::vector<peer::LinkEvent::Kind> events;
};

using Kind = peer::LinkEvent::Kind;

TEST_F(PeerLink, StartsAbsentThenAnswersEachCharacterWithItsOwnAndComesUp) {
    // These are the first two characters of the version on purpose. Had they been counted, the
    // handshake below would be two characters out of step and handshake_received() would differ.
    const uint8_t early[] = {'1', 'a'};
    link.on_bytes(early, sizeof(early));  // not started: nobody is there
    EXPECT_FALSE(io.rts);
    EXPECT_TRUE(io.written.empty());
    link.open_channel(IntercomChannelIdCli, nullptr);
    link.open_channel(IntercomChannelIdInput, nullptr);

    handshake();
    EXPECT_TRUE(io.rts);
    EXPECT_EQ(std::string(io.written.begin(), io.written.begin() + 8), kVersion);
    EXPECT_EQ(link.state(), peer::LinkState::Up);
    EXPECT_EQ(link.handshake_received(), kVersion);
    EXPECT_THAT(events, ElementsAre(Kind::LinkUp));
    // Channels opened before: declared in channel order, then the first heartbeat.
    EXPECT_THAT(describe_all(io.frames(8)), ElementsAre("ready 0", "ready 4", "heartbeat"));
    // Opening while up declares at once, and only once.
    link.open_channel(IntercomChannelIdDebug, nullptr);
    // The second open of the same channel must leave the list below with a single "ready 10".
    link.open_channel(IntercomChannelIdDebug, nullptr);
    EXPECT_THAT(describe_all(io.frames(8)),
                ElementsAre("ready 0", "ready 4", "heartbeat", "ready 10"));
}

TEST_F(PeerLink, AMismatchIsReportedStillAnsweredAndTheLinkNeverComesUp) {
    peer::LinkEvent mismatch{};
    // Replaces the fixture's observer. It overwrites `mismatch` at each event, so the last event
    // wins. With "1a2Xc4d9" against "1a2b3c4d" the characters from the fourth on all differ, yet
    // 'X' against 'b' is what remains: only the first difference is reported.
    link.set_observer([&](const peer::LinkEvent& event) { mismatch = event; });
    handshake("1a2Xc4d9");
    EXPECT_EQ(mismatch.kind, Kind::HandshakeMismatch);
    EXPECT_EQ(mismatch.received, 'X');
    EXPECT_EQ(mismatch.expected, 'b');
    EXPECT_TRUE(link.handshake_mismatch());
    EXPECT_EQ(link.state(), peer::LinkState::Handshake);
    // Every character was answered with ours, and nothing else was sent.
    EXPECT_EQ(std::string(io.written.begin(), io.written.end()), kVersion);
}

TEST_F(PeerLink, AVersionOfOtherThanEightCharactersIsRefused) {
    // Seven and nine characters sit just either side of the required eight.
    for (const char* version : {"", "1234567", "123456789"}) {
        peer::LinkOptions bad;
        bad.version = version;
        EXPECT_THROW(peer::Link(io, bad), std::invalid_argument) << version;
    }
}

TEST_F(PeerLink, FramesAreCutEvery1024BytesWhateverTheChunksAndDispatched) {
    std::vector<std::vector<uint8_t>> cli;
    link.open_channel(IntercomChannelIdCli, [&](const uint8_t* data, size_t size) {
        cli.emplace_back(data, data + size);
    });
    handshake();
    events.clear();
    IntercomFrame corrupt = frame_of(IntercomChannelIdCli, {1, 2, 3});
    // Changed after the frame was filled, so the stored check no longer matches the content.
    corrupt.check ^= 1;
    const std::vector<IntercomFrame> frames = {
        meta(IntercomMetaFrameTypeHeartbeat, 0),
        meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli),
        frame_of(IntercomChannelIdCli, {0x80, 'o', 'k'}),
        frame_of(IntercomChannelIdSlInfo, {1}),  // nobody opened it here
        corrupt,
        frame_of(12, {0, 1}),
        frame_of(IntercomChannelIdMax, {0, 4, 0}),
        meta(IntercomMetaFrameTypeChannelReady, 11),
        meta(7, 0),
    };
    std::vector<uint8_t> stream;
    for (const IntercomFrame& frame : frames) {
        const std::vector<uint8_t> bytes = bytes_of(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // The chunk sizes run 1, 4, 13, 40, 121, 364, 1093, 280, 841 and so on, never above 1500. Some
    // are a small part of a 1024-byte frame and some span a frame boundary, so the link has to
    // carry a partial frame from call to call and finish one frame and begin the next within a
    // call.
    for (size_t at = 0, chunk = 1; at < stream.size(); at += chunk, chunk = chunk * 3 % 1500 + 1) {
        link.on_bytes(stream.data() + at, std::min(chunk, stream.size() - at));
    }
    // One event per frame, in stream order. The frame on the unopened channel still gives a Frame
    // event and is counted as unhandled as well. The four malformed ones are a channel number
    // above the meta channel, a meta frame of three bytes, a ready for channel 11 when service
    // channels end at 10, and an unknown meta type.
    EXPECT_THAT(events, ElementsAre(Kind::Heartbeat, Kind::FirmwareReady, Kind::Frame, Kind::Frame,
                                    Kind::CorruptFrame, Kind::MalformedFrame, Kind::MalformedFrame,
                                    Kind::MalformedFrame, Kind::MalformedFrame));
    EXPECT_TRUE(link.firmware_ready(IntercomChannelIdCli));
    EXPECT_FALSE(link.firmware_ready(IntercomChannelIdInput));
    // The corrupt frame named this channel too, so its absence here shows that data failing the
    // check does not reach the handler.
    EXPECT_THAT(cli, ElementsAre(std::vector<uint8_t>{0x80, 'o', 'k'}));
    EXPECT_EQ(link.heartbeat_times_ns().size(), 1u);
    EXPECT_EQ(link.corrupt_frames(), 1u);
    EXPECT_EQ(link.malformed_frames(), 4u);
    EXPECT_EQ(link.unhandled_frames(), 1u);
}

TEST_F(PeerLink, SendsWaitForTheFirmwaresReadyAndGoAsFramesOf1019Bytes) {
    handshake();
    const size_t before = io.written.size();
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats every 256 bytes, which does not divide 1019: the second frame starts
        // at value 251 and the third at 246, so swapped frames would show in the comparison.
        data[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(link.send(IntercomChannelIdStatusLights, data.data(), data.size()), 3u);
    // Nothing has been written yet: the frames wait in the channel's own queue, because the link
    // being up does not mean that the channel is ready.
    EXPECT_EQ(io.written.size(), before);
    EXPECT_EQ(link.pending_frames(IntercomChannelIdStatusLights), 3u);

    feed(meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdStatusLights));
    const std::vector<IntercomFrame> sent = io.frames(before);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<uint8_t> joined;
    for (const IntercomFrame& frame : sent) {
        EXPECT_EQ(frame.channel_id, IntercomChannelIdStatusLights);
        EXPECT_TRUE(intercom_frame_check_is_valid(&frame));
        joined.insert(joined.end(), frame.data, frame.data + frame.data_size);
    }
    EXPECT_EQ(sent[0].data_size, 1019);
    EXPECT_EQ(sent[1].data_size, 1019);
    // 2500 bytes less two full frames of 1019 leaves 462.
    EXPECT_EQ(sent[2].data_size, 462);
    EXPECT_EQ(joined, data);
    EXPECT_EQ(link.pending_frames(IntercomChannelIdStatusLights), 0u);
    // Once ready, a send leaves at once.
    link.send(IntercomChannelIdStatusLights, data.data(), 6);
    EXPECT_EQ(io.frames(before).size(), 4u);
    EXPECT_THROW(link.send(IntercomChannelIdMax, data.data(), 1), std::out_of_range);
}

TEST_F(PeerLink, SendsItsHeartbeatAtOnceThenEveryFiveSeconds) {
    handshake();
    // Beats fall at 0, 5000 and 10000 ms, so one millisecond before 15000 there are three; the
    // next millisecond brings the fourth.
    io.advance(14999 * kMs);
    EXPECT_THAT(describe_all(io.frames(8)), ElementsAre("heartbeat", "heartbeat", "heartbeat"));
    io.advance(1 * kMs);
    EXPECT_EQ(io.frames(8).size(), 4u);
}

TEST(PeerLinkOptions, AHeartbeatIntervalOfZeroSendsNone) {
    FakeIo io;
    peer::LinkOptions options;
    options.version = kVersion;
    options.heartbeat_interval_ms = 0;
    peer::Link link(io, options);
    link.on_firmware_rts(true);
    link.start();
    for (char c : kVersion) {
        const uint8_t byte = static_cast<uint8_t>(c);
        link.on_bytes(&byte, 1);
    }
    io.advance(20000 * kMs);
    EXPECT_EQ(link.state(), peer::LinkState::Up);
    EXPECT_TRUE(io.frames(8).empty());
}

// A well-behaved other side: nothing starts while the firmware's RTS is
// de-asserted, and blocks go one per their time on the wire.
TEST(PeerLinkFlowControl, HoldsWhileTheFirmwaresRtsIsDeassertedAndPacesAtTheLineRate) {
    FakeIo io;
    peer::LinkOptions options;
    options.version = kVersion;
    options.heartbeat_interval_ms = 0;
    // Ten bits per byte on the line: 1024 bytes are 10240 bits, which take 10 ms at this rate.
    options.baud_rate = 1024000;  // a 1024-byte frame is 10 ms on the wire
    peer::Link link(io, options);
    link.start();
    const uint8_t first = static_cast<uint8_t>(kVersion[0]);
    link.on_bytes(&first, 1);
    EXPECT_TRUE(io.written.empty());  // the answer waits for the firmware's RTS
    EXPECT_EQ(link.tx_backlog(), 1u);
    link.on_firmware_rts(true);
    EXPECT_EQ(io.written.size(), 1u);
    for (size_t i = 1; i < kVersion.size(); ++i) {
        // A single answer takes about 10 microseconds on the wire, so a millisecond leaves the
        // line free for the next one.
        io.advance(1 * kMs);
        const uint8_t byte = static_cast<uint8_t>(kVersion[i]);
        link.on_bytes(&byte, 1);
    }
    ASSERT_EQ(link.state(), peer::LinkState::Up);
    // Lets the last answer finish; otherwise the first raw block would wait behind it.
    io.advance(1 * kMs);
    const size_t answers = io.written.size();
    ASSERT_EQ(answers, 8u);

    const std::vector<uint8_t> data(3000, 0x5A);
    link.send_raw(data.data(), 1024);
    link.send_raw(data.data(), 1024);
    link.send_raw(data.data(), 1024);
    EXPECT_EQ(io.written.size(), answers + 1024);  // the first goes at once
    io.advance(9 * kMs);
    EXPECT_EQ(io.written.size(), answers + 1024);
    // De-asserted 9 ms into the first block. Its frame time ends 1 ms later, during the hold, and
    // the second block must still not start.
    link.on_firmware_rts(false);
    io.advance(50 * kMs);
    EXPECT_EQ(io.written.size(), answers + 1024);  // held
    EXPECT_EQ(link.tx_backlog(), 2048u);
    link.on_firmware_rts(true);
    // The frame time ran out long before, so the second block leaves within this call without
    // waiting for a timer.
    EXPECT_EQ(io.written.size(), answers + 2048);
    EXPECT_EQ(link.longest_firmware_hold_ns(), 50 * kMs);
    io.advance(10 * kMs);
    EXPECT_EQ(io.written.size(), answers + 3072);
    EXPECT_EQ(link.tx_backlog(), 0u);
}

TEST(PeerLinkVersion, IsTheBuildsCommitId) {
    const std::string version = peer::build_version();
    EXPECT_EQ(version.size(), 8u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos) << version;
}

TEST_F(PeerLink, AChannelProtocolReceivesItsFramesUntilItIsGone) {
    handshake();
    {
        // Constructed while the link is up, so its ready goes out at once. The inner scope ends
        // its life before the last frame is fed, which must then count as unhandled.
        peer::RawChannel debug(link, IntercomChannelIdDebug);
        EXPECT_THAT(describe_all(io.frames(8)), ElementsAre("heartbeat", "ready 10"));
        feed(frame_of(IntercomChannelIdDebug, {1, 2}));
        feed(frame_of(IntercomChannelIdDebug, {3}));
        EXPECT_EQ(debug.frames().size(), 2u);
        EXPECT_EQ(debug.bytes(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_FALSE(debug.firmware_ready());
    }
    feed(frame_of(IntercomChannelIdDebug, {4}));
    EXPECT_EQ(link.unhandled_frames(), 1u);
}

// ---- the socket's records

TEST(PeerSocketRecord, DecodesRecordsWhereverTheStreamIsCut) {
    using intercom_socket::RecordKind;
    const std::vector<uint8_t> big(3000, 0x7E);
    const uint8_t level = 1;
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& record :
         {intercom_socket::encode_record(RecordKind::LineLevel, &level, 1),
          intercom_socket::encode_record(RecordKind::Bytes, big.data(), 3000),
          intercom_socket::encode_record(RecordKind::Bytes, nullptr, 0),
          intercom_socket::encode_record(static_cast<RecordKind>(9), &level, 1)}) {
        stream.insert(stream.end(), record.begin(), record.end());
    }
    EXPECT_EQ(stream[0], 2);
    // A record is its kind in one byte, its length in two with the low byte first, then the
    // payload. The first record takes four bytes, so the second one's length is at 5 and 6: 0x0BB8
    // is 3000.
    EXPECT_EQ(stream[1], 1);
    EXPECT_EQ(stream[2], 0);
    EXPECT_EQ(stream[5], 0xB8);  // 3000, little-endian
    EXPECT_EQ(stream[6], 0x0B);
    // The smallest chunks split even the three-byte header, 1000 splits the large payload, and the
    // last size delivers all four records in one call.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{1000}, stream.size()}) {
        intercom_socket::RecordDecoder decoder;
        std::vector<std::pair<uint8_t, size_t>> seen;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            decoder.feed(stream.data() + at, std::min(chunk, stream.size() - at),
                         [&](uint8_t kind, const uint8_t* payload, size_t size) {
                             seen.emplace_back(kind, size);
                             if (kind == 1 && size == 3000) {
                                 EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), big);
                             }
                         });
        }
        EXPECT_THAT(
            seen, ElementsAre(std::pair<uint8_t, size_t>{2, 1}, std::pair<uint8_t, size_t>{1, 3000},
                              std::pair<uint8_t, size_t>{1, 0}, std::pair<uint8_t, size_t>{9, 1}))
            << chunk;
        // Nothing may be left over once the last record is complete.
        EXPECT_EQ(decoder.pending(), 0u);
    }
}

}  // namespace
