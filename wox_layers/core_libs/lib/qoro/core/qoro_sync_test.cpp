// Mutexes, semaphores and event flags: results, timeouts and interrupt paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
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
// Holds results in the order in which tasks and interrupts produce them, so it checks scheduling
// as well as values. The 64-bit element takes signed status codes and unsigned 32-bit flag words
// alike.
std::vector<int64_t> seen;

// A failed ASSERT leaves this helper but not the calling test, which goes on to compare whatever
// was seen.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message);
}

// Runs `body` in a task of priority 5.
void in_task(std::function<void()> body) {
    sim::testing::boot_test_task(std::move(body), done);
}

// Runs `body` in the Timer0 interrupt, raised from a task after `setup`.
void in_interrupt(void (*setup)(), void (*body)()) {
    // Static because neither the task's lambda nor the interrupt handler captures anything.
    static void (*stored_setup)() = nullptr;
    static void (*stored_body)() = nullptr;
    stored_setup = setup;
    stored_body = body;
    in_task([] {
        // Runs before the handler is installed and the interrupt raised, so the handler finds its
        // objects ready.
        stored_setup();
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { stored_body(); }, nullptr);
        NVIC_SetPendingIRQ(TIMER0_IRQn);
    });
}

}  // namespace

// The count of 1 goes to the first acquire. The second finds nothing and may not wait, the third
// waits its full 10 ticks, and the two failures have different codes.
TEST(Semaphore, ANonZeroTimeoutFailsWithTimeoutAndZeroWithResource) {
    in_task([] {
        QoroSemaphore* semaphore = qoro_semaphore_alloc(1, 1);
        seen.push_back(qoro_semaphore_acquire(semaphore, 0));
        seen.push_back(qoro_semaphore_acquire(semaphore, 0));
        const uint32_t start = xTaskGetTickCount();
        seen.push_back(qoro_semaphore_acquire(semaphore, 10));
        seen.push_back(xTaskGetTickCount() - start);
    });
    run();
    EXPECT_THAT(seen,
                ElementsAre(QoroStatusOk, QoroStatusErrorResource, QoroStatusErrorTimeout, 10));
}

// With a maximum of 1 and a count of 0, the first release fills the semaphore and the second has
// no room. The counting one holds 1 of 3, which leaves a space of 2.
TEST(Semaphore, BinaryStartsEmptyAndRefusesASecondRelease) {
    in_task([] {
        QoroSemaphore* binary = qoro_semaphore_alloc(1, 0);
        seen.push_back(qoro_semaphore_get_count(binary));
        seen.push_back(qoro_semaphore_release(binary));
        seen.push_back(qoro_semaphore_release(binary));
        QoroSemaphore* counting = qoro_semaphore_alloc(3, 1);
        seen.push_back(qoro_semaphore_get_count(counting));
        seen.push_back(qoro_semaphore_get_space(counting));
    });
    run();
    EXPECT_THAT(seen, ElementsAre(0, QoroStatusOk, QoroStatusErrorResource, 1, 2));
}

// The timeout of 5 is refused before anything is taken, so the count is still 2. The take and
// release that follow restore it and leave no space.
TEST(Semaphore, AnInterruptMayOnlyTakeWithoutWaiting) {
    static QoroSemaphore* semaphore;
    in_interrupt([] { semaphore = qoro_semaphore_alloc(2, 2); },
                 [] {
                     seen.push_back(qoro_semaphore_acquire(semaphore, 5));
                     seen.push_back(qoro_semaphore_get_count(semaphore));
                     seen.push_back(qoro_semaphore_acquire(semaphore, 0));
                     seen.push_back(qoro_semaphore_release(semaphore));
                     seen.push_back(qoro_semaphore_get_space(semaphore));
                 });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusErrorParameter, 2, QoroStatusOk, QoroStatusOk, 0));
}

TEST(Semaphore, FreeingOneThatAnEventLoopWatchesIsFatal) {
    in_task([] {
        QoroSemaphore* semaphore = qoro_semaphore_alloc(1, 0);
        // Stands in for a watching loop's item.
        QoroEventLoopLink* link = qoro_semaphore_event_loop_contract.get_link(semaphore);
        // A link with an item in it makes the free fail its check.
        link->item_in = reinterpret_cast<QoroEventLoopItem*>(link);
        qoro_semaphore_free(semaphore);
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

// "other" has priority 6 against this task's 5, so it runs as soon as it is created and blocks on
// the mutex, which is held twice. The first release leaves one hold. The second lets "other" run
// before the call returns, so its 100 is recorded ahead of that call's own result.
TEST(Mutex, ARecursiveMutexNeedsAsManyReleasesAsAcquires) {
    static QoroMutex* mutex;
    in_task([] {
        mutex = qoro_mutex_alloc(QoroMutexTypeRecursive);
        qoro_mutex_acquire(mutex, QoroWaitForever);
        qoro_mutex_acquire(mutex, QoroWaitForever);
        create_task("other", 6, [] {
            seen.push_back(100 + qoro_mutex_acquire(mutex, QoroWaitForever));
            park();
        });
        seen.push_back(qoro_mutex_release(mutex));
        seen.push_back(1);                          // "other" still waits
        seen.push_back(qoro_mutex_release(mutex));  // "other" takes it at once
        seen.push_back(qoro_mutex_release(mutex));  // not held by this task
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusOk, 1, 100, QoroStatusOk, QoroStatusErrorResource));
}

TEST(Mutex, ReleasingANormalMutexNobodyHoldsIsRefused) {
    in_task([] {
        QoroMutex* mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
        seen.push_back(qoro_mutex_release(mutex));
        seen.push_back(qoro_mutex_get_owner(mutex) == nullptr);
        qoro_mutex_acquire(mutex, 0);
        seen.push_back(qoro_mutex_get_owner(mutex) == xTaskGetCurrentTaskHandle());
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusErrorResource, 1, 1));
}

// The holder's higher priority makes it take the mutex before create_task returns, so the release
// below comes from a task that does not own it. Unlike the recursive type, which returns an error,
// this one halts.
TEST(Mutex, ReleasingANormalMutexThatAnotherThreadHoldsIsAKernelAssertion) {
    static QoroMutex* mutex;
    in_task([] {
        mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
        create_task("holder", 6, [] {
            qoro_mutex_acquire(mutex, 0);
            park();
        });
        qoro_mutex_release(mutex);
    });
    EXPECT_TRUE(halted_with("[test] FreeRTOS Assert"));
}

// Acquire and release are refused even with a zero timeout, and the mutex stays with the task that
// took it in the setup.
TEST(Mutex, InAnInterruptOnlyTheOwnerCanBeAsked) {
    static QoroMutex* mutex;
    in_interrupt(
        [] {
            mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
            qoro_mutex_acquire(mutex, 0);
        },
        [] {
            seen.push_back(qoro_mutex_acquire(mutex, 0));
            seen.push_back(qoro_mutex_release(mutex));
            seen.push_back(qoro_mutex_get_owner(mutex) != nullptr);
        });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusErrorISR, QoroStatusErrorISR, 1));
}

TEST(EventFlag, WaitAllWithoutTimeoutKeepsThePartialBits) {
    in_task([] {
        QoroEventFlag* flag = qoro_event_flag_alloc();
        qoro_event_flag_set(flag, 0x1);
        // Bit 0x2 is missing, so the wait fails and leaves 0x1 in place, as the next line reads
        // back.
        seen.push_back(qoro_event_flag_wait(flag, 0x3, QoroFlagWaitAll, 0));
        seen.push_back(qoro_event_flag_clear(flag, 0));  // the bits before a no-op clear
        qoro_event_flag_set(flag, 0x2);
        // Succeeds without consuming, so the same wait succeeds once more below; that one clears
        // both bits and the flag then reads 0.
        seen.push_back(qoro_event_flag_wait(flag, 0x3, QoroFlagWaitAll | QoroFlagNoClear, 0));
        seen.push_back(qoro_event_flag_wait(flag, 0x3, QoroFlagWaitAll, 0));
        seen.push_back(qoro_event_flag_clear(flag, 0));
        const uint32_t start = xTaskGetTickCount();
        seen.push_back(qoro_event_flag_wait(flag, 0x4, QoroFlagWaitAny, 20));
        seen.push_back(xTaskGetTickCount() - start);
        seen.push_back(qoro_event_flag_set(flag, 0xFFFFFF));
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroFlagErrorResource, 0x1, 0x3, 0x3, 0, QoroFlagErrorTimeout, 20,
                                  0xFFFFFF));
}

// 0x1000000 is bit 24, the first one above the mask 0xFFFFFF that the test before sets
// successfully.
TEST(EventFlag, BitsAboveTheTwentyFourUsableOnesAreFatal) {
    in_task([] { qoro_event_flag_set(qoro_event_flag_alloc(), 0x1000000); });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

TEST(EventFlag, SetAndClearFromAnInterruptTakeEffectThroughTheTimerTask) {
    static QoroEventFlag* flag;
    in_interrupt(
        [] {
            flag = qoro_event_flag_alloc();
            qoro_event_flag_set(flag, 0x10);
            // Priority 7 puts the waiter to sleep on the flag before the setup returns and the
            // interrupt is raised.
            create_task("waiter", 7, [] {
                seen.push_back(qoro_event_flag_wait(flag, 0x1, QoroFlagWaitAny, QoroWaitForever));
                seen.push_back(qoro_event_flag_clear(flag, 0));
                park();
            });
        },
        [] {
            // Returns the requested bits, not the flag's value: 0x10 is set too but does not show.
            seen.push_back(qoro_event_flag_set(flag, 0x1));
            seen.push_back(qoro_event_flag_clear(flag, 0x10));  // the bits before it
            seen.push_back(qoro_event_flag_clear(flag, 0));     // neither applied yet
        });
    run();
    // The waiter woke with both bits as the set found them; the clears came after.
    EXPECT_THAT(seen, ElementsAre(0x1, 0x10, 0x10, 0x11, 0x0));
}
