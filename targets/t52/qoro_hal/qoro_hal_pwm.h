/* The RGB status light on three channels of the motor-control PWM. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option values of the PWM block used by the light. */
typedef enum : uint8_t {
    QoroHalPwmModeIndependent = 0,
} QoroHalPwmMode;

typedef enum : uint8_t {
    QoroHalPwmBaseTimerModeFreeRunMode = 0,
} QoroHalPwmBaseTimerMode;

typedef enum : uint8_t {
    QoroHalPwmTimePeriodPostScale_1_1 = 0,
} QoroHalPwmTimePeriodPostScale;

typedef enum : uint8_t {
    QoroHalPwmTimePeriodPreScale_1 = 0,
} QoroHalPwmTimePeriodPreScale;

typedef enum : uint8_t {
    QoroHalPwmPolarityLow = 0,
    QoroHalPwmPolarityHigh = 1,
} QoroHalPwmPolarity;

typedef enum : uint8_t {
    QoroHalPwmBaseTimerAllChannel = 0, /* every channel on the base timer of channel 0 */
} QoroHalPwmBaseTimer;

/* After the core clock is set: the period derives from it. */
void qoro_hal_pwm_init(void);
/* One channel (0 to 3): period, independent output, duty 0, free-running timer. */
void qoro_hal_pwm_channel_config(uint32_t channel);
/* Counters running and the light's pins on the PWM outputs. */
void qoro_hal_pwm_start(void);
/* Pins pulled down (the light goes dark), counters stopped and reset. */
void qoro_hal_pwm_stop(void);
/* Duty of each colour as a 16-bit fraction: 0 off, 65535 nearly fully on. */
void qoro_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue);

#ifdef __cplusplus
}
#endif
