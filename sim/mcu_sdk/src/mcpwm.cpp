// The MCU SDK's MCPWM driver, host build.
#include "si91x_mcpwm.h"

namespace {

// Channels 0 to 3 pass. The other functions call this before they index PWM_TIMER: channel 4 would
// land at 0x20 + 4 * 0x20 = 0xA0, on the duty cycle control registers.
bool valid_channel(uint8_t channel) {
    return channel < MCPWM_CHANNEL_COUNT;
}

// Replaces just the bits in `mask`; bits of `bits` outside it are dropped. The read and the write
// are separate accesses, so nothing else may change the same register between them.
void update_bits(sim::Reg32& reg, uint32_t mask, uint32_t bits) {
    reg = (static_cast<uint32_t>(reg) & ~mask) | (bits & mask);
}

}  // namespace

extern "C" {

// The 16-bit parameter types already match the width of both registers, so only the pointer and
// the channel need a check.
mcpwm_error_t mcpwm_set_time_period(MCPWM_Type* mcpwm, uint8_t channel, uint16_t period,
                                    uint16_t initial_value) {
    if (mcpwm == nullptr || !valid_channel(channel)) {
        return MCPWM_INVALID_PARAMETERS;
    }
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_WR_REG = period;
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_CNTR_WR_REG = initial_value;
    return MCPWM_OK;
}

mcpwm_error_t mcpwm_set_output_mode(MCPWM_Type* mcpwm, uint8_t mode, uint8_t channel) {
    if (mcpwm == nullptr || !valid_channel(channel) || mode > 1) {
        return MCPWM_INVALID_PARAMETERS;
    }
    // Channel 2 in mode 1 gives mask 0x4 and bits 0x4; the modes of the other channels stay as
    // they were.
    update_bits(mcpwm->PWM_OP_MODE_REG, 1u << channel, static_cast<uint32_t>(mode) << channel);
    return MCPWM_OK;
}

mcpwm_error_t mcpwm_set_base_timer_mode(MCPWM_Type* mcpwm, uint8_t mode, uint8_t channel) {
    // The mode is compared after shifting: 7 becomes 0x70, equal to the mask, and passes, while 8
    // becomes 0x80 and is refused.
    if (mcpwm == nullptr || !valid_channel(channel) ||
        (static_cast<uint32_t>(mode) << PWM_TIME_PRD_CTRL_MODE_Pos) > PWM_TIME_PRD_CTRL_MODE_Msk) {
        return MCPWM_INVALID_PARAMETERS;
    }
    // The run and counter reset bits share this register and must survive a change of mode.
    update_bits(mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG, PWM_TIME_PRD_CTRL_MODE_Msk,
                static_cast<uint32_t>(mode) << PWM_TIME_PRD_CTRL_MODE_Pos);
    return MCPWM_OK;
}

// There is no channel parameter because one pair of bits serves the whole block. Both bits are
// rewritten on each call, so passing false clears a polarity set earlier.
void mcpwm_set_output_polarity(MCPWM_Type* mcpwm, bool polarity_low, bool polarity_high) {
    if (mcpwm == nullptr) {
        return;
    }
    uint32_t bits = 0;
    if (polarity_low) {
        bits |= PWM_OP_CTRL_POLARITY_LOW_Msk;
    }
    if (polarity_high) {
        bits |= PWM_OP_CTRL_POLARITY_HIGH_Msk;
    }
    update_bits(mcpwm->PWM_OP_CTRL_REG,
                PWM_OP_CTRL_POLARITY_LOW_Msk | PWM_OP_CTRL_POLARITY_HIGH_Msk, bits);
}

mcpwm_error_t mcpwm_period_control_config(MCPWM_Type* mcpwm, uint32_t post_scale,
                                          uint32_t pre_scale, uint8_t channel) {
    if (mcpwm == nullptr || !valid_channel(channel) ||
        (post_scale << PWM_TIME_PRD_PARAM_POST_SCALE_Pos) > PWM_TIME_PRD_PARAM_POST_SCALE_Msk ||
        (pre_scale << PWM_TIME_PRD_PARAM_PRE_SCALE_Pos) > PWM_TIME_PRD_PARAM_PRE_SCALE_Msk) {
        return MCPWM_INVALID_PARAMETERS;
    }
    // The whole register is written, so both scales are replaced together: post-scale 3 with
    // pre-scale 2 gives 0x23.
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_PARAM_REG =
        (post_scale << PWM_TIME_PRD_PARAM_POST_SCALE_Pos) |
        (pre_scale << PWM_TIME_PRD_PARAM_PRE_SCALE_Pos);
    return MCPWM_OK;
}

mcpwm_error_t mcpwm_start(MCPWM_Type* mcpwm, uint8_t channel) {
    if (mcpwm == nullptr || !valid_channel(channel)) {
        return MCPWM_INVALID_PARAMETERS;
    }
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG |= PWM_TIME_PRD_CTRL_RUN_Msk;
    return MCPWM_OK;
}

mcpwm_error_t mcpwm_stop(MCPWM_Type* mcpwm, uint8_t channel) {
    if (mcpwm == nullptr || !valid_channel(channel)) {
        return MCPWM_INVALID_PARAMETERS;
    }
    // Clears the run bit alone; period, scales and mode stay in place for a later mcpwm_start.
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG &= ~PWM_TIME_PRD_CTRL_RUN_Msk;
    return MCPWM_OK;
}

mcpwm_error_t mcpwm_counter_reset(MCPWM_Type* mcpwm, uint8_t channel) {
    if (mcpwm == nullptr || !valid_channel(channel)) {
        return MCPWM_INVALID_PARAMETERS;
    }
    mcpwm->PWM_TIMER[channel].PWM_TIME_PRD_CTRL_REG |= PWM_TIME_PRD_CTRL_CNTR_RESET_Msk;
    return MCPWM_OK;
}

}  // extern "C"
