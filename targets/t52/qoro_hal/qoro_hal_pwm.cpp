/*
 * Drives a three-colour light from PWM channels whose duties are 16-bit fractions of a period
 * derived from the core clock. Initialisation opens the clock gate and sets up the channels at
 * zero duty; start releases the counters and then hands the pins to the PWM, and stop takes the
 * pins back before it halts the counters. Period and duty are both computed from SystemCoreClock
 * at the time of the call, so the clock must not change between channel set-up and a duty write.
 */
#include "qoro_hal_pwm.h"

#include "qoro/core/qoro_check.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_gpio.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"
#include "si91x_mcpwm.h"

namespace {

constexpr uint32_t kPwmFrequencyHz = 3000;

constexpr uint8_t kChannelRed = 0;
constexpr uint8_t kChannelGreen = 2;
constexpr uint8_t kChannelBlue = 3;
constexpr uint8_t kLightChannels[] = {kChannelRed, kChannelGreen, kChannelBlue};

struct LightPin {
    const GpioPin* pin;
    GpioAltFn function;
};

const LightPin kLightPins[] = {
    {&gpio_pwm_red, GpioAltFn10PWM_0H},
    {&gpio_pwm_green, GpioAltFn10PWM_2H},
    {&gpio_pwm_blue, GpioAltFn10PWM_3H},
};

// 180 MHz / 3000 Hz gives 60,000 counts. The result has to fit 16 bits, which limits the core
// clock to just under 196.608 MHz.
uint16_t period_counts() {
    return static_cast<uint16_t>(SystemCoreClock / kPwmFrequencyHz);
}

void set_duty(uint8_t channel, uint16_t value) {
    // Multiplying before the shift keeps the precision: 32768 * 60000 >> 16 is 30000. Even 65535 *
    // 65535 fits 32 bits, and full scale ends one count short of the period, at 59,999.
    const uint32_t duty = (static_cast<uint32_t>(value) * period_counts()) >> 16;
    MCPWM->PWM_DUTYCYCLE_REG_WR_VALUE[channel] = duty & 0xFFFFu;
}

}  // namespace

void qoro_hal_pwm_init(void) {
    qoro_hal_bus_enable(QoroHalBusMCPWM_PCLK);
    mcpwm_set_output_polarity(MCPWM, QoroHalPwmPolarityHigh, QoroHalPwmPolarityHigh);
    for (const uint8_t channel : kLightChannels) {
        qoro_hal_pwm_channel_config(channel);
    }
    for (const uint8_t channel : kLightChannels) {
        mcpwm_period_control_config(MCPWM, QoroHalPwmTimePeriodPostScale_1_1,
                                    QoroHalPwmTimePeriodPreScale_1, channel);
    }
    for (int i = 0; i < 3; ++i) {
        MCPWM->PWM_DUTYCYCLE_CTRL_SET_REG = 1;
        MCPWM->PWM_DUTYCYCLE_CTRL_RESET_REG = 1;
    }
}

void qoro_hal_pwm_channel_config(uint32_t channel) {
    qoro_check(channel < MCPWM_CHANNEL_COUNT);
    const auto index = static_cast<uint8_t>(channel);
    mcpwm_set_time_period(MCPWM, index, period_counts(), 0);
    mcpwm_set_output_mode(MCPWM, QoroHalPwmModeIndependent, index);
    MCPWM->PWM_DUTYCYCLE_REG_WR_VALUE[index] = 0;
    mcpwm_set_base_timer_mode(MCPWM, QoroHalPwmBaseTimerModeFreeRunMode, index);
    MCPWM->PWM_TIME_PRD_COMMON_REG =
        MCPWM->PWM_TIME_PRD_COMMON_REG | PWM_TIME_PRD_USE_0TH_TIMER_ONLY;
}

void qoro_hal_pwm_start(void) {
    for (const uint8_t channel : kLightChannels) {
        // Stop leaves the counters in reset, so a restart has to clear that bit before
        // mcpwm_start.
        MCPWM->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG =
            MCPWM->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG & ~PWM_TIME_PRD_CTRL_CNTR_RESET_Msk;
    }
    for (const uint8_t channel : kLightChannels) {
        mcpwm_start(MCPWM, channel);
    }
    for (const LightPin& light : kLightPins) {
        qoro_hal_gpio_init_ex(light.pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow,
                              light.function);
    }
}

void qoro_hal_pwm_stop(void) {
    // The pins go first, so the light is already dark when its counters halt.
    for (const LightPin& light : kLightPins) {
        qoro_hal_gpio_init(light.pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
    }
    for (const uint8_t channel : kLightChannels) {
        mcpwm_stop(MCPWM, channel);
    }
    for (const uint8_t channel : kLightChannels) {
        mcpwm_counter_reset(MCPWM, channel);
    }
}

void qoro_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue) {
    set_duty(kChannelRed, red);
    set_duty(kChannelGreen, green);
    set_duty(kChannelBlue, blue);
}
