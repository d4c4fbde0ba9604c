// The crash report: its exact text, per origin and per message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"
#include "task.h"
#include "testing/crash_probes.h"

using sim::testing::boot_core;
using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::log_text;

namespace {

// The register values differ from run to run, so any run of lowercase hex digits is accepted; the
// names, their order and the line breaks must match exactly.
constexpr const char* kRegisters =
    "\r\n\tr0 : [0-9a-f]+\r\n\tr1 : [0-9a-f]+\r\n\tr2 : [0-9a-f]+\r\n\tr3 : [0-9a-f]+"
    "\r\n\tr4 : [0-9a-f]+\r\n\tr5 : [0-9a-f]+\r\n\tr6 : [0-9a-f]+\r\n\tr7 : [0-9a-f]+"
    "\r\n\tr8 : [0-9a-f]+\r\n\tr9 : [0-9a-f]+\r\n\tr10 : [0-9a-f]+\r\n\tr11 : [0-9a-f]+"
    "\r\n\tlr : [0-9a-f]+";
// Only the total is a fixed number. Free space and watermark depend on what ran before the crash,
// so any digits pass.
constexpr const char* kHeap =
    "\r\n\t     heap total: 205348\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n";
constexpr const char* kHalt = "\r\nSystem halted. Connect debugger for more info\r\n\x1b\\[0m\r\n";

// Origins and messages are plain text: unescaped, the brackets of "[worker] " would be read as a
// set of characters.
std::string escaped(const std::string& text) {
    return sim::testing::pattern_escaped(text);
}

// The whole report as it must reach the log, from the red tag to the halt notice.
std::string report_pattern(const std::string& origin, const std::string& message, bool watermark) {
    // With watermark false, the single stack line between the registers and the heap figures drops
    // out of the pattern; everything else stays the same.
    return "\r\n\x1b\\[0;31m\\[CRASH\\]" + escaped(origin) + escaped(message) + kRegisters +
           (watermark ? "\r\n\tstack watermark: [0-9]+" : "") + kHeap + kHalt;
}

// Gives up after ten simulated seconds, so a crash that never reaches the halt fails the test
// instead of hanging it.
bool crashed() {
    return sim::Board::get().run_until([] { return sim::Board::get().halted(); },
                                       10 * sim::kSecond);
}

void expect_report(const std::string& origin, const std::string& message, bool watermark) {
    // Without a halt this leaves the helper at once, and the unfinished log is not compared.
    ASSERT_TRUE(crashed());
    EXPECT_TRUE(sim::testing::pattern_found(log_text(), report_pattern(origin, message, watermark)))
        << log_text();
}

}  // namespace

struct CrashCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*crash)();
    const char* message;
};

class CrashInATask : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashInATask, ReportsTheTaskTheMessageRegistersWatermarkAndHeap) {
    // Static because the nested lambdas are passed without captures; it is assigned anew for each
    // parameter, as the variable outlives a single case.
    static void (*crash)() = nullptr;
    crash = GetParam().crash;
    boot_core_scheduler([] { create_task("worker", 5, [] { crash(); }); });
    expect_report("[worker] ", GetParam().message, true);
}

// The call without a text and the one with NULL both store a null message, so both expect "Fatal
// Error".
INSTANTIATE_TEST_SUITE_P(
    Messages, CrashInATask,
    ::testing::Values(CrashCase{"check", [] { qoro_check(1 + 1 == 3); }, "qoro_check failed"},
                      CrashCase{"assertion", [] { qoro_assert(false); }, "qoro_assert failed"},
                      CrashCase{"no_text", [] { qoro_crash(); }, "Fatal Error"},
                      CrashCase{"null_text", [] { qoro_crash(NULL); }, "Fatal Error"},
                      CrashCase{"text", [] { qoro_crash("out of memory"); }, "out of memory"},
                      CrashCase{"c_assert", crash_probe_failed_assert, "one == 2"},
                      CrashCase{"abort", crash_probe_abort, "AbortHandler"},
                      CrashCase{"kernel_assertion",
                                [] {
                                    // Here the kernel's own assertion fails, not one of the
                                    // macros, hence the different text.
                                    taskENTER_CRITICAL();
                                    vTaskDelay(1);  // blocking inside a critical section
                                },
                                "FreeRTOS Assert"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(CrashReport, InAnInterruptNamesTheHandlerAndHasNoWatermark) {
    boot_core_scheduler([] {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { qoro_crash("boom"); }, nullptr);
        create_task("worker", 5, [] {
            // The interrupt is raised while "worker" is the current task, yet the report must name
            // the handler and not the task.
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            sim::testing::park();
        });
    });
    expect_report("[ISR TIMER0] ", "boom", false);
}

TEST(CrashReport, BeforeTheFirstThreadSaysMain) {
    boot_core([] { qoro_check(false); });
    // No task exists yet, but the report still carries a stack watermark line.
    expect_report("[main] ", "qoro_check failed", true);
}

TEST(CrashReport, ReachesTheSinksWhileAnotherThreadHoldsTheLogMutex) {
    // A sink that stalls inside the line of "holder", keeping the log mutex.
    static const QoroLogHandler stalling = {
        [](const uint8_t* data, size_t size, void*) {
            // Stalls only for the chunk that is exactly "stall", and only with interrupts enabled,
            // since a task cannot block while they are masked.
            if (std::string(reinterpret_cast<const char*>(data), size) == "stall" &&
                __get_PRIMASK() == 0) {
                vTaskDelay(1000);
            }
        },
        nullptr};
    boot_core_scheduler([] {
        qoro_log_add_handler(stalling);
        // Priority 6 runs ahead of "victim" at 5; the delay inside the sink then lets "victim"
        // crash while the mutex is still held.
        create_task("holder", 6, [] {
            qoro_log_print_format(QoroLogLevelError, "Test", "stall");
            sim::testing::park();
        });
        create_task("victim", 5, [] { qoro_crash("while the log is held"); });
    });
    expect_report("[victim] ", "while the log is held", true);
}

TEST(CrashReport, AFaultWhileReportingGoesStraightToTheHalt) {
    // A sink that itself fails a check: the first report is the only one.
    static const QoroLogHandler failing = {
        [](const uint8_t* data, size_t size, void*) {
            if (std::string(reinterpret_cast<const char*>(data), size) == "first") {
                qoro_crash("second");
            }
        },
        nullptr};
    boot_core([] {
        qoro_log_add_handler(failing);
        qoro_crash("first");
    });
    // The report breaks off at its message, so its parts are looked for one by one instead of
    // matching the whole pattern.
    ASSERT_TRUE(crashed());
    EXPECT_THAT(log_text(), ::testing::HasSubstr("[CRASH][main] "));
    EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("second")));
    EXPECT_THAT(log_text(), ::testing::HasSubstr("System halted"));
}
