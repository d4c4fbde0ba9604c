// Software timers: expiries in the timer task, restarts, stop, the waiting
// free and flush, and the fatal starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_thread.h"
#include "qoro/core/qoro_timer.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"
#include "timers.h"

using sim::testing::boot_threads;
using ::testing::ElementsAre;

namespace {

bool done = false;
std::vector<std::string> seen;
// Tick at which the body in "Caller" begins. Recorded times are relative to it, so they don't
// depend on how long the boot takes.
uint32_t start = 0;

void run() {
    // A crash also keeps `done` from being set. The assertion after this one covers a halt that
    // comes once the body has finished, and prints the log.
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
    ASSERT_FALSE(sim::Board::get().halted()) << sim::testing::log_text();
}

bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

std::string at(const std::string& what) {
    return what + " " + std::to_string(qoro_get_tick() - start);
}

// The expiry, with the task it ran in.
void record_expiry(void* context) {
    seen.push_back(at(std::string(static_cast<const char*>(context)) + " in " +
                      pcTaskGetName(xTaskGetCurrentTaskHandle())));
}

// Boots, then runs `body` in thread "Caller" of the given priority.
void in_caller(void (*body)(), QoroThreadPriority priority = QoroThreadPriorityNormal) {
    // The boot lambda and the thread's body capture nothing, so the function and its priority
    // reach them through statics.
    static void (*stored)() = nullptr;
    static QoroThreadPriority stored_priority;
    stored = body;
    stored_priority = priority;
    boot_threads([] {
        QoroThread* thread = qoro_thread_alloc_ex(
            "Caller", 2048,
            [](void*) -> int32_t {
                start = qoro_get_tick();
                stored();
                // Set only after the body has returned, so a body that crashes or blocks for good
                // never counts as done.
                done = true;
                return 0;
            },
            nullptr);
        qoro_thread_set_priority(thread, stored_priority);
        qoro_thread_start(thread);
    });
}

}  // namespace

// The 500 ticks of delay are five times the period, so a timer that wrongly repeated would add
// further entries.
TEST(SoftwareTimer, OnceFiresOnceInTheTimerTask) {
    in_caller([] {
        QoroTimer* timer =
            qoro_timer_alloc(record_expiry, QoroTimerTypeOnce, const_cast<char*>("once"));
        seen.push_back(qoro_timer_start(timer, 100) == QoroStatusOk ? "started" : "refused");
        qoro_delay_tick(500);
        qoro_timer_free(timer);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("started", "once in TimersSrv 100"));
}

// Without the restart the expiry would come at 100. The second start at 60 counts its full 100
// ticks anew, which gives 160 and no entry at 100.
TEST(SoftwareTimer, ARestartWhileRunningCountsFromTheSecondStart) {
    in_caller([] {
        QoroTimer* timer =
            qoro_timer_alloc(record_expiry, QoroTimerTypeOnce, const_cast<char*>("once"));
        qoro_timer_start(timer, 100);
        qoro_delay_tick(60);
        qoro_timer_start(timer, 100);
        qoro_delay_tick(500);
        qoro_timer_free(timer);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("once in TimersSrv 160"));
}

// Expiries fall at 50, 100 and 150, and the stop comes at 175, between two of them. The next would
// be due at 200, well inside the 300 ticks that follow, so its absence shows that the stop worked.
TEST(SoftwareTimer, PeriodicFiresEveryPeriodUntilStopped) {
    in_caller([] {
        QoroTimer* timer =
            qoro_timer_alloc(record_expiry, QoroTimerTypePeriodic, const_cast<char*>("tick"));
        qoro_timer_start(timer, 50);
        qoro_delay_tick(175);
        seen.push_back(qoro_timer_stop(timer) == QoroStatusOk ? at("stopped") : "refused");
        qoro_delay_tick(300);
        qoro_timer_free(timer);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("tick in TimersSrv 50", "tick in TimersSrv 100",
                                  "tick in TimersSrv 150", "stopped 175"));
}

// A caller above the timer task: without the flush, its free would return
// before the timer task even saw the delete, and a due expiry would still run.
TEST(SoftwareTimer, FreeReturnsOnlyAfterTheTimerTaskDeletedTheTimer) {
    static size_t heap_before;
    in_caller(
        [] {
            // Taken before the allocation and compared at the end, so a block that the free failed
            // to release shows up as "leak".
            heap_before = memmgr_get_free_heap();
            QoroTimer* timer =
                qoro_timer_alloc(record_expiry, QoroTimerTypePeriodic, const_cast<char*>("tick"));
            qoro_timer_start(timer, 10);
            qoro_delay_tick(25);
            // Queued just ahead of the delete. As "Caller" outranks the timer task, this function
            // can run only once the free blocks. Its entry before "free returned" therefore proves
            // that the free waited.
            xTimerPendFunctionCall(
                [](void*, uint32_t) { seen.push_back(at("timer task reached the free")); }, nullptr,
                0, portMAX_DELAY);
            qoro_timer_free(timer);
            seen.push_back(at("free returned"));
            // Ten periods of the deleted timer; an expiry in this time would appear in the list.
            qoro_delay_tick(100);
            seen.push_back(memmgr_get_free_heap() == heap_before ? "released" : "leak");
        },
        QoroThreadPriorityIsr);
    run();
    EXPECT_THAT(seen,
                ElementsAre("tick in TimersSrv 10", "tick in TimersSrv 20",
                            "timer task reached the free 25", "free returned 25", "released"));
}

TEST(SoftwareTimer, FlushWaitsForEveryCommandPostedBefore) {
    in_caller(
        [] {
            for (int i = 0; i < 3; ++i) {
                xTimerPendFunctionCall([](void*, uint32_t n) { seen.push_back(std::to_string(n)); },
                                       nullptr, static_cast<uint32_t>(i), portMAX_DELAY);
            }
            // Recorded before "0" because the timer task cannot run while the higher "Caller" is
            // busy. All three calls are thus still queued when the flush begins, and the flush has
            // to let them run in order.
            seen.push_back("posted");
            qoro_timer_flush();
            seen.push_back("flushed");
        },
        QoroThreadPriorityIsr);
    run();
    EXPECT_THAT(seen, ElementsAre("posted", "0", "1", "2", "flushed"));
}

// Misuse: each case ends in the crash routine with the given text.
struct TimerFatalCase {
    const char* name;
    // Runs in "Caller" and is expected to halt the board, directly or through the timer task.
    void (*body)();
    const char* crash;
};

// Found by GoogleTest through its name and argument types, so a failure shows the case's name and
// not the raw bytes of the struct.
void PrintTo(const TimerFatalCase& fatal, std::ostream* out) {
    *out << fatal.name;
}

class SoftwareTimerMisuse : public ::testing::TestWithParam<TimerFatalCase> {};

QoroTimer* any_timer() {
    return qoro_timer_alloc([](void*) {}, QoroTimerTypeOnce, nullptr);
}

// The name in brackets shows where a misuse is caught. A start with QoroWaitForever fails at once
// in "Caller", but one with 0 ticks is queued first and fails only when the timer task handles it.
// The interrupt case expects no task name.
const TimerFatalCase kSoftwareTimerMisuse[] = {
    {"StartWithForeverInTheCaller", [] { qoro_timer_start(any_timer(), QoroWaitForever); },
     "[Caller] qoro_check failed"},
    {"StartWithZeroInTheTimerTask",
     [] {
         qoro_timer_start(any_timer(), 0);
         // Gives the timer task time to handle the start; the crash is expected there and not in
         // this call.
         qoro_delay_tick(10);
     },
     "[TimersSrv] FreeRTOS Assert"},
    {"AllocWithoutACallback", [] { qoro_timer_alloc(nullptr, QoroTimerTypeOnce, nullptr); },
     "[Caller] qoro_check failed"},
    {"StartFromAnInterrupt",
     [] {
         // Static so that the handler, which captures nothing, can reach it. The timer is made
         // here in the thread because an allocation inside the interrupt would already fail its
         // own check.
         static QoroTimer* timer = any_timer();
         qoro_hal_interrupt_set_isr(
             QoroHalInterruptIdTimer0, [](void*) { qoro_timer_start(timer, 10); }, nullptr);
         NVIC_SetPendingIRQ(TIMER0_IRQn);
         qoro_delay_tick(10);
     },
     "qoro_check failed"},
    {"StopWithInterruptsMasked",
     [] {
         QoroTimer* timer = any_timer();
         // Masked only after the timer exists, so the check that fails is the one in the stop and
         // not the one in the allocation.
         __disable_irq();
         qoro_timer_stop(timer);
     },
     "[Caller] qoro_check failed"},
};

TEST_P(SoftwareTimerMisuse, IsFatal) {
    static void (*body)() = nullptr;
    // Kept in a static because in_caller takes a plain function pointer, which rules out a
    // capturing lambda.
    body = GetParam().body;
    in_caller([] { body(); });
    EXPECT_TRUE(halted_with(GetParam().crash)) << sim::testing::log_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftwareTimerMisuse, ::testing::ValuesIn(kSoftwareTimerMisuse),
                         [](const auto& info) { return std::string(info.param.name); });
