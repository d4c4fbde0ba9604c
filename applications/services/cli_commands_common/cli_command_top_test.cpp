// "top": the thread table through a shell's pipe, its repetition and how it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_command_top.h"
#include "cli_shell_harness.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;
using sim::testing::text_count;

namespace {

bool done = false;

// The shell's starting output is read away, so a test's text begins with the echo of its command.
ShellUnderTest top_shell() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "top", CliCommandFlagDefault, cli_command_top, nullptr,
                                2048);
    ShellUnderTest shell = cli_testing::start_shell(registry);
    cli_testing::read_output(shell);
    return shell;
}

// One parsed table line without its name, which is the key of the map, and without the stack
// start, which is matched but not kept.
struct Row {
    std::string app_id, state;
    int priority;
    unsigned long stack, stack_min;
    size_t heap;
    double cpu;
};

}  // namespace

TEST(CommandTop, ZeroMakesOnePassWithTheThreadListsFigures) {
    static std::string output;
    boot_threads([] {
        ShellUnderTest shell = top_shell();
        output = type_and_read(shell, "top 0\r", 200);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    const std::string echo = "top 0\r\n";
    ASSERT_EQ(output.rfind(echo, 0), 0u) << visible(output);
    // The closing [0J belongs to the pass; joined with the prompt it marks the end, and what lies
    // between echo and prompt is the table. The size check keeps the substr arithmetic from
    // wrapping.
    const std::string prompt = "\x1b[0J\r\n917>: ";
    ASSERT_GE(output.size(), echo.size() + prompt.size());
    ASSERT_EQ(output.substr(output.size() - prompt.size()), prompt) << visible(output);
    const std::string table =
        output.substr(echo.size(), output.size() - echo.size() - prompt.size());
    EXPECT_EQ(table.find("\x1b[1;1H"), std::string::npos);  // no cursor home for one pass

    const auto match = sim::testing::pattern_search(
        table,
        "^Threads: ([0-9]+), ISR Time: [0-9]+\\.[0-9]{2}%, Uptime: 0h0m0s\x1b\\[0K\r\n"
        "Heap: total [0-9]+, free [0-9]+, minimum [0-9]+, max block [0-9]+"
        "\x1b\\[0K\r\n\x1b\\[0K\r\n");
    ASSERT_TRUE(match) << visible(table);
    const size_t threads = std::stoul((*match)[1]);
    char header_text[160];
    // Repeats the command's header format, so a change of column widths there has to be made here
    // and in the row pattern too.
    std::snprintf(header_text, sizeof(header_text),
                  "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name",
                  "State", "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    const std::string header = header_text;
    const size_t header_at = table.find(header);
    ASSERT_NE(header_at, std::string::npos) << visible(table);

    // Groups 1 to 3 take padded text of exactly 17, 20 and 10 characters, so a longer name would
    // break the match; 4 to 9 are priority, stack start, stack size, least free stack, heap and
    // CPU.
    const std::string row_pattern(
        "(.{17}) (.{20}) (.{10}) +([0-9]+)   0x([0-9a-f]{8}) +([0-9]+) +([0-9]+) +([0-9]+) "
        "+([0-9]+\\.[0-9])\x1b\\[0K\r\n");
    std::map<std::string, Row> rows;
    std::string rest = table.substr(header_at + header.size());
    size_t row_count = 0;
    // Each turn cuts the matched row off the front. A match that starts later than 0 means text
    // between rows that is no valid row.
    for (std::optional<sim::testing::PatternMatch> found;
         (found = sim::testing::pattern_search(rest, row_pattern));
         rest = rest.substr(found->end)) {
        const sim::testing::PatternMatch& row = *found;
        EXPECT_EQ(row.begin, 0u) << visible(rest);
        // For blank text find_last_not_of gives npos, and npos + 1 is 0, so all of it is erased.
        auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
        rows[trimmed(row[2])] = {trimmed(row[1]),    trimmed(row[3]),    std::stoi(row[4]),
                                 std::stoul(row[6]), std::stoul(row[7]), std::stoul(row[8]),
                                 std::stod(row[9])};
        ++row_count;
    }
    EXPECT_EQ(rest, "");
    // row_count is used rather than rows.size(), because threads of the same name share one map
    // entry.
    EXPECT_EQ(row_count, threads);
    for (const char* name : {"(-_-)", "TimersSrv"}) {
        ASSERT_EQ(rows.count(name), 1u) << name;
        EXPECT_EQ(rows[name].app_id, "system");
        EXPECT_EQ(rows[name].stack, 2044u);
        EXPECT_EQ(rows[name].cpu, 0.0);  // the first snapshot of a list
    }
    // The command's own thread: the table's 2048 bytes, less the alignment word.
    ASSERT_EQ(rows.count("top"), 1u);
    // The command takes the snapshot itself, so its own thread is the running one, while the shell
    // waits for it.
    EXPECT_EQ(rows["top"].state, "Running");
    EXPECT_EQ(rows["top"].stack, 2044u);
    EXPECT_EQ(rows["top"].priority, 16);
    EXPECT_EQ(rows["CliShell"].stack, 4092u);
    EXPECT_EQ(rows["CliShell"].state, "Blocked");
    EXPECT_EQ(rows["(-_-)"].priority, 0);
    EXPECT_EQ(rows["TimersSrv"].priority, 30);
    for (const auto& [name, row] : rows) {
        EXPECT_EQ(row.heap, 0u) << name;
        EXPECT_LE(row.stack_min, row.stack) << name;
    }
}

TEST(CommandTop, WithoutAnIntervalRedrawsEverySecondUntilCtrlC) {
    static std::string output;
    static std::string stopped;
    boot_threads([] {
        ShellUnderTest shell = top_shell();
        cli_testing::type(shell, "top\r");
        // The read ends at 3.5 s, midway between the fourth pass and the fifth, so small delays do
        // not change the count.
        output = cli_testing::read_for(shell, 3500);
        stopped = type_and_read(shell, "\x03", 300);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    // Passes at 0, 1, 2 and 3 s, each from the top left.
    EXPECT_EQ(text_count(output, "\x1b[1;1HThreads: "), 4u);
    EXPECT_NE(output.find("Uptime: 0h0m3s"), std::string::npos);
    EXPECT_EQ(visible(stopped), visible("\r\n917>: "));
}

// Any nonzero interval homes the cursor, a negative one too, but the loop ends after its first
// pass as with 0.
TEST(CommandTop, ANegativeIntervalMakesOnePassFromTheTopLeft) {
    static std::string output;
    boot_threads([] {
        ShellUnderTest shell = top_shell();
        output = type_and_read(shell, "top -5\r", 300);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_EQ(output.rfind("top -5\r\n\x1b[1;1HThreads: ", 0), 0u) << visible(output);
    EXPECT_EQ(text_count(output, "Threads: "), 1u);
    const std::string end = "\x1b[0J\r\n917>: ";
    ASSERT_GE(output.size(), end.size());
    EXPECT_EQ(output.substr(output.size() - end.size()), end);
}

// 2147483647 ms is the largest int, almost 25 days, so only the 100 ms steps let the command
// notice Ctrl+C or the hang-up in time.
TEST(CommandTop, AHugeIntervalStaysStoppableByCtrlCAndByAHangUp) {
    static uint32_t ctrl_c_to_prompt = 0;
    static uint32_t hang_up_to_end = 0;
    static std::string stopped;
    boot_threads([] {
        ShellUnderTest shell = top_shell();
        type_and_read(shell, "top 2147483647\r", 200);
        cli_testing::type(shell, "\x03");
        const uint32_t sent = qoro_get_tick();
        // CR LF and "917>: " make 8 bytes; counting them without reading leaves them in the pipe
        // for the check of the stopped text.
        while (pipe_bytes_available(shell.terminal) < 8) {
            qoro_delay_tick(1);
        }
        ctrl_c_to_prompt = qoro_get_tick() - sent;
        stopped = cli_testing::read_output(shell);
        type_and_read(shell, "top 2147483647\r", 200);
        const uint32_t hung_up = qoro_get_tick();
        cli_testing::hang_up(shell);
        hang_up_to_end = qoro_get_tick() - hung_up;
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_EQ(visible(stopped), visible("\r\n917>: "));
    // One wait step of 100 ms plus 10 ticks for the shell to answer; a tick is 1 ms here.
    EXPECT_LE(ctrl_c_to_prompt, 110u);
    EXPECT_LE(hang_up_to_end, 110u);
}
