// The light's PWM: period from the core clock, duty values per colour, and
// the counters started, stopped and started again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "FreeRTOS.h"
#include "clock.h"
#include "gpio.h"
#include "mcpwm.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_pwm.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;
namespace mcpwm = sim::soc::mcpwm;

namespace {

// Set only after the test body has returned inside the task; a body that halts the system leaves
// it false.
bool done = false;

void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

// The result of the wait can be ignored because the halt is asked for again. A timeout and a halt
// with another message both give false.
bool halted_with(const char* message) {
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, 10 * sim::kSecond);
    return sim::Board::get().halted() && sim::testing::log_contains(message);
}

constexpr uint32_t kEarlyClockHz = 40000000;
constexpr uint32_t kFullClockHz = 180000000;

// Runs `body` in a task after the PWM's initialisation at `core_hz`: the
// early clock set-up's 40 MHz, or the full set-up's 180 MHz.
void in_task(uint32_t core_hz, std::function<void()> body) {
    // The nested lambdas capture nothing, so the clock and the body reach them through statics.
    static uint32_t stored_hz;
    static std::function<void()> stored;
    stored_hz = core_hz;
    stored = std::move(body);
    boot_core_scheduler([] {
        qoro_hal_clock_init_early();
        qoro_hal_resources_init_early();
        create_task("test", 5, [] {
            // The full clock has to be set before the PWM's initialisation, which computes the
            // period from it.
            if (stored_hz == kFullClockHz) {
                qoro_hal_clock_init();
            }
            // Guards the premise of the expected counts: with another core clock they would all be
            // off.
            EXPECT_EQ(SystemCoreClock, stored_hz);
            qoro_hal_pwm_init();
            stored();
            done = true;
            park();
        });
    });
}

// The channels carrying the colours; channel 1 is left out, hence the gap.
constexpr int kRed = 0;
constexpr int kGreen = 2;
constexpr int kBlue = 3;
constexpr int kLight[] = {kRed, kGreen, kBlue};

}  // namespace

TEST(HalPwmInit, ThreeKilohertzOnOneTimerAtZeroDutyNotRunning) {
    in_task(kFullClockHz, [] {});
    run();
    for (int channel : kLight) {
        // 180,000,000 / 3000 = 60,000 counts.
        EXPECT_EQ(mcpwm::period(channel), 60000) << channel;
        EXPECT_EQ(mcpwm::frequency_hz(channel), 3000u) << channel;
        EXPECT_EQ(mcpwm::duty(channel), 0) << channel;
        // Initialisation only configures; the counters wait for qoro_hal_pwm_start.
        EXPECT_FALSE(mcpwm::running(channel)) << channel;
    }
    EXPECT_TRUE(mcpwm::active_high());
    EXPECT_TRUE(sim::soc::clocks().gate_on(sim::soc::Clocks::GateRegister::M4Reg2, 18));
}

// One colour setting at a given core clock, with the duty expected on each channel in timer
// counts.
struct DutyCase {
    uint32_t core_hz;
    uint16_t red, green, blue;
    uint16_t red_duty, green_duty, blue_duty;
};

void PrintTo(const DutyCase& duty, std::ostream* out) {
    *out << duty.core_hz / 1000000 << "MHz_" << duty.red << "_" << duty.green << "_" << duty.blue;
}

class HalPwmSetRgb : public ::testing::TestWithParam<DutyCase> {};

TEST_P(HalPwmSetRgb, ScalesEachColourToThePeriodOnItsChannel) {
    static DutyCase param;
    param = GetParam();
    in_task(param.core_hz, [] {
        // Drops the zero duties written during initialisation, so that the trace holds only the
        // writes of the call under test.
        mcpwm::clear_duty_trace();
        qoro_hal_pwm_set_rgb(param.red, param.green, param.blue);
    });
    run();
    std::vector<std::pair<int, int>> writes;
    for (const mcpwm::DutyWrite& write : mcpwm::duty_trace()) {
        writes.emplace_back(write.channel, write.duty);
    }
    // Fixes the number and order of the writes as well as their values: one for each colour, red
    // first and blue last.
    EXPECT_THAT(writes, ElementsAre(std::pair(kRed, int{param.red_duty}),
                                    std::pair(kGreen, int{param.green_duty}),
                                    std::pair(kBlue, int{param.blue_duty})));
}

// Duties are value * period >> 16, rounded down. With 60,000 counts the value 1 gives 0, 2 gives
// 120,000 >> 16 = 1 and 3 gives 180,000 >> 16 = 2. With 13,333 counts 32768 gives 6666, the half
// count being lost.
INSTANTIATE_TEST_SUITE_P(
    HalPwm, HalPwmSetRgb,
    ::testing::Values(DutyCase{kFullClockHz, 65535, 0, 32768, 59999, 0, 30000},
                      DutyCase{kFullClockHz, 1, 2, 3, 0, 1, 2},
                      // Before the full clock set-up the period is 13,333 counts.
                      DutyCase{kEarlyClockHz, 65535, 32768, 0, 13332, 6666, 0}));

TEST(HalPwmChannelConfig, AChannelAboveThreeIsFatal) {
    // Four is the first index refused. The check fails in the task named "test", which gives the
    // report its prefix, and the done flag is never reached, so the test waits for the halt
    // instead.
    in_task(kFullClockHz, [] { qoro_hal_pwm_channel_config(4); });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

// The light's pins as the model sees them: function, direction and pull.
std::vector<int> light_pins() {
    std::vector<int> seen;
    for (int pin : {7, 11, 15}) {
        const auto config = sim::soc::gpio().config(sim::soc::Gpio::Bank::Hp, pin);
        seen.push_back(static_cast<int>(config.mode));
        seen.push_back(config.input ? 1 : 0);
        seen.push_back(static_cast<int>(config.pull));
    }
    return seen;
}

// Takes a snapshot after each of start, stop and start, so the expected lists hold three groups of
// three channels or pins.
TEST(HalPwmStartStop, StartsStopsAndStartsAgain) {
    static std::vector<bool> lit;
    static std::vector<std::vector<int>> pins;
    // Static, like the two lists it fills, so that the task body can call it without a capture.
    static std::function<void()> record;
    record = [] {
        for (int channel : kLight) {
            lit.push_back(mcpwm::drives_light(channel));
        }
        pins.push_back(light_pins());
    };
    in_task(kFullClockHz, [] {
        qoro_hal_pwm_start();
        record();
        qoro_hal_pwm_stop();
        record();
        qoro_hal_pwm_start();  // out of the counter reset that the stop left
        record();
    });
    run();
    EXPECT_THAT(lit, ElementsAre(true, true, true, false, false, false, true, true, true));
    // PWM function 10 as outputs without pull; then plain inputs pulled down.
    const std::vector<int> on = {10, 0, 0, 10, 0, 0, 10, 0, 0};
    // Each pin contributes three numbers: function, input flag and pull.
    const std::vector<int> off = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    EXPECT_THAT(pins, ElementsAre(on, off, on));
    // Checks the counters themselves after the second start, as right pin settings alone would not
    // show that they left reset.
    for (int channel : kLight) {
        EXPECT_TRUE(mcpwm::running(channel)) << channel;
    }
}
