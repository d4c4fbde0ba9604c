// The log: line format, levels, sinks and the raw path from interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;

namespace {

bool done = false;
// Appended to from the simulated tasks and, in the last test, from an interrupt handler; read once
// run() has returned.
std::vector<std::string> pieces;  // what the recording sink got, call by call

// The context is the sink's name and becomes the prefix, so "x" sent to sink a is stored as "a:x".
// One entry per call shows how the log splits its output.
void record(const uint8_t* data, size_t size, void* context) {
    pieces.push_back(std::string(static_cast<const char*>(context)) + ":" +
                     std::string(reinterpret_cast<const char*>(data), size));
}

void in_task(std::function<void()> body) {
    sim::testing::boot_test_task(std::move(body), done, 0);
}

// Drives the simulated board until the body is done, and fails the test if that takes more than
// ten simulated seconds.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

// Mutable arrays, because a handler's context is a plain void* and a string literal would not
// convert to it.
char name_a[] = "a";
char name_b[] = "b";

}  // namespace

TEST(Log, ALineReachesEverySinkAsHeaderMessageAndLineEndNewestSinkFirst) {
    // Static, so that the captureless lambda can write it and the test can read it after run().
    static uint32_t tick = 0;
    in_task([] {
        qoro_log_add_handler({record, name_a});
        qoro_log_add_handler({record, name_b});
        vTaskDelay(1234);
        // Read right before the line is logged, so that it matches the tick the header prints; the
        // delay before it makes that a number of several digits.
        tick = xTaskGetTickCount();
        qoro_log_print_format(QoroLogLevelInfo, "Wifi", "joined %s", "home");
    });
    run();
    const std::string header = std::to_string(tick) + " \x1b[0;32m[I][Wifi] \x1b[0m";
    // Three pieces times two sinks give six calls. Each piece visits b and then a before the next
    // piece starts, as b was added last.
    EXPECT_THAT(pieces, ElementsAre("b:" + header, "a:" + header, "b:joined home", "a:joined home",
                                    "b:\r\n", "a:\r\n"));
}

TEST(Log, LinesAboveTheGlobalLevelAreDropped) {
    static std::vector<int> levels;
    in_task([] {
        qoro_log_add_handler({record, name_a});
        // Debug (5) is above the initial Info (4), so this line must leave no entry at all.
        qoro_log_print_format(QoroLogLevelDebug, "T", "debug at info");
        qoro_log_print_format(QoroLogLevelError, "T", "error at info");
        qoro_log_set_level(QoroLogLevelDebug);
        qoro_log_print_format(QoroLogLevelDebug, "T", "debug at debug");
        // Default is stored as Info, which is what the getter has to report.
        qoro_log_set_level(QoroLogLevelDefault);
        levels.push_back(qoro_log_get_level());
    });
    run();
    EXPECT_THAT(pieces, ElementsAre(::testing::HasSubstr("[E][T]"), "a:error at info", "a:\r\n",
                                    ::testing::HasSubstr("[D][T]"), "a:debug at debug", "a:\r\n"));
    EXPECT_THAT(levels, ElementsAre(QoroLogLevelInfo));
}

TEST(Log, AHandlerIsRegisteredOnceAndRemovedOnce) {
    static std::vector<bool> results;
    in_task([] {
        results.push_back(qoro_log_add_handler({record, name_a}));
        // The same callback and context again: refused, and "x" below must still arrive only once.
        results.push_back(qoro_log_add_handler({record, name_a}));
        qoro_log_puts("x");
        results.push_back(qoro_log_remove_handler({record, name_a}));
        // Already gone, so this returns false, and "y" below finds no sink.
        results.push_back(qoro_log_remove_handler({record, name_a}));
        qoro_log_puts("y");
    });
    run();
    EXPECT_THAT(results, ElementsAre(true, false, true, false));
    EXPECT_THAT(pieces, ElementsAre("a:x"));
}

TEST(Log, NumbersAndLevelNames) {
    static std::vector<bool> found;
    static std::vector<int> values;
    in_task([] {
        qoro_log_add_handler({record, name_a});
        // The largest value fills the whole digit buffer, while the zeros check that one digit is
        // still printed.
        qoro_log_putu32(4294967295u);
        qoro_log_putu32(0);
        qoro_log_puthex32(0);
        qoro_log_puthex32(255);
        qoro_log_puthex32(0xDEADBEEF);
        QoroLogLevel level = QoroLogLevelNone;
        found.push_back(qoro_log_level_from_string("warn", &level));
        values.push_back(level);
        // Wrong case and a longer word must both fail. level is recorded only after the successful
        // lookup, so values holds a single entry.
        found.push_back(qoro_log_level_from_string("Warn", &level));
        found.push_back(qoro_log_level_from_string("warning", &level));
        const char* name = nullptr;
        found.push_back(qoro_log_level_to_string(QoroLogLevelTrace, &name) &&
                        std::string(name) == "trace");
        // One past Trace, the highest level, so no row of the table matches.
        found.push_back(qoro_log_level_to_string(static_cast<QoroLogLevel>(7), &name));
    });
    run();
    EXPECT_THAT(pieces, ElementsAre("a:4294967295", "a:0", "a:0", "a:ff", "a:deadbeef"));
    EXPECT_THAT(found, ElementsAre(true, false, false, true, false));
    EXPECT_THAT(values, ElementsAre(QoroLogLevelWarn));
}

TEST(Log, RawOutputFromAnInterruptIsLostWhileAThreadIsHalfwayThroughALine) {
    // A sink that stalls inside one line, so its thread keeps the log mutex.
    static const QoroLogHandler stalling = {
        [](const uint8_t* data, size_t size, void*) {
            // Matches only the message piece, not the header or the line end. The IPSR test keeps
            // the delay out of interrupt context, where a task delay is not allowed.
            if (std::string(reinterpret_cast<const char*>(data), size) == "stall" &&
                __get_IPSR() == 0) {
                vTaskDelay(20);
            }
        },
        nullptr};
    in_task([] {
        qoro_log_add_handler({record, name_a});
        // Added after the recorder and therefore called before it: the message is held up for 20
        // ticks before "a:stall" is recorded.
        qoro_log_add_handler(stalling);
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { qoro_log_puts("from the interrupt"); }, nullptr);
        create_task("writer", 4, [] {
            qoro_log_print_format(QoroLogLevelError, "T", "stall");
            park();
        });
        vTaskDelay(5);  // "writer" now sits in its line
        // About 5 ticks into the 20-tick stall the writer owns the log mutex, so the handler's
        // output is dropped, not postponed.
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        vTaskDelay(50);  // the line is done
        // By now the mutex is free and the same handler gets through, which is why its text
        // appears exactly once, after the line end.
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        vTaskDelay(1);
    });
    run();
    EXPECT_THAT(pieces, ElementsAre(::testing::HasSubstr("[E][T]"), "a:stall", "a:\r\n",
                                    "a:from the interrupt"));
}
