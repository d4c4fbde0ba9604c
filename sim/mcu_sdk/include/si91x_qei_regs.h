/* Register block of the chip's quadrature encoder interface (QEI), host build. */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

typedef struct {
    sim::Reg32 QEI_STATUS_REG;         /* 0x00: direction of the last count */
    sim::Reg32 QEI_CTRL_REG_SET;       /* 0x04: write 1 to set control bits; reads the control */
    sim::Reg32 QEI_CTRL_REG_RESET;     /* 0x08: write 1 to clear control bits; reads the control */
    sim::Reg32 QEI_CNTLR_INIT_REG;     /* 0x0C: encoding mode */
    uint32_t RESERVED0[2];             /* 0x10: index counter, not used */
    sim::Reg32 QEI_POSITION_CNT_REG;   /* 0x18: the position counter (32 bits) */
    uint32_t RESERVED1[3];             /* 0x1C: maximum counts, not used */
    sim::Reg32 QEI_INTR_STS_REG;       /* 0x28: interrupt events (QEI_INTR_*) */
    sim::Reg32 QEI_INTR_ACK_REG;       /* 0x2C: write 1 to clear an event */
    sim::Reg32 QEI_INTR_MASK_REG;      /* 0x30: write 1 to mask; reads the mask */
    sim::Reg32 QEI_INTR_UNMASK_REG;    /* 0x34: write 1 to unmask */
    sim::Reg32 QEI_CLK_FREQ_REG;       /* 0x38: 9 bits */
    sim::Reg32 QEI_DELTA_TIME_REG;     /* 0x3C: length of the velocity window */
    sim::Reg32 QEI_VELOCITY_REG;       /* 0x40: counts in the last velocity window */
    sim::Reg32 QEI_VELOCITY_CMP_REG;   /* 0x44: "velocity less than" threshold */
    sim::Reg32 QEI_POSITION_MATCH_REG; /* 0x48: "position match" value */
} QEI_Type;

static_assert(__builtin_offsetof(QEI_Type, QEI_CNTLR_INIT_REG) == 0x0C, "QEI layout");
static_assert(__builtin_offsetof(QEI_Type, QEI_POSITION_CNT_REG) == 0x18, "QEI layout");
static_assert(__builtin_offsetof(QEI_Type, QEI_INTR_STS_REG) == 0x28, "QEI layout");
static_assert(__builtin_offsetof(QEI_Type, QEI_CLK_FREQ_REG) == 0x38, "QEI layout");
static_assert(__builtin_offsetof(QEI_Type, QEI_POSITION_MATCH_REG) == 0x48, "QEI layout");

#define QEI_BASE (0x47060000UL)
#define QEI ((QEI_Type*)QEI_BASE)

/* QEI_STATUS_REG */
#define QEI_STATUS_POSITION_CNTR_DIRECTION_Msk (1U << 1) /* 1: counting up */

/* Control (QEI_CTRL_REG_SET / _RESET) */
#define QEI_CTRL_START_VELOCITY_CNTR_Msk (1U << 11)

/* QEI_CNTLR_INIT_REG */
#define QEI_CNTLR_INIT_ENCODING_MODE_Pos 2U
#define QEI_CNTLR_INIT_ENCODING_MODE_Msk (3U << QEI_CNTLR_INIT_ENCODING_MODE_Pos)

#define QEI_CLK_FREQ_Msk (0x1FFU)

/* Interrupt bits: status, acknowledge, mask and unmask registers alike */
#define QEI_INTR_POSITION_CNTR_RESET_Msk (1U << 0)
#define QEI_INTR_INDEX_MATCH_Msk (1U << 1)
#define QEI_INTR_POSITION_CNTR_ERR_Msk (1U << 2)
#define QEI_INTR_VELOCITY_LESS_THAN_Msk (1U << 3)
#define QEI_INTR_POSITION_MATCH_Msk (1U << 4)
#define QEI_INTR_VELOCITY_COMP_OVER_Msk (1U << 5)
#define QEI_INTR_ALL_Msk (0x3FU)
