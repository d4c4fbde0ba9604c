// Clocks and core timing: the early and full clock set-up, the tick glue and
// the heap region the core runtime starts from.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "clock.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_interrupt.h"
#include "qoro_hal_memory.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "task.h"

// Declared as an array so that the bare name gives the section's address.
extern "C" uint8_t __heap_start__[];

using sim::soc::Clocks;
using sim::testing::boot_core;
using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::park;

namespace {

// Raised as the last step of each firmware body, after its results are stored, so the expectations
// never read half-filled values.
bool done = false;

// Holds the firmware thread in tests that run without the scheduler; tasks use park() instead.
[[noreturn]] void idle_forever() {
    for (;;) {
        qoro_get_tick();
    }
}

}  // namespace

TEST(HalClockMemory, TheHeapRegionIsTheHeapSection) {
    static const QoroHalMemoryRegion* region = nullptr;
    boot_core([] {
        region = qoro_hal_memory_get_region(QoroHalMemoryRegionIdHeap);
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->start, static_cast<void*>(__heap_start__));
    EXPECT_EQ(region->size_bytes, 205348u);
}

TEST(HalClockMemory, AnyOtherRegionIsFatal) {
    boot_core([] { qoro_hal_memory_get_region(1); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

// The early rate is read before the scheduler starts and the full one inside a task, because the
// full set-up runs in "Init" on the real board too.
TEST(HalClockInit, EarlyThenFullSetUpGive40Then180MHzAndA1kHzTick) {
    static uint32_t early_per_us = 0;
    static uint32_t full_per_us = 0;
    static uint64_t cycles_in_10ms = 0;
    static uint32_t ticks_in_100ms = 0;
    static sim::Time time_of_100_ticks = 0;
    boot_core_scheduler([] {
        qoro_hal_clock_init_early();
        early_per_us = qoro_hal_cpu_get_cycles_per_us();
        create_task("Init", 5, [] {
            qoro_hal_clock_init();
            full_per_us = qoro_hal_cpu_get_cycles_per_us();

            const uint32_t start_cycles = qoro_hal_cpu_get_cycle_count();
            // 10,000 us at 180 cycles each should give 1,800,000 cycles. The difference is taken
            // in 32 bits, so it stays right even if the counter wraps in between.
            qoro_delay_us(10000);
            cycles_in_10ms = qoro_hal_cpu_get_cycle_count() - start_cycles;

            vTaskDelay(1);  // from a tick boundary
            const uint32_t start_tick = xTaskGetTickCount();
            const sim::Time start_time = sim::Board::get().now();
            // Starting just after a tick makes this 100 whole periods. From the middle of a period
            // the wait could come out up to 1 ms short, far outside the 0.05 ms allowed below.
            vTaskDelay(100);
            ticks_in_100ms = xTaskGetTickCount() - start_tick;
            time_of_100_ticks = sim::Board::get().now() - start_time;
            done = true;
            park();
        });
    });
    sim::testing::run_to(done);
    EXPECT_EQ(early_per_us, 40u);
    EXPECT_EQ(full_per_us, 180u);
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(sim::cpu::core_clock_hz(), 180000000u);
    EXPECT_NEAR(static_cast<double>(cycles_in_10ms), 1800000.0, 1000.0);
    EXPECT_EQ(ticks_in_100ms, 100u);
    EXPECT_NEAR(static_cast<double>(time_of_100_ticks), 100.0 * sim::kMillisecond,
                0.05 * sim::kMillisecond);
    EXPECT_TRUE(sim::testing::log_contains("[I][QoroHalClock] \x1b[0mInit OK"));
}

// Reads the core's registers from inside the task and the simulated clock tree afterwards, so both
// the code's settings and their effect on the clocks are covered.
TEST(HalClockInit, LeavesTickClocksAndFlashClockAsTheSystemNeedsThem) {
    static uint32_t reload = 0;
    static uint32_t control = 0;
    static uint32_t systick_priority = 0;
    static uint32_t pendsv_priority = 0;
    boot_core_scheduler([] {
        qoro_hal_clock_init_early();
        create_task("Init", 5, [] {
            // Runs first, so the SysTick priority read below is the one that the clock set-up
            // leaves behind.
            qoro_hal_interrupt_init();
            qoro_hal_clock_init();
            reload = SysTick->LOAD;
            control = SysTick->CTRL;
            systick_priority = NVIC_GetPriority(SysTick_IRQn);
            pendsv_priority = NVIC_GetPriority(PendSV_IRQn);
            done = true;
            park();
        });
    });
    sim::testing::run_to(done);
    // 180,000,000 / 1000 is 180,000 cycles a tick, and the counter counts down through zero, hence
    // one less.
    EXPECT_EQ(reload, 179999u);
    EXPECT_EQ(control & 0x7u, 0x7u);  // processor clock, interrupt, counting
    EXPECT_EQ(systick_priority, 15u);
    EXPECT_EQ(systick_priority, pendsv_priority);

    const Clocks& clocks = sim::soc::clocks();
    EXPECT_TRUE(clocks.pll_locked(Clocks::Pll::Soc));
    EXPECT_EQ(clocks.pll_hz(Clocks::Pll::Soc), 180000000u);
    EXPECT_TRUE(clocks.pll_locked(Clocks::Pll::Intf));
    EXPECT_EQ(clocks.pll_hz(Clocks::Pll::Intf), 160000000u);
    EXPECT_EQ(clocks.m4_soc_clock_select(), 3u);  // the SoC PLL
    EXPECT_TRUE(clocks.ps4_registers_set());
    // The QSPI flash runs from the interface PLL, divide factor 1, clocked.
    EXPECT_EQ(clocks.qspi_clock_select(), 1u);
    EXPECT_EQ(clocks.qspi_divide_factor(), 1u);
    EXPECT_FALSE(clocks.qspi_swallow());
    EXPECT_FALSE(clocks.qspi_odd_divider());
    // Bits 11 and 12 of register 2 and bit 13 of register 3 are the QSPI_CLK, QSPI_HCLK and
    // QSPI_CLK_ONEHOT gates of QoroHalBus.
    EXPECT_TRUE(clocks.gate_on(Clocks::GateRegister::M4Reg2, 11));
    EXPECT_TRUE(clocks.gate_on(Clocks::GateRegister::M4Reg2, 12));
    EXPECT_TRUE(clocks.gate_on(Clocks::GateRegister::M4Reg3, 13));
    EXPECT_TRUE(clocks.xtal_32khz_enabled());
}

// Starts the tick by hand at 40 MHz before the scheduler exists, then starts the scheduler from
// the same firmware body and counts again in a task.
TEST(HalClockTick, IgnoredBeforeTheSchedulerAndCountedOnceItRuns) {
    static uint32_t isr_time_before = 0;
    static uint32_t isr_time_after = 0;
    // This and the next value start out wrong on purpose, so that a result never written cannot
    // pass.
    static uint32_t ticks_before_start = 1;
    static uint32_t first_tick_seen = 99;
    static uint32_t ticks_in_10ms = 0;
    boot_core([] {
        qoro_hal_clock_init_early();
        // The tick runs before the scheduler: its interrupts must reach nobody.
        SysTick_Config(SystemCoreClock / 1000);
        isr_time_before = qoro_hal_interrupt_get_time_in_isr_total();
        // Long enough for several 1 ms ticks to fire.
        qoro_delay_ms(5);
        isr_time_after = qoro_hal_interrupt_get_time_in_isr_total();
        ticks_before_start = xTaskGetTickCount();
        create_task("a", 5, [] {
            first_tick_seen = xTaskGetTickCount();
            const uint32_t start = xTaskGetTickCount();
            vTaskDelay(10);
            ticks_in_10ms = xTaskGetTickCount() - start;
            done = true;
            park();
        });
        vTaskStartScheduler();
    });
    sim::testing::run_to(done);
    // Without this, a tick count of zero could simply mean that no interrupt had come.
    EXPECT_GT(isr_time_after, isr_time_before);  // the SysTick handler did run
    EXPECT_EQ(ticks_before_start, 0u);
    // One tick may already pass between the scheduler's start and the task's first line.
    EXPECT_LE(first_tick_seen, 1u);
    EXPECT_EQ(ticks_in_10ms, 10u);
}
