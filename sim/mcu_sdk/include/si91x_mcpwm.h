/*
 * The MCU SDK's motor-control PWM driver, host build: the routines the
 * hardware layer calls, programming the MCPWM block's registers.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "si91x_mcpwm_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MCPWM_OK = 0,
    MCPWM_INVALID_PARAMETERS = 1, /* channel above 3 or an option out of its field */
} mcpwm_error_t;

/* Period and counter start value of the channel's base timer, in counts. */
mcpwm_error_t mcpwm_set_time_period(MCPWM_Type* mcpwm, uint8_t channel, uint16_t period,
                                    uint16_t initial_value);
/* mode: 0 independent outputs, 1 complementary. */
mcpwm_error_t mcpwm_set_output_mode(MCPWM_Type* mcpwm, uint8_t mode, uint8_t channel);
/* mode: 0 free running; other modes are not modelled. */
mcpwm_error_t mcpwm_set_base_timer_mode(MCPWM_Type* mcpwm, uint8_t mode, uint8_t channel);
/* 1: the output is active high. Applies to every channel. */
void mcpwm_set_output_polarity(MCPWM_Type* mcpwm, bool polarity_low, bool polarity_high);
/* post_scale 0 is 1:1 (4 bits), pre_scale 0 is divide by 1 (3 bits). */
mcpwm_error_t mcpwm_period_control_config(MCPWM_Type* mcpwm, uint32_t post_scale,
                                          uint32_t pre_scale, uint8_t channel);
mcpwm_error_t mcpwm_start(MCPWM_Type* mcpwm, uint8_t channel);
mcpwm_error_t mcpwm_stop(MCPWM_Type* mcpwm, uint8_t channel);
/* Holds the channel's counter at its start value until the reset bit is cleared. */
mcpwm_error_t mcpwm_counter_reset(MCPWM_Type* mcpwm, uint8_t channel);

#ifdef __cplusplus
}
#endif
