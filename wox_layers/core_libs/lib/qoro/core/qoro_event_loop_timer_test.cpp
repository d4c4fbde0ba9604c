// Event-loop timers: collapsing requests, order of equal expiries, periodic
// catch-up, restarts from the callback and the fatal misuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_threads;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Set by the loop thread as its last act, after the loop has been freed; run() polls it.
bool done = false;
std::vector<std::string> seen;
QoroEventLoop* loop = nullptr;
// Tick at which the loop was made. at() subtracts it, so the expected times do not depend on how
// long booting takes.
uint32_t start = 0;

// Gives the simulated board up to 10 seconds to finish, then reports a halt together with the log.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
    ASSERT_FALSE(sim::Board::get().halted()) << sim::testing::log_text();
}

bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

std::string at(const char* what) {
    return std::string(what) + " " + std::to_string(qoro_get_tick() - start);
}

// Boots, then in thread "Loop" makes `loop`, runs `setup`, runs the loop
// until stopped, and frees it.
void with_loop(void (*setup)()) {
    // Static because the thread body must convert to a plain function pointer and so cannot
    // capture `setup`.
    static void (*stored)() = nullptr;
    stored = setup;
    boot_threads([] {
        QoroThread* thread = qoro_thread_alloc_ex(
            "Loop", 4096,
            [](void*) -> int32_t {
                // Allocated inside the thread, which thereby becomes the owner that the timer
                // functions check for.
                loop = qoro_event_loop_alloc();
                start = qoro_get_tick();
                // The setup runs before the loop does, so the requests it makes are all still
                // queued when the loop first wakes.
                stored();
                qoro_event_loop_run(loop);
                qoro_event_loop_free(loop);
                // Follows the free, so a check that fails while freeing the loop shows as a halt
                // and not as a finished test.
                done = true;
                return 0;
            },
            nullptr);
        qoro_thread_start(thread);
    });
}

// A Once timer that stops the loop at `ticks` and frees itself.
void stop_at(uint32_t ticks) {
    static QoroEventLoopTimer* stopper;
    stopper = qoro_event_loop_timer_alloc(
        loop,
        [](void*) {
            seen.push_back(at("stop"));
            // Only queues the request, so the timer stays valid while its own callback is running.
            qoro_event_loop_timer_free(stopper);
            qoro_event_loop_stop(loop);
        },
        QoroEventLoopTimerTypeOnce, nullptr);
    qoro_event_loop_timer_start(stopper, ticks);
}

void record_expiry(void* context) {
    seen.push_back(at(static_cast<const char*>(context)));
}

// The name travels as the callback context; record_expiry only reads it, which is why casting away
// const is harmless.
QoroEventLoopTimer* once(const char* name) {
    return qoro_event_loop_timer_alloc(loop, record_expiry, QoroEventLoopTimerTypeOnce,
                                       const_cast<char*>(name));
}

}  // namespace

// A table of request sequences made before the loop first wakes.
struct RequestCase {
    // Also becomes the name of the generated test.
    const char* name;
    void (*requests)(QoroEventLoopTimer* timer);
    std::vector<std::string> expected;
};

void PrintTo(const RequestCase& request, std::ostream* out) {
    *out << request.name;
}

class LoopTimerRequests : public ::testing::TestWithParam<RequestCase> {};

// `timer` and `requests` are static so that the setup, a lambda without captures, can reach them.
TEST_P(LoopTimerRequests, CollapseIntoTheLatest) {
    static void (*requests)(QoroEventLoopTimer*) = nullptr;
    static QoroEventLoopTimer* timer = nullptr;
    requests = GetParam().requests;
    with_loop([] {
        timer = once("timer");
        requests(timer);
        // Nothing has been applied yet, so every case expects "not running" here, even those whose
        // timer expires later.
        seen.push_back(qoro_event_loop_timer_is_running(timer) ? "running" : "not running");
        // Well past the longest interval in the table, 100, so an expiry that should not happen
        // would be recorded before the stop.
        stop_at(300);
    });
    run();
    EXPECT_THAT(seen, ElementsAreArray(GetParam().expected));
}

const RequestCase kRequestCases[] = {
    {"StartThenStopNeverRuns",
     [](QoroEventLoopTimer* timer) {
         qoro_event_loop_timer_start(timer, 100);
         // The stop takes the place of the queued start, so the loop finds a timer that was never
         // active and only clears the request.
         qoro_event_loop_timer_stop(timer);
     },
     {"not running", "stop 300"}},
    {"StartThenStartAppliesTheSecondOnce",
     [](QoroEventLoopTimer* timer) {
         qoro_event_loop_timer_start(timer, 100);
         // Overwrites `next_interval` and leaves a single queue entry: one expiry at 50 and none
         // at 100.
         qoro_event_loop_timer_start(timer, 50);
     },
     {"not running", "timer 50", "stop 300"}},
    {"StopThenStartRuns",
     [](QoroEventLoopTimer* timer) {
         qoro_event_loop_timer_stop(timer);
         // The order matters: the start is the later request, so it is the one applied.
         qoro_event_loop_timer_start(timer, 30);
     },
     {"not running", "timer 30", "stop 300"}},
    {"FreeAfterStartNeverRuns",
     [](QoroEventLoopTimer* timer) {
         qoro_event_loop_timer_start(timer, 10);
         // The free replaces the start, and the timer is released without ever entering the active
         // list.
         qoro_event_loop_timer_free(timer);
     },
     {"not running", "stop 300"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LoopTimerRequests, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both expire at 40; the call pended by the first stops the second in the
// pass that would run it, before the stop request is applied.
TEST(LoopTimerRequests, AStopMadeInThePassOfTheExpiryWins) {
    static QoroEventLoopTimer* second;
    with_loop([] {
        QoroEventLoopTimer* first = qoro_event_loop_timer_alloc(
            loop,
            [](void* context) {
                record_expiry(context);
                qoro_event_loop_pend_callback(
                    loop, [](void*) { qoro_event_loop_timer_stop(second); }, nullptr);
            },
            QoroEventLoopTimerTypeOnce, const_cast<char*>("first"));
        // Started after `first` with the same interval, so it stands behind it in the active list
        // and is still waiting when the pended call runs.
        second = once("second");
        qoro_event_loop_timer_start(first, 40);
        qoro_event_loop_timer_start(second, 40);
        stop_at(100);
    });
    run();
    // No "second 40": the expiry step sees the queued stop and returns without running the
    // callback.
    EXPECT_THAT(seen, ElementsAre("first 40", "stop 100"));
}

// Each pass handles one expired timer: the call each callback pends runs in
// the pass between two expiries.
TEST(LoopTimerOrder, EqualIntervalsExpireInStartOrderOnConsecutivePasses) {
    with_loop([] {
        for (const char* name : {"first", "second", "third"}) {
            QoroEventLoopTimer* timer = qoro_event_loop_timer_alloc(
                loop,
                [](void* context) {
                    record_expiry(context);
                    qoro_event_loop_pend_callback(
                        loop, [](void*) { seen.push_back(at("pass")); }, nullptr);
                },
                QoroEventLoopTimerTypeOnce, const_cast<char*>(name));
            // The starts are applied in queue order, and each timer is inserted behind those with
            // equal time left, which gives first, second, third.
            qoro_event_loop_timer_start(timer, 40);
        }
        stop_at(100);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("first 40", "pass 40", "second 40", "pass 40", "third 40",
                                  "pass 40", "stop 100"));
}

TEST(LoopTimerOrder, ShorterTimersStartedLaterStillExpireFirst) {
    with_loop([] {
        // Started longest first, so the expected order can only come from sorting: 20 is inserted
        // before 60, then 40 between the two.
        qoro_event_loop_timer_start(once("long"), 60);
        qoro_event_loop_timer_start(once("short"), 20);
        qoro_event_loop_timer_start(once("middle"), 40);
        stop_at(100);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("short 20", "middle 40", "long 60", "stop 100"));
}

// The loop is held up for 250 ticks: one call, and the period stays on its grid.
TEST(LoopTimerPeriodic, MissedPeriodsAreSkippedNotReplayed) {
    static QoroEventLoopTimer* periodic;
    with_loop([] {
        periodic = qoro_event_loop_timer_alloc(
            loop,
            [](void* context) {
                record_expiry(context);
                // Only the periodic timer has recorded anything by now, so the size counts its
                // calls.
                if (seen.size() == 3) {
                    qoro_event_loop_timer_free(periodic);
                }
            },
            QoroEventLoopTimerTypePeriodic, const_cast<char*>("periodic"));
        qoro_event_loop_timer_start(periodic, 100);
        QoroEventLoopTimer* blocker = qoro_event_loop_timer_alloc(
            loop, [](void*) { qoro_delay_tick(249); }, QoroEventLoopTimerTypeOnce, nullptr);
        qoro_event_loop_timer_start(blocker, 1);
        // Later than 500, where a fourth expiry would fall if the free at 400 had not taken
        // effect.
        stop_at(550);
    });
    run();
    // At 250 the start of the period moves from 0 to 200, so the next calls come at 300 and 400
    // and not at 350 and 450. The boundaries at 100 and 200 give one call together.
    EXPECT_THAT(seen, ElementsAre("periodic 250", "periodic 300", "periodic 400", "stop 550"));
}

TEST(LoopTimerOnce, ExpiresOnceAndMayBeRestartedFromItsCallback) {
    static QoroEventLoopTimer* timer;
    static int calls;
    with_loop([] {
        timer = qoro_event_loop_timer_alloc(
            loop,
            [](void*) {
                // A Once timer is marked inactive before its callback runs, so both calls record
                // "inactive".
                seen.push_back(at(qoro_event_loop_timer_is_running(timer) ? "active" : "inactive"));
                if (++calls == 1) {
                    // Requested at tick 20, so the second expiry comes at 20 + 30 = 50. The count
                    // keeps the second call from starting it again.
                    qoro_event_loop_timer_start(timer, 30);
                }
            },
            QoroEventLoopTimerTypeOnce, nullptr);
        qoro_event_loop_timer_start(timer, 20);
        stop_at(200);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("inactive 20", "inactive 50", "stop 200"));
}

// Misuse: each case ends in the crash routine of thread "Loop".
struct TimerFatalCase {
    const char* name;
    void (*body)();
    // Text expected from the crash; it starts with the name of the thread in which the check
    // failed.
    const char* crash;
};

void PrintTo(const TimerFatalCase& fatal, std::ostream* out) {
    *out << fatal.name;
}

class LoopTimerMisuse : public ::testing::TestWithParam<TimerFatalCase> {};

const TimerFatalCase kTimerMisuse[] = {
    {"RequestAfterAPendingFree",
     [] {
         QoroEventLoopTimer* timer = once("timer");
         qoro_event_loop_timer_free(timer);
         // Passes the owner check and then fails in make_request, because the pending request is a
         // free.
         qoro_event_loop_timer_start(timer, 10);
     },
     "[Loop] qoro_check failed"},
    {"FreeingTheLoopWithAnActiveTimer",
     [] {
         // With 1000 ticks to go, it is still active when the loop stops at 10; the failure comes
         // from freeing the loop.
         qoro_event_loop_timer_start(once("timer"), 1000);
         stop_at(10);
     },
     "[Loop] qoro_check failed"},
    {"StartFromAnotherThread",
     [] {
         // Made in thread "Loop", which owns it. Static so that the body of the other thread can
         // use it without a capture.
         static QoroEventLoopTimer* timer = once("timer");
         qoro_thread_start(qoro_thread_alloc_ex(
             "Other", 2048,
             [](void*) -> int32_t {
                 qoro_event_loop_timer_start(timer, 10);
                 return 0;
             },
             nullptr));
     },
     "[Other] qoro_check failed"},
    {"AllocWithAnUnknownType",
     [] {
         // 2 is one past Periodic, the smallest value that the range check refuses.
         qoro_event_loop_timer_alloc(loop, record_expiry, static_cast<QoroEventLoopTimerType>(2),
                                     nullptr);
     },
     "[Loop] qoro_check failed"},
    {"AllocWithoutACallback",
     [] { qoro_event_loop_timer_alloc(loop, nullptr, QoroEventLoopTimerTypeOnce, nullptr); },
     "[Loop] qoro_check failed"},
};

TEST_P(LoopTimerMisuse, IsFatal) {
    static void (*body)() = nullptr;
    body = GetParam().body;
    with_loop([] { body(); });
    // run() would not fit here: `done` is set only after the loop has been freed, which none of
    // these cases gets past.
    EXPECT_TRUE(halted_with(GetParam().crash)) << sim::testing::log_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopTimerMisuse, ::testing::ValuesIn(kTimerMisuse),
                         [](const auto& info) { return std::string(info.param.name); });
