// Threads: life cycle, application ids, stacks, flags and standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "task.h"
#include "timers.h"

using sim::testing::boot_threads;
using ::testing::ElementsAre;

namespace {

// Set by a test body as its last step and polled by run(). Nothing in these tests sets it back to
// false or empties `seen`, so each test relies on starting with fresh globals: a leftover true
// would end run() before the body had done its work.
bool done = false;
std::vector<std::string> seen;

// Advances the simulated board until `done`, and fails once `within` of simulated time has passed.
// A failed ASSERT here only leaves this helper, so the caller's own expectations still run and
// show how far the body came.
void run(sim::Time within = 10 * sim::kSecond) {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, within));
}

bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

std::string current_name() {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    return task != nullptr ? pcTaskGetName(task) : "?";
}

const char* state_name(QoroThreadState state) {
    // Indexed by the enum's value, so the order must stay that of QoroThreadState, from Stopped at
    // 0 to Running at 3.
    static const char* const names[] = {"Stopped", "Stopping", "Starting", "Running"};
    return names[state];
}

// Starts a thread running `body` and returns it; the body's result is 0.
QoroThread* start_thread(const char* name, int32_t (*body)(void*), void* context = nullptr,
                         uint32_t stack = 2048) {
    QoroThread* thread = qoro_thread_alloc_ex(name, stack, body, context);
    qoro_thread_start(thread);
    return thread;
}

}  // namespace

// The callback notes which task each state change is reported from. Starting comes from the thread
// that calls start, Running and Stopping from the new thread itself, and Stopped from "Init". That
// last step is on another task's stack, which is why the callback can free the thread there. The
// lambdas capture nothing, so shared values are static.
TEST(ThreadLifeCycle, EachStateCallbackRunsInItsThreadAndAFreeOnStoppedLeavesNothing) {
    static size_t free_before = 0;
    static size_t free_after = 0;
    boot_threads([] {
        // Taken before the allocation, so the balance covers the thread object, its stack and
        // whatever the start adds.
        free_before = memmgr_get_free_heap();
        QoroThread* thread = qoro_thread_alloc_ex("hook", 1024, [](void*) -> int32_t { return 7; },
                                                  nullptr);
        qoro_thread_set_state_callback(thread, [](QoroThread* t, QoroThreadState state, void*) {
            seen.push_back(std::string(state_name(state)) + " in " + current_name());
            if (state == QoroThreadStateStopped) {
                qoro_thread_free(t);
                // Read straight after the free and still inside the callback: memory given back at
                // some later moment would show up as a difference.
                free_after = memmgr_get_free_heap();
                done = true;
            }
        });
        qoro_thread_start(thread);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("Starting in test", "Running in hook", "Stopping in hook",
                                  "Stopped in Init"));
    EXPECT_EQ(free_after, free_before);
}

TEST(ThreadLifeCycle, JoiningAThreadThatNeverStartedReturnsAtOnce) {
    // Starts at a value the test does not expect, so a body that never stored a result cannot pass
    // as a wait of 0 ticks.
    static uint32_t waited = 99;
    boot_threads([] {
        QoroThread* idle = qoro_thread_alloc_ex("never", 512, [](void*) -> int32_t { return 0; },
                                                nullptr);
        const uint32_t start = xTaskGetTickCount();
        qoro_thread_join(idle);
        waited = xTaskGetTickCount() - start;
        done = true;
    });
    run();
    EXPECT_EQ(waited, 0u);
}

TEST(ThreadLifeCycle, AJoinedThreadIsStoppedAndMayBeStartedAgain) {
    static int runs = 0;
    boot_threads([] {
        QoroThread* thread =
            start_thread("twice", [](void*) -> int32_t { return ++runs; });
        // The join makes sure the first run has ended before the same object is started again. The
        // counter goes to 1 in the first run and to 2 in the second.
        qoro_thread_join(thread);
        qoro_thread_start(thread);
        qoro_thread_join(thread);
        qoro_thread_free(thread);
        done = true;
    });
    run();
    EXPECT_EQ(runs, 2);
}

// The body never sets `done`, since the expected end is a halt. The name in brackets is that of
// the failing thread, so "[Srv]" shows that the crash is raised in the service thread and not in
// "test", which started it.
TEST(ThreadLifeCycle, AServiceThreadThatReturnsCrashes) {
    boot_threads([] {
        qoro_thread_start(qoro_thread_alloc_service("Srv", 1024, [](void*) -> int32_t { return 0; },
                                                    nullptr));
    });
    EXPECT_TRUE(halted_with("[Srv] Service threads MUST NOT return"));
}

// Five lookups are recorded in a fixed order: the boot thread, a child of a thread with its own
// id, a thread made in the timer task, the idle task, and an interrupt handler. The joins and
// delays between them keep that order.
TEST(ThreadAppId, FromTheCreatorOrDriverOrUnknownAndSystemOutsideThreads) {
    static StaticTimer_t timer_storage;
    boot_threads([] {
        // "test" was made by "Init", which was made before the start.
        seen.push_back(qoro_thread_get_appid(qoro_thread_get_current_id()));
        QoroThread* parent = qoro_thread_alloc_ex(
            "parent", 1024,
            [](void*) -> int32_t {
                // Allocated while "parent" is the running thread, so the child takes over "X"
                // without being given an id itself.
                QoroThread* child = qoro_thread_alloc();
                qoro_thread_set_callback(child, [](void*) -> int32_t {
                    seen.push_back(qoro_thread_get_appid(qoro_thread_get_current_id()));
                    return 0;
                });
                qoro_thread_set_stack_size(child, 512);
                qoro_thread_start(child);
                qoro_thread_join(child);
                return 0;
            },
            nullptr);
        // Must come before the start, so that the id is in place when the parent's body allocates
        // its child.
        qoro_thread_set_appid(parent, "X");
        qoro_thread_start(parent);
        qoro_thread_join(parent);
        // A thread made by the kernel's timer task, which is not a QoroThread.
        TimerHandle_t timer = xTimerCreateStatic(
            "t", 1, pdFALSE, nullptr,
            [](TimerHandle_t) {
                QoroThread* orphan = qoro_thread_alloc_ex(
                    "orphan", 512,
                    [](void*) -> int32_t {
                        seen.push_back(qoro_thread_get_appid(qoro_thread_get_current_id()));
                        return 0;
                    },
                    nullptr);
                qoro_thread_start(orphan);
            },
            &timer_storage);
        // The timer expires after 1 tick and its callback starts the orphan. The 10 ticks of delay
        // let both run, so "unknown" is recorded before the idle task's entry.
        xTimerStart(timer, 0);
        vTaskDelay(10);
        seen.push_back(qoro_thread_get_appid(xTaskGetIdleTaskHandle()));
        qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0, [](void*) {
            seen.push_back(qoro_thread_get_appid(qoro_thread_get_current_id()));
        }, nullptr);
        // Pended by software, so no timer hardware has to be set up. The following delay gives the
        // handler time to record its entry before `done` ends the run.
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        vTaskDelay(1);
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre("driver", "X", "unknown", "system", "system"));
}

TEST(ThreadStack, SizesThatAreMultiplesOf4AreAccepted) {
    static std::vector<uint32_t> sizes;
    boot_threads([] {
        QoroThread* thread = qoro_thread_alloc();
        for (size_t size : {512u, 4u, 2044u}) {
            qoro_thread_set_stack_size(thread, size);
            // Reached only if the call before it returned. A refused size would halt the board, so
            // the finished list is the proof that all three sizes passed.
            sizes.push_back(static_cast<uint32_t>(size));
        }
        qoro_thread_free(thread);
        done = true;
    });
    run();
    EXPECT_THAT(sizes, ElementsAre(512u, 4u, 2044u));
}

// 262,140 is 4 x 65,535, the last multiple of 4 below the refused 262,144. The crash text tells
// the two outcomes apart: "out of memory" means the size check was passed, "qoro_check failed"
// would mean it was not.
TEST(ThreadStack, TheLargestSizePassesTheCheckAndMeetsTheHeap) {
    // 262,140 bytes are accepted; this heap has 205,348, so the stack itself fails.
    boot_threads([] { qoro_thread_set_stack_size(qoro_thread_alloc(), 262140); });
    EXPECT_TRUE(halted_with("[test] out of memory"));
}

class ThreadStackRefused : public ::testing::TestWithParam<size_t> {};

TEST_P(ThreadStackRefused, IsAFatalCheck) {
    static size_t size = 0;
    // Copied to a static because the boot lambda captures nothing.
    size = GetParam();
    boot_threads([] { qoro_thread_set_stack_size(qoro_thread_alloc(), size); });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

// One value for each way to fail: 0 is empty, 262,144 is 4 x 65,536 and so one step above the
// largest accepted size, and 1,026 is 4 x 256 + 2 and so not a multiple of 4.
INSTANTIATE_TEST_SUITE_P(Sizes, ThreadStackRefused, ::testing::Values(0u, 262144u, 1026u));

TEST(ThreadMisuse, ChangingARunningThreadIsFatal) {
    boot_threads([] {
        QoroThread* thread = start_thread("busy", [](void*) -> int32_t {
            // Keeps the thread alive for 100 ticks, so the rename surely meets a thread that has
            // started and not yet ended. The check fails in the caller, hence "[test]".
            vTaskDelay(100);
            return 0;
        });
        qoro_thread_set_name(thread, "renamed");
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

// The task is made without a QoroThread behind it, so there is no thread whose output buffer could
// take the text. The crash names "plain", the task that made the call.
TEST(ThreadMisuse, StandardOutputFromATaskThatIsNotAThreadIsFatal) {
    boot_threads([] {
        sim::testing::create_task("plain", 20, [] { qoro_thread_stdout_write("x\n", 2); });
    });
    EXPECT_TRUE(halted_with("[plain] qoro_check failed"));
}

TEST(ThreadMisuse, SuspendingANullIdIsFatal) {
    boot_threads([] { qoro_thread_suspend(nullptr); });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

namespace {

// One element for each call of the sink, so the tests see where the output was cut and not just
// the joined text.
std::vector<std::string> sink_calls;

// Copies by length, as a chunk comes with a size and need not end in a zero byte.
void record_sink(const char* data, size_t size, void*) { sink_calls.emplace_back(data, size); }

}  // namespace

// A chunk that ends in a line feed skips the buffer, but what was buffered must go out first to
// keep the order. That is why "ab" and "c\n" arrive as two calls and not as "abc\n". A chunk with
// a line feed only in its middle goes through the buffer and is cut there.
TEST(ThreadStdout, ALineFeedAtTheEndSendsTheChunkWholeAfterWhatWasBuffered) {
    boot_threads([] {
        QoroThread* writer = start_thread("writer", [](void*) -> int32_t {
            // Called from inside the body because the callback is set for the calling thread.
            qoro_thread_set_stdout_callback(record_sink, nullptr);
            qoro_thread_stdout_write("ab", 2);
            qoro_thread_stdout_write("c\n", 2);    // "ab", then "c\n" whole
            qoro_thread_stdout_write("d\ne", 3);   // "d\n" at its line feed; "e" stays
            qoro_thread_stdout_write("x\ny\n", 4); // "e", then "x\ny\n" whole
            qoro_thread_stdout_write("tail", 4);   // sent when the thread ends
            return 0;
        });
        // "tail" is sent only while the thread ends, so the checks have to wait for the join and
        // not just for the last write.
        qoro_thread_join(writer);
        done = true;
    });
    run();
    EXPECT_THAT(sink_calls, ElementsAre("ab", "c\n", "d\n", "e", "x\ny\n", "tail"));
}

TEST(ThreadStdout, WithoutACallbackOutputReachesTheLogAndFlushSendsTheRest) {
    boot_threads([] {
        QoroThread* writer = start_thread("writer", [](void*) -> int32_t {
            qoro_thread_stdout_write("to the log\n", 11);
            qoro_thread_stdout_write("partial", 7);
            // Looks at the log before the flush: text without a line feed must still be in the
            // buffer here. The second look, after the flush, must find it.
            seen.push_back(sim::testing::log_contains("partial") ? "early" : "held");
            qoro_thread_stdout_flush();
            seen.push_back(sim::testing::log_contains("partial") ? "flushed" : "lost");
            // With a callback set, "own\n" goes to the sink. Setting null afterwards brings back
            // the log as the target, so "back\n" must be missing from the sink's calls.
            qoro_thread_set_stdout_callback(record_sink, nullptr);
            qoro_thread_stdout_write("own\n", 4);
            qoro_thread_set_stdout_callback(nullptr, nullptr);
            qoro_thread_stdout_write("back\n", 5);
            return 0;
        });
        qoro_thread_join(writer);
        done = true;
    });
    run();
    EXPECT_TRUE(sim::testing::log_contains("to the log\n"));
    EXPECT_THAT(seen, ElementsAre("held", "flushed"));
    EXPECT_THAT(sink_calls, ElementsAre("own\n"));
    EXPECT_TRUE(sim::testing::log_contains("back\n"));
}

TEST(ThreadStdin, ReadsComeFromTheThreadsCallbackOrNothing) {
    static std::vector<size_t> counts;
    boot_threads([] {
        QoroThread* reader = start_thread("reader", [](void*) -> int32_t {
            char buffer[8];
            // No callback is set yet, so the read returns 0 bytes although a timeout of 10 is
            // given.
            counts.push_back(qoro_thread_stdin_read(buffer, sizeof(buffer), 10));
            qoro_thread_set_stdin_callback(
                [](char* out, size_t size, QoroWait, void*) -> size_t {
                    out[0] = 'k';
                    return size > 0 ? 1 : 0;
                },
                nullptr);
            counts.push_back(qoro_thread_stdin_read(buffer, sizeof(buffer), 10));
            // Stores the byte itself next to the counts, which proves that the callback wrote into
            // the caller's buffer and not into a copy.
            counts.push_back(static_cast<size_t>(buffer[0]));
            return 0;
        });
        qoro_thread_join(reader);
        done = true;
    });
    run();
    EXPECT_THAT(counts, ElementsAre(0u, 1u, static_cast<size_t>('k')));
}

namespace {

QoroThreadId waiter_id = nullptr;
// Wide enough for flag words and tick counts alike. A finished waiter leaves exactly three
// entries: the result, the ticks waited and what was left in the flags.
std::vector<uint64_t> results;

// A waiter thread that records (result, ticks waited) of one wait, then a
// second, non-blocking look at the flags.
struct FlagWait {
    uint32_t flags;
    uint32_t options;
    QoroWait timeout;
};
FlagWait wait_spec;

int32_t waiter_body(void*) {
    const uint32_t start = xTaskGetTickCount();
    results.push_back(qoro_thread_flags_wait(wait_spec.flags, wait_spec.options, wait_spec.timeout));
    results.push_back(xTaskGetTickCount() - start);
    // A zero timeout and NoClear make this a pure look at bits 0 to 2. It shows what the first
    // wait left behind, and gives QoroFlagErrorResource when none of them is set.
    results.push_back(qoro_thread_flags_wait(0x7, QoroFlagWaitAny | QoroFlagNoClear, 0));
    done = true;
    return 0;
}

struct FlagSet {
    // Counted from the start of the plan, not from the entry before. Entries must be in rising
    // order, because the delay is an unsigned difference that would wrap if a tick were smaller
    // than the last one.
    uint32_t at_tick;
    uint32_t flags;
};
std::vector<FlagSet> sets;

// Starts the waiter, then plays the plan against it from the boot thread. The arguments are copied
// to globals because neither the boot lambda nor the waiter's body can capture them.
void run_flag_case(FlagWait spec, std::vector<FlagSet> plan, sim::Time within = 10 * sim::kSecond) {
    wait_spec = spec;
    sets = std::move(plan);
    boot_threads([] {
        QoroThread* waiter = qoro_thread_alloc_ex("waiter", 1024, waiter_body, nullptr);
        // Set before the start, so the waiter begins its wait and reacts to a set ahead of
        // ordinary threads. The ticks it records then match the plan's.
        qoro_thread_set_priority(waiter, QoroThreadPriorityHigh);
        qoro_thread_start(waiter);
        waiter_id = qoro_thread_get_id(waiter);
        uint32_t now = 0;
        for (const FlagSet& set : sets) {
            // Turns plan ticks into relative delays: for sets at 10 and 60 the delays are 10 and
            // then 50.
            vTaskDelay(set.at_tick - now);
            now = set.at_tick;
            qoro_thread_flags_set(waiter_id, set.flags);
        }
        sim::testing::park();
    });
    // The outcome is not checked here, because a case may expect a wait that never ends. Such a
    // case runs to the bound and judges by `results`.
    sim::Board::get().run_until([] { return done; }, within);
}

}  // namespace

// Bit 0x1 at tick 10 does not satisfy the wait, 0x2 at tick 60 does. The result is 0x3 after 60
// ticks, and as both bits were cleared the second look finds nothing.
TEST(ThreadFlags, WaitAllCollectsBitsArrivingApart) {
    run_flag_case({0x3, QoroFlagWaitAll, 100}, {{10, 0x1}, {60, 0x2}});
    EXPECT_THAT(results, ElementsAre(0x3, 60, QoroFlagErrorResource));
}

// Bit 0x1 arrives at tick 10 but 0x2 never does. The wait ends at 100 with a timeout, and the half
// that did arrive must still be there for a later wait.
TEST(ThreadFlags, AWaitAllThatTimesOutConsumesNothing) {
    run_flag_case({0x3, QoroFlagWaitAll, 100}, {{10, 0x1}});
    EXPECT_THAT(results, ElementsAre(QoroFlagErrorTimeout, 100, 0x1));
}

// The waiter is disturbed at 20 and 40 by a bit it did not ask for, and has to go on with the time
// that remains. Starting the full timeout again at each wake would end the wait at 140, not 100.
// The foreign bit 0x4 stays set.
TEST(ThreadFlags, UnrelatedBitsDoNotEndAWaitAnyEarly) {
    run_flag_case({0x3, QoroFlagWaitAny, 100}, {{20, 0x4}, {40, 0x4}});
    EXPECT_THAT(results, ElementsAre(QoroFlagErrorTimeout, 100, 0x4));
}

// A timeout of 0 makes the wait a poll, and an empty poll has an error of its own:
// QoroFlagErrorTimeout is only for waits that really let time pass.
TEST(ThreadFlags, NothingSetAndNoTimeoutIsAResourceError) {
    run_flag_case({0x1, QoroFlagWaitAny, 0}, {});
    EXPECT_THAT(results, ElementsAre(QoroFlagErrorResource, 0, QoroFlagErrorResource));
}

TEST(ThreadFlags, BitsAlreadySetEndTheWaitAtOnceAndNoClearKeepsThem) {
    static std::vector<uint32_t> values;
    boot_threads([] {
        qoro_thread_flags_set(qoro_thread_get_current_id(), 0x1);
        const uint32_t start = xTaskGetTickCount();
        // Returns 0x1 after 0 ticks and leaves the bit in place. The next wait, without NoClear,
        // therefore gets 0x1 again and clears it, so the last one finds nothing.
        values.push_back(qoro_thread_flags_wait(0x1, QoroFlagWaitAny | QoroFlagNoClear, 100));
        values.push_back(xTaskGetTickCount() - start);
        values.push_back(qoro_thread_flags_wait(0x1, QoroFlagWaitAny, 0));
        values.push_back(qoro_thread_flags_wait(0x1, QoroFlagWaitAny, 0));
        done = true;
    });
    run();
    EXPECT_THAT(values, ElementsAre(0x1u, 0u, 0x1u, QoroFlagErrorResource));
}

TEST(ThreadFlags, AForeverWaitStaysForeverAfterAnUnrelatedWake) {
    // Without care the remaining time after the first wake is finite:
    // 0xFFFFFFFF ticks less the elapsed ones, about 49.7 days.
    run_flag_case({0x1, QoroFlagWaitAny, QoroWaitForever}, {{10, 0x4}},
                  60ull * 24 * 3600 * sim::kSecond);
    // The 60 simulated days outlast the 49.7 by more than 10, so a wait that had turned finite
    // would have recorded its result by now.
    EXPECT_TRUE(results.empty());
    // Rules out a crash as the reason for the empty list.
    EXPECT_FALSE(sim::Board::get().halted());
}

// Bit 31 marks error results, so it can't serve as a flag. A mask holding it is refused as a
// whole: 0x80000001 fails although bit 0 is valid. The set of 0x6 returns just 0x6, which shows
// that the refused calls before it left no bits behind.
TEST(ThreadFlags, ANullIdOrBit31IsAParameterError) {
    static std::vector<uint32_t> values;
    boot_threads([] {
        values.push_back(qoro_thread_flags_set(nullptr, 0x1));
        values.push_back(qoro_thread_flags_set(qoro_thread_get_current_id(), 0x80000000u));
        values.push_back(qoro_thread_flags_set(qoro_thread_get_current_id(), 0x6));
        values.push_back(qoro_thread_flags_wait(0x80000001u, QoroFlagWaitAny, 0));
        done = true;
    });
    run();
    EXPECT_THAT(values, ElementsAre(QoroFlagErrorParameter, QoroFlagErrorParameter, 0x6u,
                                    QoroFlagErrorParameter));
}

TEST(ThreadFlags, SetFromAnInterruptWakesTheThread) {
    static QoroThreadId target = nullptr;
    boot_threads([] {
        // Fetched in the thread, because inside the handler the current id is not that of the
        // waiting thread.
        target = qoro_thread_get_current_id();
        qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0,
                                   [](void*) { qoro_thread_flags_set(target, 0x10); }, nullptr);
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        results.push_back(qoro_thread_flags_wait(0x10, QoroFlagWaitAny, 50));
        done = true;
    });
    run();
    EXPECT_THAT(results, ElementsAre(0x10));
}

// An interrupt sets thread flags at every point of a wait: at each kernel call
// and register access the wait makes, and once after it returned. Every bit
// set once must end up either in the wait's result (and out of the slot) or
// still in the slot, never in both and never in neither.
namespace {

// The first group of fields is the wait under test, the second says which bits are raised and
// when. The name serves both as the test's suffix and as its printed form.
struct EveryPointCase {
    const char* name;
    uint32_t flags;
    uint32_t options;
    QoroWait timeout;
    uint32_t preset;       // in the slot when the wait starts
    uint32_t wake_bits;    // set by a first interrupt while the wait blocks
    sim::Time wake_after;  // from the wait's start; the walk begins here
    uint32_t walk_bits;    // set by the interrupt that walks the points
};

std::ostream& operator<<(std::ostream& out, const EveryPointCase& c) { return out << c.name; }

// Shared by the walking thread, the board events and the interrupt handler.
struct EveryPointRun {
    QoroThreadId target = nullptr;
    uint32_t isr_bits = 0;  // what the next interrupt sets
    bool walk_fired = false;
    sim::Time walk_point = 0;  // board time of the point that took the walk's interrupt
    std::vector<std::string> faults;
    size_t points = 0;
};

EveryPointRun every_point;

// Bits raised while the handler runs pend it again and wait for that run.
void set_bits_from_isr(void*) {
    const uint32_t bits = every_point.isr_bits;
    // Emptied before the set, so a later run of the handler cannot deliver the same bits twice.
    every_point.isr_bits = 0;
    qoro_thread_flags_set(every_point.target, bits);
}

// A board event pends the interrupt; it runs at the preemption point that
// takes it, so its time is that point's.
void raise_at(sim::Time when, uint32_t bits, bool walk) {
    sim::clock().schedule_at(when, [bits, walk] {
        // Added with OR because the wake and the walk may fall due together. One run of the
        // handler then delivers both.
        every_point.isr_bits |= bits;
        if (walk) {
            every_point.walk_fired = true;
            every_point.walk_point = sim::clock().now();
        }
        sim::cpu::pulse_irq(TIMER0_IRQn);
    });
}

// Reads and clears the calling task's notification value at index 1, where the thread flags are
// kept. The return value is what was there before the clear.
uint32_t take_slot() { return ulTaskNotifyValueClearIndexed(nullptr, 1, 0xFFFFFFFFu); }

// Takes preset 0x1, walk 0x2 and mask 0x3 as follows: result 0x1 with 0x2 left is right, result
// 0x1 with nothing left has lost 0x2, and result 0x3 with 0x2 left has delivered 0x2 twice.
void check_each_bit_once(const EveryPointCase& c, sim::Time offset, uint32_t result,
                         uint32_t left) {
    const bool ok = (result & 0x80000000u) == 0;
    const bool clears = (c.options & QoroFlagNoClear) == 0;
    const uint32_t set_once = (c.preset | c.wake_bits | c.walk_bits) & c.flags;
    // Runs through all 32 bits and ends when the shift pushes the last one out and leaves 0.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((set_once & bit) == 0) {
            continue;
        }
        // An error result has taken nothing, whatever bits its code contains. With NoClear a
        // reported bit is not taken either, as it must still be in the slot.
        const bool taken = ok && clears && (result & bit) != 0;
        const bool kept = (left & bit) != 0;
        // Both true means the bit was delivered twice, both false that it was lost.
        if (taken == kept) {
            every_point.faults.push_back("bit " + std::to_string(bit) + " at +" +
                                         std::to_string(offset) + " ps: result " +
                                         std::to_string(result) + ", left " +
                                         std::to_string(left));
        }
    }
}

// Repeats the same wait, each round with the walk's interrupt one preemption point later, until
// that interrupt lands after the wait has returned. The points are found by the walk itself, so it
// adapts when the wait makes more or fewer kernel calls.
void walk_every_point(const EveryPointCase& c) {
    every_point.target = qoro_thread_get_current_id();
    qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0, set_bits_from_isr, nullptr);
    sim::Time offset = c.wake_after;
    // The walk ends past the wait's end; the bound only stops a runaway walk.
    for (int guard = 0; guard < 10000; ++guard) {
        take_slot();
        // The value and the pending state are separate. A pending state left over from the last
        // round would end the next blocking wait at once.
        xTaskNotifyStateClearIndexed(nullptr, 1);
        if (c.preset != 0) {
            qoro_thread_flags_set(every_point.target, c.preset);
        }
        every_point.walk_fired = false;
        // Each round starts at the same phase of the tick, so its points fall
        // at the same offsets as the round before.
        qoro_delay_tick(1);
        const sim::Time start = sim::clock().now();
        if (c.wake_bits != 0) {
            // The wake stays at the same offset in each round; only the walk's interrupt moves.
            raise_at(start + c.wake_after, c.wake_bits, false);
        }
        raise_at(start + offset, c.walk_bits, true);
        const uint32_t result = qoro_thread_flags_wait(c.flags, c.options, c.timeout);
        const sim::Time end = sim::clock().now();
        // The interrupt may be due after the wait has returned. It has to fire before the slot is
        // read, or its bits would be missed here and leak into the next round.
        while (!every_point.walk_fired) {
            qoro_delay_tick(1);
        }
        check_each_bit_once(c, offset, result, take_slot());
        ++every_point.points;
        // This point was behind the wait's end, so all earlier ones have been visited. The test
        // comes after the check so that this last point is judged as well.
        if (every_point.walk_point > end) {
            return;
        }
        // One picosecond past the point just taken. If an interrupt was taken 300 ps after the
        // start, the next is raised at 301 and so runs at the following point.
        offset = every_point.walk_point - start + 1;
    }
    // Reached only when the bound is used up, so a walk that never ends is reported as a fault and
    // not as a pass.
    every_point.faults.push_back("the walk did not reach the end of the wait");
}

class ThreadFlagsEveryPoint : public ::testing::TestWithParam<EveryPointCase> {};

}  // namespace

TEST_P(ThreadFlagsEveryPoint, LosesNoBitSetByAnInterrupt) {
    static EveryPointCase c;
    c = GetParam();
    boot_threads([] {
        walk_every_point(c);
        done = true;
    });
    // Each point costs a round of at least one tick, so the walk gets more time than the default.
    run(60 * sim::kSecond);
    EXPECT_THAT(every_point.faults, ::testing::IsEmpty());
    // The walk met the wait's own calls, not only the point after it.
    EXPECT_GE(every_point.points, 3u);
}

// The first four cases poll with timeout 0, so their walk starts at offset 0. In the All case 0x1
// alone is not enough: the poll must take both bits or neither. The last case blocks for up to 10
// ticks, is woken by 0x1 after 2 ms, and is walked from that moment on.
INSTANTIATE_TEST_SUITE_P(
    Waits, ThreadFlagsEveryPoint,
    ::testing::Values(
        EveryPointCase{"AnyPollOneBitPresent", 0x3, QoroFlagWaitAny, 0, 0x1, 0, 0, 0x2},
        EveryPointCase{"AnyPollNothingPresent", 0x1, QoroFlagWaitAny, 0, 0, 0, 0, 0x1},
        EveryPointCase{"AllPollHalfPresent", 0x3, QoroFlagWaitAll, 0, 0x1, 0, 0, 0x2},
        EveryPointCase{"AnyPollNoClear", 0x3, QoroFlagWaitAny | QoroFlagNoClear, 0, 0x1, 0, 0,
                       0x2},
        EveryPointCase{"AnyWokenWhileBlocked", 0x3, QoroFlagWaitAny, 10, 0, 0x1,
                       2 * sim::kMillisecond, 0x2}),
    [](const ::testing::TestParamInfo<EveryPointCase>& info) { return info.param.name; });
