// The launcher on tables of its own: log lines, order, names, ids, stacks
// and hook threads that end and are freed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "svc_startup.h"
#include "task.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

bool done = false;
// One entry per service or hook, in the order in which their threads first ran.
std::vector<std::string> seen;

// Advances the simulated board until a test's thread sets done, and fails after ten simulated
// seconds.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

// Stack size as the kernel records it for the running task.
uint32_t own_stack_size() {
    // Not on the caller's stack: 32 records overflow a 1024-byte service stack.
    static TaskStatus_t status[32];
    // The kernel fills nothing and returns 0 when more tasks exist than the array holds; the
    // function then reports a size of 0.
    const UBaseType_t count = uxTaskGetSystemState(status, 32, nullptr);
    for (UBaseType_t i = 0; i < count; ++i) {
        if (status[i].xHandle == xTaskGetCurrentTaskHandle()) {
            // pxEndOfStack is the highest stack word, rounded down to 8 bytes. For 1024 bytes the
            // last word is at offset 1020, rounded to 1016, and adding the word's own 4 bytes
            // gives 1020.
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status[i].pxEndOfStack) -
                                         reinterpret_cast<uintptr_t>(status[i].pxStackBase) + 4);
        }
    }
    return 0;
}

int32_t service_body(void*) {
    seen.push_back(std::string(pcTaskGetName(nullptr)) + " " +
                   qoro_thread_get_appid(qoro_thread_get_current_id()) + " " +
                   std::to_string(own_stack_size()));
    // A service must not return, so it sleeps for good after its one record.
    for (;;) {
        qoro_delay_tick(1000);
    }
}

const OndrelInternalApplication services[] = {
    {service_body, "SvcA", "a", 1024},
    {service_body, "SvcB", "b", 2048},
};

int hooks_running = 0;
bool release_hooks = false;

// Holds its thread alive until released, so that the test can see all three hook threads at the
// same time.
void hook() {
    ++hooks_running;
    seen.push_back(std::string("hook in ") + pcTaskGetName(nullptr));
    while (!release_hooks) {
        qoro_delay_tick(1);
    }
}

const OndrelInternalOnStartHook hooks[] = {{hook, 512}, {hook, 1024}, {hook, 768}};

int count_tasks_named(const char* name) {
    static TaskStatus_t status[32];
    const UBaseType_t count = uxTaskGetSystemState(status, 32, nullptr);
    int found = 0;
    for (UBaseType_t i = 0; i < count; ++i) {
        found += std::string(status[i].pcTaskName) == name ? 1 : 0;
    }
    return found;
}

}  // namespace

TEST(Launcher, StartsEveryServiceBeforeTheHooksAndLogsTheCounts) {
    // Static, because the lambda below captures nothing and still has to hand its measurements to
    // the checks after run().
    static size_t free_before_hooks = 0;
    static size_t free_after_hooks = 0;
    static int hook_threads_at_once = 0;
    sim::testing::boot_threads([] {
        qoro_log_set_level(QoroLogLevelDebug);
        svc_startup_run_services(services, 2);
        // Measured after the services have taken their memory, so only the hook threads can make a
        // difference to the later figure.
        free_before_hooks = memmgr_get_free_heap();
        svc_startup_run_hooks(hooks, 3);
        // Each hook counts itself on entry; waiting for three proves that none had to finish
        // before the next was started.
        while (hooks_running < 3) {
            qoro_delay_tick(1);
        }
        hook_threads_at_once = count_tasks_named("Hook thread");
        release_hooks = true;
        qoro_delay_tick(100);  // the hooks end and "Init" reaps them
        free_after_hooks = memmgr_get_free_heap();
        done = true;
    });
    run();
    const std::string& log = sim::testing::log_text();
    const size_t services_line = log.find("[I][SvcStartup] \x1b[0mStarting 2 services");
    const size_t first = log.find("[D][SvcStartup] \x1b[0mStarting service SvcA");
    const size_t second = log.find("[D][SvcStartup] \x1b[0mStarting service SvcB");
    const size_t hooks_line = log.find("[I][SvcStartup] \x1b[0mRunning 3 startup hooks");
    ASSERT_NE(services_line, std::string::npos);
    EXPECT_LT(services_line, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, hooks_line);
    // The sizes are those of own_stack_size: 1024 reads as 1020 and 2048 as 2044. Both services
    // come before the first hook.
    EXPECT_THAT(seen, ElementsAre("SvcA a 1020", "SvcB b 2044", "hook in Hook thread",
                                  "hook in Hook thread", "hook in Hook thread"));
    EXPECT_EQ(hook_threads_at_once, 3);
    EXPECT_EQ(count_tasks_named("Hook thread"), 0);
    // An equal heap shows that thread objects and stacks of the hooks were all given back.
    EXPECT_EQ(free_after_hooks, free_before_hooks);
}

TEST(Launcher, EmptyTablesStartNothingAndStillLogTheirCounts) {
    sim::testing::boot_threads([] {
        // With a count of zero the table pointer is not touched, so null is accepted.
        svc_startup_run_services(nullptr, 0);
        svc_startup_run_hooks(nullptr, 0);
        done = true;
    });
    run();
    EXPECT_THAT(sim::testing::log_text(), HasSubstr("Starting 0 services"));
    EXPECT_THAT(sim::testing::log_text(), HasSubstr("Running 0 startup hooks"));
}
