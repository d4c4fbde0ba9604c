// The shell over the link end to end: the firmware's `main` on the board,
// the peer's shell channel on the line. Board time only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_shell.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_memory.h"
#include "sim/board.h"
#include "sim/testing/text_pattern.h"
#include "uart.h"

using intercom_test::log_count;
using intercom_test::log_line;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr sim::Time kWithin = 3 * sim::kSecond;
constexpr sim::Time kShortly = 50 * sim::kMillisecond;
const std::string kPrompt = "\r\n917>: ";
const std::string kBanner =
    "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Zorvik \x1b[93m917\x1b[97m Command Line "
    "Interface!\r\nRead the manual: " CLI_MANUAL_URL
    "\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0m";

// "hold": a command that keeps the shell busy without reading its input,
// until the test lets it go or its pipe breaks.
bool hold_running = false;
bool hold_release = false;

void hold_command(PipeSide* pipe, QoroString*, void*) {
    hold_running = true;
    while (!hold_release && pipe_state(pipe) != PipeStateBroken) {
        qoro_delay_ms(1);
    }
    hold_running = false;
}

// Where `text` lies in the heap, blocks in use and free ones alike: its
// offsets from the heap's start.
std::vector<size_t> heap_offsets_of(const std::string& text) {
    const QoroHalMemoryRegion* heap = qoro_hal_memory_get_region(QoroHalMemoryRegionIdHeap);
    const std::string_view bytes(static_cast<const char*>(heap->start), heap->size_bytes);
    std::vector<size_t> offsets;
    for (size_t at = bytes.find(text); at != std::string_view::npos;
         at = bytes.find(text, at + 1)) {
        offsets.push_back(at);
    }
    return offsets;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class CliIntercom : public ::testing::Test {
  protected:
    // Boots the firmware and brings the link up; the shell channel is
    // declared unless the test makes it later.
    void boot(bool open_channel = true) {
        intercom_test::boot_firmware([] {
            intercom_test::watch_status();
            auto* registry = static_cast<CliRegistry*>(qoro_record_open(RECORD_CLI));
            cli_registry_add_command_ex(registry, "hold", CliCommandFlagDefault, hold_command,
                                        nullptr, 2048);
        });
        if (open_channel) {
            open_shell_channel();
        }
        other_side.link().start();
        ASSERT_TRUE(run_until([this] {
            return other_side.link().state() == peer::LinkState::Up &&
                   other_side.link().firmware_ready(IntercomChannelIdCli);
        }));
    }
    void open_shell_channel() { shell = std::make_unique<peer::ShellChannel>(other_side.link()); }
    bool run_until(const std::function<bool()>& done, sim::Time within = kWithin) {
        return other_side.run_until(done, within);
    }
    // Output since `mark` (a size of output()).
    std::string since(size_t mark) const { return shell->output().substr(mark); }
    bool prompt_since(size_t mark, sim::Time within = kWithin) {
        return run_until(
            [&] {
                const std::string& out = shell->output();
                return out.size() >= mark + kPrompt.size() &&
                       out.compare(out.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0;
            },
            within);
    }
    bool spawned() {
        const size_t mark = shell->output().size();
        shell->spawn();
        return prompt_since(mark);
    }
    // Types `line` and CR; the output up to the next prompt.
    std::string run_line(const std::string& line) {
        const size_t mark = shell->output().size();
        shell->send_keys(line + "\r");
        EXPECT_TRUE(prompt_since(mark)) << line << ": " << since(mark);
        return since(mark);
    }
    // Runs until no message has come for 200 ms.
    bool settled(sim::Time within = 20 * sim::kSecond) {
        const sim::Time until = sim::Board::get().now() + within;
        while (sim::Board::get().now() < until) {
            const size_t messages = shell->messages();
            sim::Board::get().run_for(200 * sim::kMillisecond);
            if (shell->messages() == messages) {
                return true;
            }
        }
        return false;
    }
    // Everything the peer had for the firmware is on the other end of the line.
    bool all_sent() const {
        return other_side.link().tx_backlog() == 0 && sim::soc::intercom_line().send_backlog() == 0;
    }
    bool disconnected(size_t count = 1) {
        return run_until([&] { return shell->disconnects() == count; });
    }
    bool logged(const std::string& text, sim::Time within = kWithin) {
        return intercom_test::run_until_logged(text, within);
    }
    std::string warning(const std::string& message) {
        return log_line('W', "CliIntercom", message);
    }

    peer::BoardPeer other_side;
    std::unique_ptr<peer::ShellChannel> shell;
};

TEST_F(CliIntercom, SpawnGivesTheBannerTheVersionLineAndThePromptInSmallMessages) {
    boot();
    ASSERT_TRUE(spawned());
    const std::string& out = shell->output();
    EXPECT_THAT(out, StartsWith(kBanner));
    const std::string version_line("Firmware version: [^ ]+ [^ ]+ \\(" + peer::build_version() +
                                   "(-dirty)? built on [^)]+\\)\r\n");
    EXPECT_TRUE(sim::testing::pattern_matches(
        out.substr(kBanner.size(), out.size() - kBanner.size() - kPrompt.size()), version_line))
        << out;
    // Data only, 1 to 63 bytes each: the banner alone needs several.
    EXPECT_GT(shell->messages(), 3u);
    EXPECT_LE(shell->largest_message(), 64u);
    for (uint8_t status : shell->statuses()) {
        EXPECT_EQ(status >> 6, CliIntercomMessageTypeData);
        EXPECT_GE(status & 0x3F, 1);
    }
    EXPECT_EQ(shell->malformed_messages(), 0u);
    EXPECT_TRUE(logged(log_line('D', "CliIntercom", "ProtocolSpawn")));
}

TEST_F(CliIntercom, CommandsRunAndTheirOutputComesBack) {
    struct Case {
        const char* line;
        const char* output;
    };
    const Case cases[] = {
        {"echo hello", "hello\r\n"},
        {"uptime", "Uptime: 00d 00h 00m 0"},
        {"nosuch", "\x1b[31mcould not find command `nosuch`, try `help`\x1b[0m"},
        {"help", "Available commands:\r\n\x1b[32m"},
    };
    boot();
    ASSERT_TRUE(spawned());
    for (const Case& c : cases) {
        const std::string out = run_line(c.line);
        EXPECT_THAT(out, StartsWith(std::string(c.line) + "\r\n" + c.output)) << c.line;
    }
    EXPECT_LE(shell->largest_message(), 64u);
    EXPECT_EQ(shell->disconnects(), 0u);
}

TEST_F(CliIntercom, ADisconnectIsAnsweredAndTheNextSpawnGivesAFreshShell) {
    boot();
    ASSERT_TRUE(spawned());
    run_line("echo first");
    shell->disconnect();
    ASSERT_TRUE(disconnected());
    EXPECT_EQ(shell->statuses().back(), 0x40);
    EXPECT_TRUE(logged(log_line('D', "CliIntercom", "ProtocolDisconnect")));
    EXPECT_TRUE(logged(log_line('D', "CliShell", "Stopped")));
    const size_t messages = shell->messages();
    sim::Board::get().run_for(kShortly);
    EXPECT_EQ(shell->messages(), messages);  // nothing after the Disconnect

    // Each later session gives back what it took: its thread stacks, streams
    // and pipes are kilobytes. The other services log and poll meanwhile, and
    // a line being formatted holds a little heap for a moment, so a session's
    // figure is the largest of a few readings, and they agree to within that.
    sim::Board::get().run_for(2 * sim::kSecond);
    const auto free_bytes = [&] {
        long most = 0;
        for (int reading = 0; reading < 4; ++reading) {
            const std::string free = run_line("free");
            const size_t at = free.find("Free heap size: ");
            EXPECT_NE(at, std::string::npos) << free;
            if (at != std::string::npos) {
                most = std::max(most, std::stol(free.substr(at + 16)));
            }
        }
        return most;
    };
    std::vector<long> free_heap;
    for (int session = 2; session <= 4; ++session) {
        shell->clear_output();
        ASSERT_TRUE(spawned());
        EXPECT_THAT(shell->output(), StartsWith(kBanner));
        EXPECT_THAT(run_line("echo again"), StartsWith("echo again\r\nagain\r\n"));
        free_heap.push_back(free_bytes());
        shell->disconnect();
        ASSERT_TRUE(disconnected(static_cast<size_t>(session)));
        sim::Board::get().run_for(kShortly);
    }
    EXPECT_NEAR(free_heap[1], free_heap[0], 128);
    EXPECT_NEAR(free_heap[2], free_heap[0], 128);
}

// What the shell wrote last (the "^D" of Ctrl+D, a long output typed ahead
// of "exit") still reaches the other side, ahead of the Disconnect.
TEST_F(CliIntercom, TheShellEndingByItselfSendsItsLastOutputThenDisconnect) {
    struct Case {
        const char* keys;
        std::string output;  // all of it, from the typed keys' echo
    };
    const Case cases[] = {
        {"exit\r", "exit\r\n"},
        {"\x04", "^D"},
        {"help\rexit\r", "\x1b[0m\r\nFind out more: " CLI_MANUAL_URL "\r\n917>: exit\r\n"},
    };
    boot();
    for (const Case& c : cases) {
        ASSERT_TRUE(spawned()) << c.keys;
        const size_t mark = shell->output().size();
        const size_t disconnects = shell->disconnects();
        shell->send_keys(c.keys);
        ASSERT_TRUE(disconnected(disconnects + 1)) << c.keys;
        EXPECT_THAT(since(mark), ::testing::EndsWith(c.output));
        EXPECT_EQ(shell->statuses().back(), 0x40);
    }
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("Last output not sent in time")));
}

TEST_F(CliIntercom, APasteOf200BytesArrivesWholeAndInOrder) {
    std::string text;
    for (size_t i = 0; i < 195; ++i) {
        text += static_cast<char>('!' + (i * 7) % 94);
    }
    const std::string line = "echo " + text;
    ASSERT_EQ(line.size(), 200u);
    boot();
    ASSERT_TRUE(spawned());
    const size_t mark = shell->output().size();
    EXPECT_EQ(shell->send_keys(line + "\r"), 4u);  // 63, 63, 63 and 12 bytes
    ASSERT_TRUE(prompt_since(mark));
    EXPECT_THAT(since(mark), HasSubstr(line + "\r\n" + text + "\r\n"));
}

// A line with key material, typed and run: once the session has ended and
// the link's frame buffers have carried other frames, no copy of it is
// left anywhere in the heap (stacks, streams, pipes, the line editor's
// strings, freed blocks).
TEST_F(CliIntercom, AKeyTypedIntoTheShellLeavesNothingInTheHeap) {
    const std::string key = "9F3C2A7E51B04D86E2F1A9C3075B6D48";
    boot();
    ASSERT_TRUE(spawned());
    EXPECT_THAT(run_line("echo " + key), HasSubstr(key + "\r\n"));
    EXPECT_FALSE(heap_offsets_of(key).empty());  // the search finds it while in use
    shell->send_keys("\x1b[A");                  // recalled, to be edited: another copy
    sim::Board::get().run_for(kShortly);
    shell->disconnect();
    ASSERT_TRUE(disconnected());
    sim::Board::get().run_for(11 * sim::kSecond);  // heartbeats both ways overwrite the frames
    EXPECT_THAT(heap_offsets_of(key.substr(0, 12)), ::testing::IsEmpty());
    EXPECT_THAT(heap_offsets_of(key.substr(20)), ::testing::IsEmpty());
}

TEST_F(CliIntercom, KeystrokesSentWithTheSpawnWaitForTheShell) {
    boot();
    shell->spawn();
    shell->send_keys("echo early\r");
    ASSERT_TRUE(run_until([this] { return shell->output_contains("early\r\n" + kPrompt); }));
    EXPECT_THAT(shell->output(), StartsWith(kBanner));
}

TEST_F(CliIntercom, DataWhileNoShellIsOpenIsDroppedWithAWarning) {
    boot();
    shell->send_keys("echo stale\r");
    EXPECT_TRUE(logged(warning("No shell is open: dropped 11 bytes of Data")));
    EXPECT_EQ(shell->messages(), 0u);
    ASSERT_TRUE(spawned());
    EXPECT_THAT(run_line("echo ok"), StartsWith("echo ok\r\nok\r\n"));

    shell->disconnect();
    ASSERT_TRUE(disconnected());
    sim::Board::get().run_for(2 * sim::kSecond);  // past the warning's interval
    shell->send_keys("echo late\r");
    EXPECT_TRUE(logged(warning("No shell is open: dropped 10 bytes of Data")));
    ASSERT_TRUE(spawned());
    EXPECT_THAT(run_line("echo ok"), StartsWith("echo ok\r\nok\r\n"));
    EXPECT_THAT(shell->output(), Not(HasSubstr("stale")));
    EXPECT_THAT(shell->output(), Not(HasSubstr("late")));
}

// With the shell busy, its pipe fills and keystrokes wait in the receive
// stream; a Disconnect and a new Spawn follow at once.
TEST_F(CliIntercom, KeystrokesOfAClosedSessionNeverReachTheNextOne) {
    boot();
    ASSERT_TRUE(spawned());
    shell->send_keys("hold\r");
    ASSERT_TRUE(run_until([] { return hold_running; }));
    // More than the pipe holds; line feeds cost the old shell nothing when it
    // processes what it got, and the command at the end waits in the stream.
    shell->send_keys(std::string(1300, '\n') + "echo old\r");
    sim::Board::get().run_for(kShortly);
    shell->clear_output();
    shell->disconnect();
    shell->spawn();
    shell->send_keys("echo new\r");
    ASSERT_TRUE(run_until([this] { return shell->output_contains("new\r\n" + kPrompt); },
                          10 * sim::kSecond));
    sim::Board::get().run_for(kShortly);
    EXPECT_EQ(shell->disconnects(), 1u);
    const std::string& out = shell->output();
    EXPECT_THAT(out.substr(out.find(kBanner)), Not(HasSubstr("old")));
    EXPECT_EQ(count_of(out, "echo new\r\nnew\r\n"), 1u);
}

// A paste far larger than the receive stream, all in one write: the
// receive callback waits for room, flow control holds the line, and every
// line runs, in order.
TEST_F(CliIntercom, ABurstOf1000LinesRunsEveryLineInOrder) {
    // "echo L0000\r" to "echo L0999\r": 11,000 bytes.
    const auto number = [](int i) {
        char text[16];
        std::snprintf(text, sizeof(text), "%04d", i);
        return std::string(text);
    };
    std::string paste;
    for (int i = 0; i < 1000; ++i) {
        paste += "echo L" + number(i) + "\r";
    }
    ASSERT_EQ(paste.size(), 11000u);
    paste += "echo L-end\r";
    boot();
    ASSERT_TRUE(spawned());
    shell->send_keys(paste);
    // Looks at new output only: the whole of it is long.
    size_t seen = 0;
    ASSERT_TRUE(run_until(
        [&] {
            const std::string& out = shell->output();
            if (out.size() == seen) {
                return false;
            }
            const size_t from = seen > 16 ? seen - 16 : 0;
            seen = out.size();
            return out.find("\r\nL-end\r\n", from) != std::string::npos;
        },
        120 * sim::kSecond));
    const std::string& out = shell->output();
    size_t at = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string expected = "echo L" + number(i) + "\r\nL" + number(i) + "\r\n";
        const size_t found = out.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "line " << i;
        at = found + expected.size();
    }
    EXPECT_THAT(out, Not(HasSubstr("could not find command")));
    EXPECT_THAT(intercom_test::log(), Not(HasSubstr("dropped")));
}

// A shell that does not read: once pipe and stream are full, each message
// holds the line at most 500 ms, then is dropped; the drops are reported
// in full, and other channels keep flowing.
TEST_F(CliIntercom, AFullReceiveStreamHoldsTheLineBoundedlyThenDropsAndCounts) {
    boot();
    ASSERT_TRUE(spawned());
    shell->send_keys("hold\r");
    ASSERT_TRUE(run_until([] { return hold_running; }));
    const size_t heartbeats = other_side.link().heartbeat_times_ns().size();
    const size_t mark = shell->output().size();
    shell->send_keys(std::string(6000, 'x'));  // 96 messages; pipe and stream hold 5120 bytes
    ASSERT_TRUE(run_until([this] { return all_sent(); }, 20 * sim::kSecond));
    EXPECT_TRUE(hold_running);
    EXPECT_LT(other_side.link().longest_firmware_hold_ns(), 600'000'000u);
    EXPECT_GT(other_side.link().longest_firmware_hold_ns(), 400'000'000u);
    EXPECT_GT(other_side.link().heartbeat_times_ns().size(), heartbeats);

    hold_release = true;
    ASSERT_TRUE(run_until([] { return !hold_running; }));
    ASSERT_TRUE(settled());                       // the shell has taken in what was kept
    sim::Board::get().run_for(2 * sim::kSecond);  // the last report is due
    // What the shell took (echoed, or refused with BEL past its line's
    // length) and what the warnings say was dropped add up; the reports
    // are at least a second apart.
    const size_t taken = count_of(since(mark), "x") + count_of(since(mark), "\x07");
    const std::string report = "([0-9]+) [^\r]*Receive stream full: dropped ([0-9]+) bytes of Data";
    size_t dropped = 0;
    unsigned long last_tick = 0;
    const std::string& log = intercom_test::log();
    for (auto match = sim::testing::pattern_search(log, report); match;
         match = sim::testing::pattern_search(log, report, match->end)) {
        const unsigned long tick = std::stoul((*match)[1]);
        if (dropped != 0) {
            EXPECT_GE(tick - last_tick, 1000u);
        }
        last_tick = tick;
        dropped += std::stoul((*match)[2]);
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(taken + dropped, 6000u) << taken << " taken";

    const size_t later = shell->output().size();
    shell->send_keys(
        "\x03"
        "echo alive\r");
    ASSERT_TRUE(
        run_until([&] { return since(later).find("alive\r\n" + kPrompt) != std::string::npos; },
                  10 * sim::kSecond));
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);
}

TEST_F(CliIntercom, MalformedMessagesAreDroppedWithAWarning) {
    const std::vector<std::vector<uint8_t>> malformed = {
        {},                              // no status byte
        {0x00, 0x00},                    // Spawn with a byte
        {0x01},                          // Spawn claiming a byte
        {0x41},                          // Disconnect claiming a byte
        {0x40, 0x40},                    // Disconnect with a byte
        {0xC0},                          // type 3
        {0x83, 'a', 'b'},                // Data shorter than its length
        {0x81, 'a', 'b'},                // Data longer than its length
        std::vector<uint8_t>(65, 0xBF),  // more than 64 bytes
        std::vector<uint8_t>(INTERCOM_FRAME_DATA_SIZE, 0x80),
    };
    boot();
    // Without a shell, then with one: nothing opens, closes or reaches the line.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_TRUE(spawned());
        }
        const size_t messages = shell->messages();
        for (const std::vector<uint8_t>& message : malformed) {
            const std::string line = warning("Dropped malformed messages: 1");
            const size_t before = log_count(line);
            shell->send_message(message);
            EXPECT_TRUE(run_until([&] { return log_count(line) == before + 1; })) << line;
            sim::Board::get().run_for(1100 * sim::kMillisecond);  // past the warning's interval
        }
        EXPECT_EQ(shell->messages(), messages) << round;
    }
    EXPECT_EQ(run_line("echo ok"), "echo ok\r\nok\r\n" + kPrompt);
    EXPECT_EQ(shell->disconnects(), 0u);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);
}

// The first of a burst is reported at once, the rest once the interval is
// over, without waiting for another message: the figures add up.
TEST_F(CliIntercom, AFloodOfMalformedMessagesIsReportedInFullOnceItEnds) {
    boot();
    for (int i = 0; i < 50; ++i) {
        shell->send_message({0xC0});
    }
    ASSERT_TRUE(run_until([this] { return all_sent(); }));
    sim::Board::get().run_for(500 * sim::kMillisecond);
    EXPECT_EQ(log_count("Dropped malformed messages"), 1u);
    EXPECT_TRUE(logged(warning("Dropped malformed messages: 1")));
    EXPECT_TRUE(logged(warning("Dropped malformed messages: 49"), 700 * sim::kMillisecond));
    sim::Board::get().run_for(3 * sim::kSecond);
    EXPECT_EQ(log_count("Dropped malformed messages"), 2u);
}

TEST_F(CliIntercom, ALinkErrorTearsTheShellDown) {
    boot();
    ASSERT_TRUE(spawned());
    IntercomFrame corrupt;
    intercom_frame_fill(&corrupt, IntercomChannelIdCli, "\x81x", 2);
    corrupt.check ^= 1;
    other_side.link().send_frame(corrupt);
    EXPECT_TRUE(logged(warning("Intercom lost sync, signaling death")));
    EXPECT_TRUE(logged(log_line('D', "CliShell", "Stopped")));
    EXPECT_EQ(log_count("Intercom lost sync"), 1u);
    EXPECT_FALSE(sim::Board::get().halted());
}

// The other side sends Spawn without declaring the channel: the shell's
// output cannot go, the send fails, and the session ends on this side.
TEST_F(CliIntercom, AFailedSendEndsTheSessionAndTheNextSpawnWorks) {
    boot(false);
    const uint8_t spawn = 0x00;
    other_side.link().send(IntercomChannelIdCli, &spawn, 1);
    ASSERT_TRUE(logged(log_line('E', "CliIntercom", "TX failed, disconnecting"), 5 * sim::kSecond));
    EXPECT_TRUE(logged(log_line('D', "CliShell", "Stopped")));

    open_shell_channel();
    ASSERT_TRUE(spawned());
    EXPECT_THAT(shell->output(), StartsWith(kBanner));
    EXPECT_THAT(run_line("echo back"), StartsWith("echo back\r\nback\r\n"));
}

// Spawns and Disconnects faster than the service follows them (more than
// its 4 queued events): it ends with the other side's last word, one shell.
TEST_F(CliIntercom, SpawnsAndDisconnectsInABurstEndInTheLastState) {
    boot();
    for (int i = 0; i < 10; ++i) {
        shell->spawn();
        shell->disconnect();
    }
    shell->spawn();
    ASSERT_TRUE(run_until([this] { return shell->output_contains(kPrompt); }, 10 * sim::kSecond));
    sim::Board::get().run_for(sim::kSecond);
    const size_t mark = shell->output().size();
    const std::string table = run_line("top 0");
    EXPECT_EQ(count_of(table, " CliShell "), 1u) << table;
    EXPECT_EQ(count_of(table, " CliIntercomTx "), 1u) << table;
    EXPECT_THAT(since(mark), Not(HasSubstr("\x1b[38;2;255;130;0m")));
    EXPECT_EQ(shell->statuses().back() >> 6, CliIntercomMessageTypeData);
}

}  // namespace
