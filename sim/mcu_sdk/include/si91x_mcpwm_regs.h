/* Register block of the chip's motor-control PWM (MCPWM), host build. */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

#define MCPWM_CHANNEL_COUNT 4U

/* One channel's base timer. */
typedef struct {
    sim::Reg32 PWM_TIME_PRD_WR_REG;      /* +0x00: period in counts (16 bits) */
    sim::Reg32 PWM_TIME_PRD_CNTR_WR_REG; /* +0x04: counter start value (16 bits) */
    sim::Reg32 PWM_TIME_PRD_PARAM_REG;   /* +0x08: post-scale and pre-scale */
    sim::Reg32 PWM_TIME_PRD_CTRL_REG;    /* +0x0C: counter reset, run, base timer mode */
    uint32_t RESERVED[4];
} MCPWM_TIMER_Type;

typedef struct {
    uint32_t RESERVED0[8];                                      /* 0x00: interrupts, not used */
    MCPWM_TIMER_Type PWM_TIMER[MCPWM_CHANNEL_COUNT];            /* 0x20 */
    sim::Reg32 PWM_DUTYCYCLE_CTRL_SET_REG;                      /* 0xA0: write 1 to set */
    sim::Reg32 PWM_DUTYCYCLE_CTRL_RESET_REG;                    /* 0xA4: write 1 to clear */
    sim::Reg32 PWM_DUTYCYCLE_REG_WR_VALUE[MCPWM_CHANNEL_COUNT]; /* 0xA8: duty in counts */
    sim::Reg32 PWM_OP_CTRL_REG;                                 /* 0xB8: output polarities */
    sim::Reg32 PWM_OP_MODE_REG;                                 /* 0xBC: output mode per channel */
    sim::Reg32 PWM_TIME_PRD_COMMON_REG;                         /* 0xC0 */
} MCPWM_Type;

static_assert(sizeof(MCPWM_TIMER_Type) == 0x20, "MCPWM layout");
static_assert(__builtin_offsetof(MCPWM_Type, PWM_TIMER) == 0x20, "MCPWM layout");
static_assert(__builtin_offsetof(MCPWM_Type, PWM_DUTYCYCLE_CTRL_SET_REG) == 0xA0, "MCPWM layout");
static_assert(__builtin_offsetof(MCPWM_Type, PWM_DUTYCYCLE_REG_WR_VALUE) == 0xA8, "MCPWM layout");
static_assert(__builtin_offsetof(MCPWM_Type, PWM_TIME_PRD_COMMON_REG) == 0xC0, "MCPWM layout");

#define MCPWM_BASE (0x47070000UL)
#define MCPWM ((MCPWM_Type*)MCPWM_BASE)

/* PWM_TIME_PRD_PARAM_REG */
#define PWM_TIME_PRD_PARAM_POST_SCALE_Pos 0U
#define PWM_TIME_PRD_PARAM_POST_SCALE_Msk (0xFU << PWM_TIME_PRD_PARAM_POST_SCALE_Pos)
#define PWM_TIME_PRD_PARAM_PRE_SCALE_Pos 4U
#define PWM_TIME_PRD_PARAM_PRE_SCALE_Msk (0x7U << PWM_TIME_PRD_PARAM_PRE_SCALE_Pos)

/* PWM_TIME_PRD_CTRL_REG */
#define PWM_TIME_PRD_CTRL_CNTR_RESET_Msk (1U << 0) /* counter held at its start value */
#define PWM_TIME_PRD_CTRL_RUN_Msk (1U << 1)
#define PWM_TIME_PRD_CTRL_MODE_Pos 4U /* base timer mode */
#define PWM_TIME_PRD_CTRL_MODE_Msk (0x7U << PWM_TIME_PRD_CTRL_MODE_Pos)

/* PWM_DUTYCYCLE_CTRL_SET_REG / _RESET_REG */
#define PWM_DUTYCYCLE_CTRL_IMDT_UPDATE_EN_Msk (1U << 0)

/* PWM_OP_CTRL_REG */
#define PWM_OP_CTRL_POLARITY_LOW_Msk (1U << 0)  /* 1: low-side output active high */
#define PWM_OP_CTRL_POLARITY_HIGH_Msk (1U << 1) /* 1: high-side output active high */

/* PWM_OP_MODE_REG: bit n is channel n, 0 independent, 1 complementary */

/* PWM_TIME_PRD_COMMON_REG */
#define PWM_TIME_PRD_USE_0TH_TIMER_ONLY (1U << 0) /* every channel runs on timer 0 */
