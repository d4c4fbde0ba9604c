// The CMSIS-RTOS2 interface on the core runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "cmsis_probes.h"
#include "qoro/core/memmgr.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_debug.h"

using ::testing::ElementsAre;

namespace {

// The board's threads write these and the test reads them after the run. Neither is reset between
// tests, so the expected lists hold only if each test starts in a fresh process.
bool done = false;
std::vector<int64_t> seen;

void run() {
    // A failed assertion leaves only this function; the caller's expectations are still checked.
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

// Stack size as the kernel records it for a task.
int64_t stack_of(osThreadId_t id) {
    // The kernel fills in nothing and returns 0 if there are more tasks than entries, which would
    // give -1 below.
    TaskStatus_t status[32];
    const UBaseType_t count = uxTaskGetSystemState(status, 32, nullptr);
    for (UBaseType_t i = 0; i < count; ++i) {
        if (status[i].xHandle == static_cast<TaskHandle_t>(id)) {
            // The recorded end is the address of the last word, so its 4 bytes are added: an end
            // 1016 bytes above the base gives 1020.
            return reinterpret_cast<uintptr_t>(status[i].pxEndOfStack) -
                   reinterpret_cast<uintptr_t>(status[i].pxStackBase) + 4;
        }
    }
    return -1;
}

void park_forever(void*) {
    for (;;) {
        osDelay(1000);
    }
}

}  // namespace

// Creates threads with a full attribute, with none, and with one whose fields ask for defaults.
// The expected list follows the order of the pushes: 27 is the kernel's own number for realtime1,
// and 11 with 1020 is the default pair, which appears twice.
TEST(CmsisThreads, PrioritiesPassThroughAndDefaultsFillAMissingAttribute) {
    sim::testing::boot_threads([] {
        osThreadAttr_t attr = {};
        attr.name = "rt1";
        attr.stack_size = 2048;
        attr.priority = osPriorityRealtime1;
        osThreadId_t realtime = probe_thread_new(park_forever, nullptr, &attr);
        seen.push_back(uxTaskPriorityGet(static_cast<TaskHandle_t>(realtime)));
        seen.push_back(probe_thread_get_priority(realtime));
        // A null id gives osPriorityNone, not the priority of the calling thread.
        seen.push_back(probe_thread_get_priority(nullptr));
        osThreadId_t plain = probe_thread_new(park_forever, nullptr, nullptr);
        seen.push_back(probe_thread_get_priority(plain));
        seen.push_back(stack_of(plain));
        // A stack size of 0 and osPriorityNone count as missing even when the attribute is there.
        attr.stack_size = 0;
        attr.priority = osPriorityNone;
        osThreadId_t defaulted = probe_thread_new(park_forever, nullptr, &attr);
        seen.push_back(probe_thread_get_priority(defaulted));
        seen.push_back(stack_of(defaulted));
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(27, osPriorityRealtime1, osPriorityNone, 11, 1020, 11, 1020));
}

TEST(CmsisThreads, FlagsSetThroughTheIdOfACoreThreadReachIt) {
    static osThreadId_t me;
    sim::testing::boot_threads([] {
        me = probe_thread_get_id();
        probe_thread_new([](void*) { probe_thread_flags_set(me, 0x21); }, nullptr, nullptr);
        // Waits for bit 0x1 alone, yet the result holds all the flags that were set, hence 0x21.
        seen.push_back(probe_thread_flags_wait(0x1, osFlagsWaitAny, 100));
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(0x21));
}

// Samples the state before the scheduler starts, while it runs and while it is suspended, which
// the interface reports as ready, running and locked.
TEST(CmsisKernel, TheStateIsOneOfTheInterfacesOwnValues) {
    sim::testing::boot_core_scheduler([] {
        seen.push_back(probe_kernel_get_state());
        sim::testing::create_task("t", 5, [] {
            seen.push_back(probe_kernel_get_state());
            vTaskSuspendAll();
            seen.push_back(probe_kernel_get_state());
            xTaskResumeAll();
            done = true;
            sim::testing::park();
        });
    });
    run();
    EXPECT_THAT(seen, ElementsAre(osKernelReady, osKernelRunning, osKernelLocked));
}

TEST(CmsisMutex, TheOwnerIsTheOwnersThreadIdAndANullAttributeMakesANormalMutex) {
    sim::testing::boot_threads([] {
        osMutexId_t mutex = probe_mutex_new(nullptr);
        seen.push_back(probe_mutex_get_owner(mutex) == nullptr);
        seen.push_back(probe_mutex_acquire(mutex, 0));
        seen.push_back(probe_mutex_get_owner(mutex) == probe_thread_get_id());
        // With a timeout of 0 a busy mutex gives osErrorResource, not osErrorTimeout.
        seen.push_back(probe_mutex_acquire(mutex, 0));  // not recursive
        seen.push_back(probe_mutex_release(mutex));
        const osMutexAttr_t recursive_attr = {"r", osMutexRecursive, nullptr, 0};
        osMutexId_t recursive = probe_mutex_new(&recursive_attr);
        seen.push_back(probe_mutex_acquire(recursive, 0));
        // The same thread may take a recursive mutex again, so this one succeeds.
        seen.push_back(probe_mutex_acquire(recursive, 0));
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(1, osOK, 1, osErrorResource, osOK, osOK, osOK));
}

// The first 1 comes from the thread and the second from the heap comparison; a 2 in between would
// show that terminate had returned to its caller.
TEST(CmsisThreads, TerminatingItselfEndsTheThreadWhichIsThenFreed) {
    static size_t free_before = 0;
    sim::testing::boot_threads([] {
        free_before = memmgr_get_free_heap();
        probe_thread_new(
            [](void*) {
                seen.push_back(1);
                probe_thread_terminate(probe_thread_get_id());
                seen.push_back(2);  // never reached
            },
            nullptr, nullptr);
        // Gives the thread time to run, end and be freed with its adapter before the heap is
        // compared.
        osDelay(50);
        seen.push_back(memmgr_get_free_heap() == free_before);
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(1, 1));
}

// Ends a looping thread from outside and checks that the call took no ticks, that the loop stopped
// and that the memory came back.
TEST(CmsisThreads, TerminatingAnotherThreadDeletesItAtOnceWithoutJoining) {
    static size_t free_before = 0;
    static int loops = 0;
    sim::testing::boot_threads([] {
        free_before = memmgr_get_free_heap();
        osThreadId_t other = probe_thread_new(
            [](void*) {
                for (;;) {
                    ++loops;
                    osDelay(5);
                }
            },
            nullptr, nullptr);
        // Lets the loop go round a few times, so the thread is ended while it waits in osDelay.
        osDelay(12);
        const uint32_t start = osKernelGetTickCount();
        seen.push_back(probe_thread_terminate(other));
        seen.push_back(osKernelGetTickCount() - start);
        const int loops_then = loops;
        // A thread still alive would add about ten loops in this time.
        osDelay(50);
        seen.push_back(loops == loops_then);
        seen.push_back(memmgr_get_free_heap() == free_before);
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(osOK, 0, 1, 1));
}

TEST(CmsisTimers, APeriodicTimerRunsInTheTimerTaskUntilStopped) {
    static osTimerId_t timer;
    static int calls = 0;
    sim::testing::boot_threads([] {
        timer = probe_timer_new([](void*) { ++calls; }, osTimerPeriodic, nullptr);
        probe_timer_start(timer, 10);
        // A period of 10 ticks fires at 10, 20, 30, 40 and 50; stopping at 55 comes before the
        // sixth call.
        osDelay(55);
        probe_timer_stop(timer);
        // Long enough for about five more calls if the stop had not worked.
        osDelay(50);
        done = true;
    });
    run();
    EXPECT_EQ(calls, 5);
}

// The body never sets `done`, since the assertion is expected to halt the board; the test looks
// for the crash message instead.
TEST(SlDebug, TheVendorAssertionCrashes) {
    sim::testing::boot_threads([] { assertEFM("file.c", 12); });
    EXPECT_TRUE(halted_with("[test] AssertEFM"));
}

TEST(SlDebug, AWriteThroughTheCLibrarysStreamsCrashes) {
    // Calls the wrapper directly, under the name the linker's --wrap option gives to a replacement
    // of _write_r.
    sim::testing::boot_threads([] { __wrap__write_r(nullptr, 1, "x", 1); });
    EXPECT_TRUE(halted_with("[test] write_r()"));
}
