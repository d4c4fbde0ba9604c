// Delays, the context tests, the scheduler lock and critical sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_core;
using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::park;

namespace {

bool done = false;

// The limit is simulated time, 100 seconds; the run ends as soon as `done` is set.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 100 * sim::kSecond));
}

bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message, 100 * sim::kSecond);
}

// Sets the clock variable and the simulated core together so that they agree. One microsecond is
// then 180 cycles, from which the limits in the two tests below follow.
void run_at_180_mhz() {
    SystemCoreClock = 180000000u;
    sim::cpu::set_core_clock_hz(SystemCoreClock);
}

}  // namespace

TEST(KernelDelay, OneMillisecondInAThreadWaitsTwoTicks) {
    static uint32_t waited = 0;
    boot_core_scheduler([] {
        create_task("a", 5, [] {
            qoro_delay_ms(3);  // any phase of the tick
            const uint32_t start = qoro_get_tick();
            // One is added to the requested millisecond, so the thread sleeps for 2 ticks.
            qoro_delay_ms(1);
            waited = qoro_get_tick() - start;
            done = true;
            park();
        });
    });
    run();
    EXPECT_EQ(waited, 2u);
}

TEST(KernelDelay, ZeroMillisecondsYieldsToAnEqual) {
    static std::vector<std::string> seen;
    auto body = [](const char* name) {
        return [name] {
            seen.push_back(std::string(name) + "1");
            // A zero delay becomes a yield, so "b" gets its first turn before "a" goes on.
            qoro_delay_ms(0);
            seen.push_back(std::string(name) + "2");
            // True only for the task that records the fourth and last entry.
            done = seen.size() == 4;
            park();
        };
    };
    boot_core_scheduler([&] {
        create_task("a", 5, body("a"));
        create_task("b", 5, body("b"));
    });
    run();
    EXPECT_THAT(seen, ::testing::ElementsAre("a1", "b1", "a2", "b2"));
}

TEST(KernelDelay, BeforeTheSchedulerItSpinsOnTheCycleCounter) {
    static uint64_t cycles = 0;
    boot_core([] {
        const uint64_t start = sim::cpu::cycles();
        // The scheduler is not running, so this is five spins of 1000 us and not a kernel delay.
        qoro_delay_ms(5);
        cycles = sim::cpu::cycles() - start;
        done = true;
        for (;;) {
            qoro_get_tick();
        }
    });
    run();
    // 5000 us at 40 MHz, and the calls into and out of the spin.
    EXPECT_GE(cycles, 200000u);
    // 5000 us times 40 cycles is 200000; the bound leaves 1000 cycles for the calls.
    EXPECT_LT(cycles, 201000u);
}

TEST(KernelDelay, WhileTheSchedulerIsSuspendedItSpins) {
    // Starts at 1 so that the expected 0 can only come from the measurement.
    static uint32_t ticks = 1;
    static uint64_t cycles = 0;
    boot_core_scheduler([] {
        create_task("a", 5, [] {
            vTaskSuspendAll();
            const uint32_t tick = qoro_get_tick();
            const uint64_t start = sim::cpu::cycles();
            // A suspended scheduler does not count as running, so the delay spins; blocking is not
            // allowed in this state.
            qoro_delay_ms(2);
            cycles = sim::cpu::cycles() - start;
            ticks = qoro_get_tick() - tick;
            xTaskResumeAll();
            done = true;
            park();
        });
    });
    run();
    EXPECT_EQ(ticks, 0u);  // the tick is pended, the task never left the core
    // 2000 us at 40 cycles each.
    EXPECT_GE(cycles, 80000u);
}

TEST(KernelDelay, MicrosecondLimitAt180MHz) {
    boot_core_scheduler([] {
        run_at_180_mhz();
        create_task("a", 5, [] {
            qoro_delay_us(10);
            // Set before the long spin, because run() would otherwise have to wait for it.
            done = true;
            // The largest accepted value: checked at the start, so it is accepted
            // here even though the spin itself takes 23.9 s.
            qoro_delay_us(23860928);
        });
    });
    run();
    // Time enough to enter the second delay, whose check would halt the board at once if it
    // refused the value.
    sim::Board::get().run_for(10 * sim::kMillisecond);
    EXPECT_FALSE(sim::Board::get().halted());
}

TEST(KernelDelay, MicrosecondsBeyondTheCounterAreFatal) {
    boot_core_scheduler([] {
        run_at_180_mhz();
        // One more than the largest accepted value: 0xFFFFFFFF / 180 is 23860929, and the check
        // asks for strictly less.
        create_task("a", 5, [] { qoro_delay_us(23860929); });
    });
    EXPECT_TRUE(halted_with("[a] qoro_check failed"));
}

TEST(KernelContext, MaskedCountsAsInterruptOnlyOnceTheSchedulerRuns) {
    static std::vector<bool> seen;
    boot_core_scheduler([] {
        __disable_irq();
        // Expected false: before the start, masking alone does not count as interrupt context.
        seen.push_back(qoro_kernel_is_irq_or_masked());
        __enable_irq();
        create_task("a", 5, [] {
            __disable_irq();
            seen.push_back(qoro_kernel_is_irq_or_masked());
            __enable_irq();
            seen.push_back(qoro_kernel_is_irq_or_masked());
            done = true;
            park();
        });
    });
    run();
    EXPECT_THAT(seen, ::testing::ElementsAre(false, true, false));
}

TEST(KernelLock, ResultsBeforeStartLockedAndAlreadyLocked) {
    static std::vector<int32_t> seen;
    boot_core_scheduler([] {
        seen.push_back(qoro_kernel_lock());
        create_task("a", 5, [] {
            seen.push_back(qoro_kernel_lock());
            seen.push_back(qoro_kernel_lock());  // no further level
            // One restore is enough to run again, because the second lock added no level.
            seen.push_back(qoro_kernel_restore_lock(0));
            seen.push_back(qoro_kernel_is_running() ? 1 : 0);
            // 5 is not a value that qoro_kernel_lock returns, so it is refused with -1 and the
            // scheduler keeps running.
            seen.push_back(qoro_kernel_restore_lock(5));
            done = true;
            park();
        });
    });
    run();
    EXPECT_THAT(seen, ::testing::ElementsAre(-1, 0, 1, 0, 1, -1));
}

TEST(KernelLock, FromAnInterruptIsFatal) {
    boot_core_scheduler([] {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { qoro_kernel_lock(); }, nullptr);
        create_task("a", 5, [] {
            // Makes the interrupt pending from thread code, so the lock is attempted inside a real
            // handler, where IPSR is not 0.
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            park();
        });
    });
    EXPECT_TRUE(halted_with("[ISR TIMER0] qoro_check failed"));
}

TEST(KernelCriticalSection, NestsByBasepriInAnInterruptAndRestoresIt) {
    static std::vector<uint32_t> basepri;
    boot_core_scheduler([] {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0,
            [](void*) {
                basepri.push_back(__get_BASEPRI());
                const __QoroCriticalInfo outer = __qoro_critical_enter();
                basepri.push_back(__get_BASEPRI());
                const __QoroCriticalInfo inner = __qoro_critical_enter();
                __qoro_critical_exit(inner);
                // Still 0x14: the inner exit puts back the value it found at entry, which is the
                // outer section's mask and not 0.
                basepri.push_back(__get_BASEPRI());
                __qoro_critical_exit(outer);
                basepri.push_back(__get_BASEPRI());
                done = true;
            },
            nullptr);
        create_task("a", 5, [] {
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            park();
        });
    });
    run();
    EXPECT_THAT(basepri, ::testing::ElementsAre(0u, 0x14u, 0x14u, 0u));
}

TEST(KernelCriticalSection, BeforeTheSchedulerTheOutermostMasksAllInterrupts) {
    static std::vector<uint32_t> masks;
    boot_core([] {
        const __QoroCriticalInfo outer = __qoro_critical_enter();
        masks.push_back(__get_PRIMASK());
        // PRIMASK is already set by the outer section, so this one goes through BASEPRI.
        const __QoroCriticalInfo inner = __qoro_critical_enter();
        masks.push_back(__get_BASEPRI());
        __qoro_critical_exit(inner);
        // Must still be 1; if the inner exit enabled interrupts, the rest of the outer section
        // would run unprotected.
        masks.push_back(__get_PRIMASK());
        __qoro_critical_exit(outer);
        masks.push_back(__get_PRIMASK());
        done = true;
        for (;;) {
            qoro_get_tick();
        }
    });
    run();
    EXPECT_THAT(masks, ::testing::ElementsAre(1u, 0x14u, 1u, 0u));
}
