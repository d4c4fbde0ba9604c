// "log": the log streamed into a shell's pipe, and a sink that never stalls the system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_registry.h"
#include "cli_command_log.h"
#include "cli_shell_harness.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;

namespace {

// Set by a test's thread once its results are in the statics; the test body waits for it before
// reading them.
bool done = false;

constexpr const char* kHead =
    "Current log level: %s\r\nUse <log ?> to list available log levels\r\n"
    "Press CTRL+C to stop...\r\n";

std::string head(const char* level) {
    char text[160];
    std::snprintf(text, sizeof(text), kHead, level);
    return text;
}

// Starts a shell whose registry knows only "log" and reads its starting output away, so that what
// a test collects begins with the echo of its own typing.
ShellUnderTest log_shell() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "log", CliCommandFlagDefault, cli_command_log, nullptr,
                                2048);
    ShellUnderTest shell = cli_testing::start_shell(registry);
    cli_testing::read_output(shell);
    return shell;
}

// A thread that logs `lines` pairs of lines (debug, then info), `period` ticks apart.
struct Chatter {
    int lines;
    uint32_t period;
    int logged = 0;
    uint32_t started = 0;
    uint32_t finished = 0;
};

// The thread keeps the pointer, so the Chatter has to outlive it; the tests use statics and join
// the thread before freeing it.
QoroThread* start_chatter(Chatter* chatter) {
    QoroThread* thread = qoro_thread_alloc_ex(
        "chatter", 2048,
        [](void* context) -> int32_t {
            auto* chatter = static_cast<Chatter*>(context);
            chatter->started = qoro_get_tick();
            for (int i = 0; i < chatter->lines; ++i) {
                QORO_LOG_D("Chatter", "debug %d", i);
                QORO_LOG_I("Chatter", "info %d", i);
                chatter->logged = i + 1;
                qoro_delay_tick(chatter->period);
            }
            chatter->finished = qoro_get_tick();
            return 0;
        },
        chatter);
    qoro_thread_start(thread);
    return thread;
}

size_t count(const std::string& text, const std::string& pattern) {
    return sim::testing::pattern_count(text, pattern);
}

}  // namespace

TEST(CommandLog, DebugStreamsTheLogUntilCtrlCAndThenRestoresTheLevel) {
    // The thread's lambda captures nothing, so its results reach the test body through statics.
    static std::string streaming, after, later;
    static QoroLogLevel during = QoroLogLevelNone, restored = QoroLogLevelNone;
    // 30 rounds of 20 ticks last at least 600 ticks, longer than the reads of 300, 100 and 100
    // below, so the chatter is still logging when the silence after Ctrl+C is checked.
    static Chatter chatter{30, 20};
    boot_threads([] {
        ShellUnderTest shell = log_shell();
        QoroThread* thread = start_chatter(&chatter);
        cli_testing::type(shell, "log debug\r");
        streaming = cli_testing::read_for(shell, 300);
        during = qoro_log_get_level();
        // The command looks for the Ctrl+C byte once per 100 ms poll, so a few log lines may still
        // precede the prompt.
        after = type_and_read(shell, "\x03", 100);
        restored = qoro_log_get_level();
        later = cli_testing::read_for(shell, 100);  // the chatter goes on
        qoro_thread_join(thread);
        qoro_thread_free(thread);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    const std::string start = "log debug\r\n" + head("debug");
    ASSERT_EQ(visible(streaming.substr(0, start.size())), visible(start));
    // Whole lines, debug ones included, arrive while the command runs.
    EXPECT_GE(count(streaming, "[0-9]+ \x1b\\[0;34m\\[D\\]\\[Chatter\\] \x1b\\[0mdebug [0-9]+\r\n"),
              10u);
    // 300 ticks hold about 15 rounds of 20, so 10 leaves slack for the command's start and for
    // lines cut at the edges.
    EXPECT_GE(count(streaming, "\\[I\\]\\[Chatter\\] \x1b\\[0minfo [0-9]+\r\n"), 10u);
    EXPECT_EQ(during, QoroLogLevelDebug);
    EXPECT_EQ(restored, QoroLogLevelInfo);
    // Up to Ctrl+C lines still come, then the prompt, then nothing of the log.
    const std::string prompt = "\r\n917>: ";
    ASSERT_GE(after.size(), prompt.size());
    EXPECT_EQ(visible(after.substr(after.size() - prompt.size())), visible(prompt));
    EXPECT_EQ(later, "");
    // The log port still got every line.
    EXPECT_EQ(count(sim::testing::log_text(), "\\[I\\]\\[Chatter\\] \x1b\\[0minfo "), 30u);
}

// A plain "log" reports and keeps whatever level is set, here warn; a word that is no level prints
// the help and ends the command at once, with no Ctrl+C needed.
TEST(CommandLog, WithoutALevelKeepsTheLevelAndAnUnknownOneShowsTheHelp) {
    static std::string plain, help, unknown;
    static QoroLogLevel during = QoroLogLevelNone;
    boot_threads([] {
        qoro_log_set_level(QoroLogLevelWarn);
        ShellUnderTest shell = log_shell();
        plain = type_and_read(shell, "log\r");
        during = qoro_log_get_level();
        plain += type_and_read(shell, "\x03", 200);
        help = type_and_read(shell, "log ?\r");
        // Level names are matched by case: "warn" is a level, "Warn" is not and gets the same help
        // as "?".
        unknown = type_and_read(shell, "log Warn\r");
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_EQ(visible(plain), visible("log\r\n" + head("warn") + "\r\n917>: "));
    EXPECT_EQ(during, QoroLogLevelWarn);
    const std::string lines =
        "<log> \u2014 start logging using the current level from the system settings\r\n"
        "<log error> \u2014 only critical errors and other important messages\r\n"
        "<log warn> \u2014 non-critical errors and warnings including <log error>\r\n"
        "<log info> \u2014 non-critical information including <log warn>\r\n"
        "<log default> \u2014 the default system log level (equivalent to <log info>)\r\n"
        "<log debug> \u2014 debug information including <log info> (may impact system "
        "performance)\r\n"
        "<log trace> \u2014 system traces including <log debug> (may impact system "
        "performance)\r\n";
    EXPECT_EQ(visible(help), visible("log ?\r\n" + lines + "\r\n917>: "));
    EXPECT_EQ(visible(unknown), visible("log Warn\r\n" + lines + "\r\n917>: "));
}

// The terminal stops reading: the pipe fills. Logging threads must not stall, and the log
// port must still get every line.
TEST(CommandLogSink, AFullPipeDropsAndCountsWhileTheLogPortGetsEveryLine) {
    // Debug lines are filtered out at the info level, so each of the 200 rounds puts one line in
    // the log. The time bound below grants a round 35 ticks: its period of 2, three sink waits of
    // 10 and 3 to spare, 7000 in all.
    static Chatter chatter{200, 2};
    static std::string rest;
    boot_threads([] {
        ShellUnderTest shell = log_shell();
        cli_testing::type(shell, "log\r");
        qoro_delay_tick(50);  // the command runs; nobody reads
        QoroThread* thread = start_chatter(&chatter);
        qoro_thread_join(thread);
        qoro_thread_free(thread);
        cli_testing::type(shell, "\x03");
        // Reading starts only now: the pipe gives up its old content first, which makes room for
        // the closing notice and the prompt.
        rest = cli_testing::read_output(shell, 300);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done, 60 * sim::kSecond));
    EXPECT_EQ(chatter.logged, 200);
    // Each line waits at most a few short steps for room.
    EXPECT_LT(chatter.finished - chatter.started,
              200u * (2 + 3 * CLI_COMMAND_LOG_SINK_WAIT_MS + 3));
    EXPECT_EQ(count(sim::testing::log_text(), "\\[I\\]\\[Chatter\\] \x1b\\[0minfo [0-9]+\r\n"),
              200u);
    // The notice comes after the sink is removed; [1-9] in front demands a count above zero, and $
    // that nothing follows the prompt.
    EXPECT_TRUE(sim::testing::pattern_found(
        rest,
        "\r\n[1-9][0-9]* bytes of log output did not fit and were dropped\r\n"
        "\r\n917>: $"))
        << visible(rest);
    // A full pipe refuses new chunks and keeps the old ones, so the echo and the banner are still
    // at the front.
    EXPECT_EQ(rest.rfind("log\r\n" + head("info"), 0), 0u) << visible(rest);
}

// The thread never hangs up or sets done, because qoro_crash ends the run; the checks look at the
// halt and the log text.
TEST(CommandLogSink, ACrashWhileThePipeIsFullStillReachesTheLogPort) {
    boot_threads([] {
        static ShellUnderTest shell = log_shell();
        cli_testing::type(shell, "log\r");
        qoro_delay_tick(50);
        for (int i = 0; i < 100; ++i) {
            QORO_LOG_I("Filler", "filling the pipe, line %d", i);
        }
        qoro_crash("boom while logging");
    });
    EXPECT_TRUE(sim::testing::halted_with("boom while logging"));
    EXPECT_TRUE(sim::testing::log_contains("System halted"));
    EXPECT_TRUE(sim::testing::log_contains("filling the pipe, line 99"));
}

// The handler's text is logged while IPSR is nonzero, so the sink refuses it without touching the
// pipe, yet the log port still gets it.
TEST(CommandLogSink, OutputFromAnInterruptIsDroppedNotSentFromTheHandler) {
    static std::string streamed;
    boot_threads([] {
        ShellUnderTest shell = log_shell();
        cli_testing::type(shell, "log\r");
        streamed = cli_testing::read_for(shell, 50);
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { qoro_log_puts("raw from the handler\r\n"); },
            nullptr);
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        streamed += cli_testing::read_for(shell, 50);
        // A thread's line after the refused chunk shows that the sink goes on working.
        QORO_LOG_I("Thread", "after the interrupt");
        streamed += cli_testing::read_for(shell, 50);
        streamed += type_and_read(shell, "\x03", 200);
        cli_testing::hang_up(shell);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    EXPECT_TRUE(sim::testing::log_contains("raw from the handler\r\n"));
    EXPECT_EQ(streamed.find("raw from the handler"), std::string::npos) << visible(streamed);
    EXPECT_NE(streamed.find("after the interrupt\r\n"), std::string::npos) << visible(streamed);
    // "raw from the handler" is 20 characters and CR LF 2 more, 22 bytes; a higher count would
    // mean that a thread's line was lost too.
    EXPECT_NE(streamed.find("\r\n22 bytes of log output did not fit and were dropped\r\n"),
              std::string::npos)
        << visible(streamed);
}
