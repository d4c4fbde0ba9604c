// "uptime", "echo", "free", "free_blocks" and the banner, through a shell's pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_commands_common.h"
#include "cli_shell_harness.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"
#include "version.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;

namespace {

bool done = false;

// free_blocks and the banner are not registered; their tests call the functions directly through
// Capture.
CliRegistry* common_registry() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "uptime", CliCommandFlagDefault, cli_command_uptime,
                                nullptr, 2048);
    cli_registry_add_command_ex(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr,
                                2048);
    cli_registry_add_command_ex(registry, "free", CliCommandFlagDefault, cli_command_free, nullptr,
                                2048);
    return registry;
}

// Captures the calling thread's standard output; the arguments are made first, so that the
// heap does not change between a measurement and the command.
struct Capture {
    std::string text;
    QoroString* args;

    // The callback keeps the address of this object, so a Capture must stay where it was made, in
    // the thread whose output it takes.
    Capture() : args(qoro_string_alloc()) {
        qoro_thread_set_stdout_callback(
            [](const char* data, size_t size, void* context) {
                static_cast<Capture*>(context)->text.append(data, size);
            },
            this);
    }
    // Passes no pipe and no context, so it suits only commands that leave both alone. The flush
    // hands buffered text to the callback; without it the end of the output could be missing from
    // text.
    void run(void (*command)(PipeSide*, QoroString*, void*)) {
        command(nullptr, args, nullptr);
        qoro_thread_stdout_flush();
    }
    // The callback goes first: output printed later would otherwise be appended to a destroyed
    // string.
    ~Capture() {
        qoro_thread_set_stdout_callback(nullptr, nullptr);
        qoro_string_free(args);
    }
};

// The label becomes part of the pattern, and the CR LF after the digits makes sure the whole
// number was read. A missing label records a failure and gives 0, so the test goes on to its other
// checks.
size_t figure(const std::string& text, const std::string& label) {
    const auto match = sim::testing::pattern_search(text, label + ": ([0-9]+)\r\n");
    if (!match) {
        ADD_FAILURE() << "no " << label << " in " << visible(text);
        return 0;
    }
    return std::stoul((*match)[1]);
}

// "a\r\nb\r\n" gives a and b: getline drops the LF, the loop the CR, and a final line end makes no
// empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The late reading waits until tick 90061100: at 1000 ticks a second that is 86400 + 3600 + 60 + 1
// s, with 100 ticks more to be past the change of second.
TEST(CommandUptime, ShowsDaysHoursMinutesAndSeconds) {
    static std::string early, late;
    boot_threads([] {
        ShellUnderTest shell = cli_testing::start_shell(common_registry());
        cli_testing::read_output(shell);
        early = type_and_read(shell, "uptime\r");
        // 1 day, 1 hour, 1 minute and 1 second (and a little).
        qoro_delay_tick(90061 * 1000 + 100 - qoro_get_tick());
        late = type_and_read(shell, "uptime\r");
        cli_testing::hang_up(shell);
        done = true;
    });
    // The limit has to exceed the 90061 s that the thread sleeps.
    ASSERT_TRUE(sim::testing::run_until_set(done, 100000 * sim::kSecond));
    // The command prints no line end of its own; the one before the prompt comes from the shell.
    EXPECT_EQ(visible(early), visible("uptime\r\nUptime: 00d 00h 00m 00s\r\n917>: "));
    EXPECT_EQ(visible(late), visible("uptime\r\nUptime: 01d 01h 01m 01s\r\n917>: "));
}

TEST(CommandEcho, PrintsItsArgumentsAndALineEnd) {
    static std::vector<std::string> outputs;
    boot_threads([] {
        ShellUnderTest shell = cli_testing::start_shell(common_registry());
        cli_testing::read_output(shell);
        // The shell takes one space as separator: "echo  two" leaves " two" as the argument, and a
        // bare echo prints just an empty line.
        for (const char* line : {"echo hello world\r", "echo\r", "echo  two\r"}) {
            outputs.push_back(visible(type_and_read(shell, line)));
        }
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_THAT(outputs,
                ::testing::ElementsAre(visible("echo hello world\r\nhello world\r\n\r\n917>: "),
                                       visible("echo\r\n\r\n\r\n917>: "),
                                       visible("echo  two\r\n two\r\n\r\n917>: ")));
}

TEST(CommandFree, PrintsTheHeapAndPoolFiguresInOrder) {
    static std::string output;
    boot_threads([] {
        ShellUnderTest shell = cli_testing::start_shell(common_registry());
        cli_testing::read_output(shell);
        output = type_and_read(shell, "free\r");
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    // Of the two line ends in front of the prompt, the first closes the last figure and the second
    // is the shell's.
    EXPECT_TRUE(sim::testing::pattern_matches(
        output,
        "free\r\nFree heap size: [0-9]+\r\nTotal heap size: [0-9]+\r\n"
        "Minimum heap size: [0-9]+\r\nMaximum heap block: [0-9]+\r\n"
        "Pool free: [0-9]+\r\nMaximum pool block: [0-9]+\r\n\r\n917>: "))
        << visible(output);
}

TEST(CommandFree, AgreesWithTheHeap) {
    static std::string printed;
    static size_t free_heap, total, minimum, max_block, pool_free, pool_max;
    boot_threads([] {
        {
            Capture capture;
            free_heap = memmgr_get_free_heap();
            total = memmgr_get_total_heap();
            max_block = memmgr_heap_get_max_free_block();
            pool_free = memmgr_pool_get_free();
            pool_max = memmgr_pool_get_max_block();
            capture.run(cli_command_free);
            printed = capture.text;
        }
        // The minimum can only fall, so a reading taken after the command is at most the printed
        // one, and the printed one is at most the free heap of that moment. The other figures must
        // agree exactly.
        minimum = memmgr_get_minimum_free_heap();
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_EQ(figure(printed, "Free heap size"), free_heap);
    EXPECT_EQ(figure(printed, "Total heap size"), total);
    EXPECT_GE(figure(printed, "Minimum heap size"), minimum);
    EXPECT_LE(figure(printed, "Minimum heap size"), free_heap);
    EXPECT_EQ(figure(printed, "Maximum heap block"), max_block);
    EXPECT_EQ(figure(printed, "Pool free"), pool_free);
    EXPECT_EQ(figure(printed, "Maximum pool block"), pool_max);
}

TEST(CommandFreeBlocks, ListsTheFreeBlocksThatMakeTheFreeHeap) {
    static std::string printed;
    static size_t free_before = 0, free_after = 0, max_block = 0;
    boot_threads([] {
        {
            Capture capture;
            free_before = memmgr_get_free_heap();
            max_block = memmgr_heap_get_max_free_block();
            capture.run(cli_command_free_blocks);
            // Read while the Capture is still alive, so its argument string counts the same before
            // and after.
            free_after = memmgr_get_free_heap();
            printed = capture.text;
        }
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    const std::string line_pattern = "A 0x[0-9a-f]+ S ([0-9]+)";
    size_t sum = 0, largest = 0;
    const std::vector<std::string> lines = lines_of(printed);
    // Demanding two lines keeps an empty listing from passing the loop without a check.
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& line : lines) {
        const auto match = sim::testing::pattern_match(line, line_pattern);
        ASSERT_TRUE(match) << line;
        const size_t size = std::stoul((*match)[1]);
        sum += size;
        largest = std::max(largest, size);
    }
    // The listing is taken after its own copy of the list was allocated: the blocks make the
    // free heap less that copy (a header and one small record per block).
    const size_t copy_bound = 8 + 16 * (lines.size() + 3);
    // With 2 blocks the allowance is 8 + 16 * 5 = 88 bytes: the sum may lie up to 88 below the
    // free heap measured before, but not above it.
    EXPECT_LE(sum, free_before);
    EXPECT_GE(sum + copy_bound, free_before);
    // The copy may have been cut from the largest block, so that one gets the same allowance.
    EXPECT_LE(largest, max_block);
    EXPECT_GE(largest + copy_bound, max_block);
    // Equal figures show that the listing gave its copy back.
    EXPECT_EQ(free_after, free_before);
}

TEST(CommandBanner, WelcomesAndShowsTheFirmwareVersion) {
    static std::string printed;
    boot_threads([] {
        Capture capture;
        // The lambda without captures fits cli_main_motd to the signature that run expects.
        capture.run([](PipeSide*, QoroString*, void*) { cli_main_motd(nullptr); });
        printed = capture.text;
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    const Version* version = version_get();
    // Built from the version data at run time, so the check holds for any branch, hash or dirty
    // state.
    const std::string expected =
        std::string(
            "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Zorvik \x1b[93m917\x1b[97m Command "
            "Line Interface!\r\nRead the manual: ") +
        CLI_MANUAL_URL + "\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0m" +
        "Firmware version: " + version_get_gitbranch(version) + " " + version_get_version(version) +
        " (" + version_get_githash(version) + (version_get_dirty_flag(version) ? "-dirty" : "") +
        " built on " + version_get_builddate(version) + ")\r\n";
    EXPECT_EQ(visible(printed), visible(expected));
    EXPECT_EQ(std::string(version_get_githash(version)).size(), 8u);
}
