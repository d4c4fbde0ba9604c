// The peer's shell channel on a fake transport (the messages it writes and
// how it reads the firmware's), and the terminal's key translation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_link.h"
#include "peer_shell.h"
#include "peer_shell_terminal.h"

using ::testing::ElementsAre;

namespace {

// Keeps what the link writes; no timers run.
class FakeIo final : public peer::LinkIo {
  public:
    void write(const uint8_t* data, size_t size) override {
        written.insert(written.end(), data, data + size);
    }
    void set_rts(bool) override {}
    // Time stands still, so nothing in these tests depends on how fast they run.
    uint64_t now_ns() const override { return 0; }
    // The callback is dropped and never called; the link only gets an id that it can cancel later.
    TimerId start_timer(uint64_t, std::function<void()>) override { return 1; }
    void cancel_timer(TimerId) override {}

    std::vector<uint8_t> written;
};

const std::string kVersion = "1a2b3c4d";

// Lets the firmware's own fill function build the frame, so the tests need not know its layout or
// how its check is made.
IntercomFrame frame_of(uint8_t channel, const std::vector<uint8_t>& data) {
    IntercomFrame frame;
    intercom_frame_fill(&frame, channel, data.data(), data.size());
    return frame;
}

// Each test starts with a link that is up and a shell channel reported ready. Messages go in
// through from_firmware() and come out through sent().
class PeerShellChannel : public ::testing::Test {
  protected:
    PeerShellChannel() : link(io, options()), shell(link) {
        link.on_firmware_rts(true);
        link.start();
        // The handshake is raw characters and not a frame, and it is given one byte at a time, so
        // the link has to gather it across calls.
        for (char c : kVersion) {
            const uint8_t byte = static_cast<uint8_t>(c);
            link.on_bytes(&byte, 1);
        }
        feed(frame_of(IntercomChannelIdMax,
                      {IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli}));
        // Drops what the link wrote while starting. sent() cuts the bytes into frames from offset
        // 0, so leftover bytes in front would shift each frame after them.
        io.written.clear();
    }
    static peer::LinkOptions options() {
        peer::LinkOptions result;
        // The same string is fed in as the firmware's handshake, so the two sides match.
        result.version = kVersion;
        result.heartbeat_interval_ms = 0;
        result.baud_rate = 0;
        return result;
    }
    void feed(const IntercomFrame& frame) {
        // A frame travels as its bytes in memory and at full size, however short the message in it
        // is.
        link.on_bytes(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
    }
    void from_firmware(const std::vector<uint8_t>& message) {
        feed(frame_of(IntercomChannelIdCli, message));
    }
    // The channel-4 messages written so far.
    std::vector<std::vector<uint8_t>> sent() const {
        std::vector<std::vector<uint8_t>> messages;
        // Steps by whole frames and would pass over an incomplete one at the end. Each frame must
        // pass its check and be on the shell's channel, so a stray frame from the link itself
        // makes the test fail.
        for (size_t at = 0; at + sizeof(IntercomFrame) <= io.written.size();
             at += sizeof(IntercomFrame)) {
            IntercomFrame frame;
            std::memcpy(&frame, io.written.data() + at, sizeof(frame));
            EXPECT_TRUE(intercom_frame_check_is_valid(&frame));
            EXPECT_EQ(frame.channel_id, IntercomChannelIdCli);
            messages.emplace_back(frame.data, frame.data + frame.data_size);
        }
        return messages;
    }

    FakeIo io;
    peer::Link link;
    peer::ShellChannel shell;
};

TEST_F(PeerShellChannel, WritesSpawnDisconnectAndKeysInMessagesOfAtMost63Bytes) {
    shell.spawn();
    shell.disconnect();
    EXPECT_THAT(sent(), ElementsAre(std::vector<uint8_t>{0x00}, std::vector<uint8_t>{0x40}));

    // sent() reads from the start of the buffer, so the two messages above must go before the keys
    // are counted.
    io.written.clear();
    std::string keys;
    // 130 keys are two full messages of 63 and a rest of 4. The letters repeat every 26, so the
    // three parts begin with 'a', 'l' and 'w', and parts in the wrong order would show in the
    // joined text.
    for (int i = 0; i < 130; ++i) {
        keys += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(shell.send_keys(keys), 3u);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    std::string joined;
    const size_t lengths[] = {63, 63, 4};
    for (size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i].size(), lengths[i] + 1);
        // The first byte is 0x80 plus the number of keys that follow: 0xBF for 63 and 0x84 for 4.
        EXPECT_EQ(messages[i][0], 0x80 + lengths[i]);
        joined.append(messages[i].begin() + 1, messages[i].end());
    }
    EXPECT_EQ(joined, keys);
    // No keys means no message, not an empty one.
    EXPECT_EQ(shell.send_keys(""), 0u);
}

TEST_F(PeerShellChannel, ReadsOutputAndDisconnectAndCountsWhatFailsTheCheck) {
    std::string seen;
    size_t ended = 0;
    shell.on_output([&](const uint8_t* data, size_t size) {
        seen.append(reinterpret_cast<const char*>(data), size);
    });
    shell.on_disconnect([&] { ++ended; });
    from_firmware({0x82, 'h', 'i'});
    from_firmware({0x81, '!'});
    // Five messages that must be refused, among them an empty one, a Spawn, which is what this
    // side sends, and 0x83, which promises three bytes but brings one. None may reach the
    // callbacks or stop the Disconnect after them from being read.
    for (const std::vector<uint8_t>& bad :
         std::vector<std::vector<uint8_t>>{{}, {0x00}, {0x83, 'x'}, {0xC0}, {0x41}}) {
        from_firmware(bad);
    }
    from_firmware({0x40});
    EXPECT_EQ(shell.output(), "hi!");
    EXPECT_EQ(seen, "hi!");
    EXPECT_EQ(ended, 1u);
    EXPECT_EQ(shell.disconnects(), 1u);
    EXPECT_EQ(shell.malformed_messages(), 5u);
    // Two outputs and the Disconnect; the refused five are counted apart. The largest is 3 bytes,
    // the leading byte and "hi".
    EXPECT_EQ(shell.messages(), 3u);
    EXPECT_EQ(shell.largest_message(), 3u);
    EXPECT_THAT(shell.statuses(), ElementsAre(0x82, 0x81, 0x40));

    // Without history the callback still gets the new byte, while output() stays as it was.
    shell.set_keep_history(false);
    from_firmware({0x81, '?'});
    EXPECT_EQ(shell.output(), "hi!");
    EXPECT_EQ(seen, "hi!?");
}

TEST(PeerShellKeys, TerminalKeysBecomeTheFormsTheShellReads) {
    struct Case {
        const char* name;
        std::string typed;
        std::string sent;
    };
    // Some literals are split in two because a \x escape takes each hex digit after it: written in
    // one piece, ESC and 'b' would be read as the single number 0x1bb.
    const Case cases[] = {
        {"plain text, Tab, CR, Backspace", "ls\t\r\x7f\x08", "ls\t\r\x7f\x08"},
        {"Ctrl letters", "\x03\x04\x0c\x17", "\x03\x04\x0c\x17"},
        {"Ctrl-A and Ctrl-E: Home and End", "\x01x\x05", "\x1b[Hx\x1b[F"},
        {"arrows, Home, End (normal mode)", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F",
         "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F"},
        {"arrows, Home, End (application mode)", "\x1bOA\x1bOD\x1bOH\x1bOF",
         "\x1b[A\x1b[D\x1b[H\x1b[F"},
        {"Home and End as vt220 keys", "\x1b[1~\x1b[7~\x1b[4~\x1b[8~", "\x1b[H\x1b[H\x1b[F\x1b[F"},
        {"Ctrl, Alt, Shift arrows", "\x1b[1;5D\x1b[1;5C\x1b[1;3A\x1b[1;2B",
         "\x1b[1;5D\x1b[1;5C\x1b[1;3A\x1b[1;2B"},
        {"rxvt Ctrl and Shift arrows", "\x1bOd\x1bOc\x1b[a", "\x1b[1;5D\x1b[1;5C\x1b[1;2A"},
        {"Ctrl+Home", "\x1b[1;5~", "\x1b[1;5H"},
        {"Alt+letter",
         "\x1b"
         "b",
         "\x1b"
         "b"},
        {"two ESC: the Esc key", "\x1b\x1b[A", "\x1b\x1b\x1b[A"},
        {"keys the shell has not: dropped whole", "a\x1b[3~\x1b[5~\x1b[15~\x1bOP\x1b[Z\x1b[200~b",
         "ab"},
        {"private and overlong sequences: dropped", "\x1b[?1;2c\x1b[1111111111111111111A.", "."},
        {"a control byte cancels a sequence and counts", "\x1b[1\x03x", "\x03x"},
        {"keypad Enter", "\x1bOM", "\r"},
        // The shell reads 0x81..0x86 as editing keys: bytes from 0x80 up never go.
        {"UTF-8 and other bytes from 0x80: dropped",
         "a\xc3\xa9\xc4\x85\x81\xff"
         "b",
         "ab"},
        {"after ESC or in a sequence: dropped",
         "\x1b\xc3\x1b[1\x85"
         "A.",
         "A."},
    };
    for (const Case& c : cases) {
        // A new object for each case, so a state left by one cannot change the next.
        peer::TerminalKeys keys;
        EXPECT_EQ(keys.feed(c.typed), c.sent) << c.name;
        // Each case must end at Ground; without this check, input swallowed in an unfinished
        // sequence could pass for input dropped on purpose.
        EXPECT_FALSE(keys.pending()) << c.name;
    }
}

TEST(PeerShellKeys, ASequenceSplitAcrossReadsWaitsAndALoneEscWaitsForQuiet) {
    peer::TerminalKeys keys;
    EXPECT_EQ(keys.feed("x\x1b"), "x");
    EXPECT_TRUE(keys.pending());
    // From here the sequence comes in three pieces, and nothing may go out before the final D has
    // arrived.
    EXPECT_EQ(keys.feed("["), "");
    EXPECT_EQ(keys.feed("1;5"), "");
    EXPECT_EQ(keys.feed("D"), "\x1b[1;5D");

    EXPECT_EQ(keys.feed("\x1b"), "");
    EXPECT_EQ(keys.timeout(), "\x1b\x1b");  // the Esc key, at once for the shell
    EXPECT_FALSE(keys.pending());
    EXPECT_EQ(keys.feed("\x1b[1"), "");
    EXPECT_EQ(keys.timeout(), "");  // a partial sequence goes
    // After the timeout this is a plain letter. Had the partial ESC "[1" been kept, the A would
    // complete it as an Up arrow.
    EXPECT_EQ(keys.feed("A"), "A");
    EXPECT_EQ(keys.timeout(), "");
}

TEST(PeerShellEscape, CtrlBracketThenQLeavesAndAnythingElseGoesOn) {
    struct Case {
        const char* name;
        // Each string stands for one read, which shows that a Ctrl-] at the end of one is
        // remembered in the next.
        std::vector<std::string> reads;
        std::string forwarded;
        bool leave;
    };
    const Case cases[] = {
        {"plain keys", {"echo hi\r"}, "echo hi\r", false},
        {"Ctrl-] q", {"ab\x1dq", "cd"}, "ab", true},
        {"split across reads", {"ab\x1d", "q"}, "ab", true},
        {"Ctrl-] then another key: both go", {"\x1dx"}, "\x1dx", false},
        {"Ctrl-] Ctrl-] q: the second starts the escape", {"\x1d\x1dq"}, "\x1d", true},
        {"q alone", {"q"}, "q", false},
    };
    for (const Case& c : cases) {
        peer::LocalEscape escape;
        std::string forwarded;
        bool leave = false;
        for (const std::string& read : c.reads) {
            forwarded += escape.feed(reinterpret_cast<const uint8_t*>(read.data()), read.size());
            // Stops as the session does, so the "cd" after a completed escape is never fed.
            if (escape.leave()) {
                leave = true;
                break;
            }
        }
        EXPECT_EQ(forwarded, c.forwarded) << c.name;
        EXPECT_EQ(leave, c.leave) << c.name;
    }
}

// A paste goes out no faster than the shell takes it: at most a few
// submitted lines wait for their prompt; the rest stays here.
TEST(PeerShellPacing, HoldsLinesBeyondTheLimitUntilPromptsComeBack) {
    // With a limit of 2, the first two lines go and "c\rd" stays, the "d" included, since it comes
    // after a held line.
    peer::PastePacer pacer(2);
    pacer.add("a\rb\rc\rd");
    EXPECT_EQ(pacer.take(), "a\rb\r");
    EXPECT_EQ(pacer.take(), "");
    EXPECT_EQ(pacer.in_flight(), 2u);
    // This ends in the first half of a prompt, so no line counts as finished yet; the next output
    // completes it and frees one place, which "c\r" takes.
    pacer.on_output("a\r\n\r\n917");
    EXPECT_EQ(pacer.take(), "");  // a prompt split across messages
    pacer.on_output(">: ");
    EXPECT_EQ(pacer.take(), "c\rd");  // a line's start goes ahead of its CR
    EXPECT_EQ(pacer.in_flight(), 2u);
    // Three prompts for two lines in flight: the count stops at 0.
    pacer.on_output("\r\n917>: \r\n917>: \r\n917>: ");
    EXPECT_EQ(pacer.in_flight(), 0u);
    pacer.add("e\r");
    EXPECT_EQ(pacer.take(), "e\r");
    // Nothing comes back for long (a command that reads its input): one more line goes.
    pacer.add("f\rg\rh\r");
    // "e" is still in flight, so there is room for one line only.
    EXPECT_EQ(pacer.take(), "f\r");
    EXPECT_EQ(pacer.take(), "");
    // The count falls from 2 to 1, "g\r" brings it back to 2, and "h\r" is still held.
    pacer.on_quiet();
    EXPECT_EQ(pacer.take(), "g\r");
    EXPECT_TRUE(pacer.holding());
}

}  // namespace
