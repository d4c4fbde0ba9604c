/*
 * Tests the timer against a simulated cycle counter. The two hardware functions are defined here
 * and return plain variables, which the tests and the scripted condition move by hand, so expiry,
 * counter wrap and the number of polls come out the same on every run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "qoro_hal_cpu.h"
#include "toolbox/precise_timer.h"

// The cycle counter, driven by the tests.
namespace {
// Shared by all tests in this file, so the fixture resets both variables before each one.
uint32_t cycle_count = 0;
uint32_t cycles_per_us = 180;
}  // namespace

extern "C" uint32_t qoro_hal_cpu_get_cycle_count(void) {
    return cycle_count;
}
extern "C" uint32_t qoro_hal_cpu_get_cycles_per_us(void) {
    return cycles_per_us;
}

namespace {

class ToolboxPreciseTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        cycle_count = 0;
        cycles_per_us = 180;
    }
};

TEST_F(ToolboxPreciseTimer, CreateStoresTheStartAndTheTimeoutInCycles) {
    const struct {
        uint32_t cycles_per_us;
        uint32_t timeout_us;
        uint32_t cycles;
    } cases[] = {{180, 10, 1800},
                 {40, 1000, 40000},
                 {180, 0, 0},
                 {180, 23860928, 23860928u * 180u},  // the longest at 180 MHz
                 {40, 107374181, 107374181u * 40u}};
    // Both long timeouts are the largest accepted at their clock: 23,860,928 * 180 is
    // 4,294,967,040, just 255 below the 32-bit maximum.
    for (const auto& c : cases) {
        cycles_per_us = c.cycles_per_us;
        cycle_count = 0x12345678u;
        const PreciseTimer timer = precise_timer_create(c.timeout_us);
        EXPECT_EQ(timer.data[TimerDataIdxStart], 0x12345678u);
        EXPECT_EQ(timer.data[TimerDataIdxValue], c.cycles) << c.timeout_us;
    }
}

TEST_F(ToolboxPreciseTimer, ExpiresAfterTheTimeoutAcrossACounterWrap) {
    // The starts near the top make the counter wrap during the 180 cycles; start 0 is the plain
    // case.
    for (uint32_t start : {0u, 0xFFFFFF00u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        cycle_count = start;
        const PreciseTimer timer = precise_timer_create(1);  // 180 cycles
        cycle_count = start + 179;
        EXPECT_FALSE(precise_timer_is_expired(timer)) << start;
        cycle_count = start + 180;
        EXPECT_TRUE(precise_timer_is_expired(timer)) << start;
        // Half the counter range later the timer must still be expired; comparing the difference
        // as a signed number would fail here.
        cycle_count = start + 0x80000000u;
        EXPECT_TRUE(precise_timer_is_expired(timer)) << start;
    }
}

// A condition that advances the counter by a step per pass and holds from a given pass on.
struct Script {
    // With step 0 the timer never expires, so `true_from_pass` must then be a pass that is reached
    // or the wait would not end.
    uint32_t step;
    int true_from_pass;
    int passes = 0;
};

bool scripted_condition(void* context) {
    auto* script = static_cast<Script*>(context);
    script->passes++;
    // Time moves only inside the condition during a wait, so after n passes exactly n * step
    // cycles have gone by.
    cycle_count += script->step;
    return script->passes >= script->true_from_pass;
}

TEST_F(ToolboxPreciseTimer, WaitForEndsWithTheConditionOrTheTimeout) {
    const struct {
        uint32_t start;
        uint32_t step;
        int true_from_pass;
        bool result;
        int passes;
    } cases[] = {
        {0, 0, 1, true, 1},             // holds at once
        {0, 50, 3, true, 3},            // 150 of 180 cycles
        {0xFFFFFF80u, 50, 3, true, 3},  // the same across the wrap
        {0, 60, 3, false, 3},           // holds in the pass that expires: a time-out
        {0, 50, 1000, false, 4},        // never holds
        {0xFFFFFFF0u, 50, 1000, false, 4},
    };
    // Each timer lasts 180 cycles. Step 60 reaches 180 in pass 3, where expiry wins over the
    // condition; step 50 stands at 150 after pass 3 and expires at 200 in pass 4.
    for (const auto& c : cases) {
        cycle_count = c.start;
        const PreciseTimer timer = precise_timer_create(1);
        Script script{c.step, c.true_from_pass};
        EXPECT_EQ(precise_timer_wait_for(timer, scripted_condition, &script), c.result)
            << c.step << "/" << c.true_from_pass;
        EXPECT_EQ(script.passes, c.passes) << c.step << "/" << c.true_from_pass;
    }
}

}  // namespace
