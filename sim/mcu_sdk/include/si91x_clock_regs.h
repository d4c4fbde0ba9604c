/*
 * Clock blocks of the chip, host build: the M4 clock block (gates, clock
 * selects, PLL control and status), the ULP subsystem's clock block and the
 * MCU state machine's clock and power registers.
 */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

/* ---- M4 clock block ------------------------------------------------------- */
typedef struct {
    /* Gates: a set register reads back the enables; writing ones sets them,
     * writing ones to the clear register clears them. */
    sim::Reg32 CLK_ENABLE_SET_REG2;   /* 0x00 */
    sim::Reg32 CLK_ENABLE_CLEAR_REG2; /* 0x04 */
    sim::Reg32 CLK_ENABLE_SET_REG3;   /* 0x08 */
    sim::Reg32 CLK_ENABLE_CLEAR_REG3; /* 0x0C */
    sim::Reg32 CLK_ENABLE_SET_REG1;   /* 0x10 */
    sim::Reg32 CLK_ENABLE_CLEAR_REG1; /* 0x14 */
    uint32_t RESERVED0[1];
    sim::Reg32 CLK_CONFIG_REG1; /* 0x1C: QSPI clock */
    sim::Reg32 CLK_CONFIG_REG2; /* 0x20: USART clocks */
    uint32_t RESERVED1[4];
    sim::Reg32 CLK_CONFIG_REG5; /* 0x34: M4 SoC clock, ULPSS divider */
    uint32_t RESERVED2[6];
    sim::Reg32 PLL_STAT_REG; /* 0x50: read only */
    uint32_t RESERVED3[3];
    sim::Reg32 SOC_PLL_CTRL_REG;  /* 0x60 */
    sim::Reg32 INTF_PLL_CTRL_REG; /* 0x64 */
} M4CLK_Type;

static_assert(__builtin_offsetof(M4CLK_Type, CLK_ENABLE_CLEAR_REG1) == 0x14, "M4CLK layout");
static_assert(__builtin_offsetof(M4CLK_Type, CLK_CONFIG_REG1) == 0x1C, "M4CLK layout");
static_assert(__builtin_offsetof(M4CLK_Type, CLK_CONFIG_REG5) == 0x34, "M4CLK layout");
static_assert(__builtin_offsetof(M4CLK_Type, PLL_STAT_REG) == 0x50, "M4CLK layout");
static_assert(__builtin_offsetof(M4CLK_Type, INTF_PLL_CTRL_REG) == 0x64, "M4CLK layout");

#define M4CLK_BASE 0x46000000UL
#define M4CLK ((M4CLK_Type*)M4CLK_BASE)

/* Gate bits that the clock routines switch themselves. */
#define M4CLK_REG2_QSPI_CLK_ENABLE (1UL << 11)
#define M4CLK_REG2_QSPI_HCLK_ENABLE (1UL << 12)
#define M4CLK_REG3_QSPI_CLK_ONEHOT_ENABLE (1UL << 13)
#define M4CLK_REG3_QSPI_M4_SOC_SYNC (1UL << 14)

/* CLK_CONFIG_REG1 */
#define M4CLK_QSPI_CLK_SEL_Pos 0U
#define M4CLK_QSPI_CLK_SEL_Msk (7UL << M4CLK_QSPI_CLK_SEL_Pos)
#define M4CLK_QSPI_CLK_DIV_FAC_Pos 3U
#define M4CLK_QSPI_CLK_DIV_FAC_Msk (0x3FUL << M4CLK_QSPI_CLK_DIV_FAC_Pos)
#define M4CLK_QSPI_CLK_SWALLOW_SEL (1UL << 9)
#define M4CLK_QSPI_ODD_DIV_SEL (1UL << 10)
/* Hardware sources of the QSPI clock. */
#define M4CLK_QSPI_SRC_ULPREF 0U
#define M4CLK_QSPI_SRC_INTF_PLL 1U
#define M4CLK_QSPI_SRC_MODEM_PLL 2U
#define M4CLK_QSPI_SRC_SOC_PLL 3U

/* CLK_CONFIG_REG2: the clocks of USART0 (the block's "USART1") and UART1 ("USART2"). */
#define M4CLK_USART1_SCLK_SEL_Pos 0U
#define M4CLK_USART1_SCLK_SEL_Msk (7UL << M4CLK_USART1_SCLK_SEL_Pos)
#define M4CLK_USART1_SCLK_DIV_FAC_Pos 4U
#define M4CLK_USART1_SCLK_DIV_FAC_Msk (0xFUL << M4CLK_USART1_SCLK_DIV_FAC_Pos)
#define M4CLK_USART2_SCLK_SEL_Pos 8U
#define M4CLK_USART2_SCLK_SEL_Msk (7UL << M4CLK_USART2_SCLK_SEL_Pos)
#define M4CLK_USART2_SCLK_DIV_FAC_Pos 12U
#define M4CLK_USART2_SCLK_DIV_FAC_Msk (0xFUL << M4CLK_USART2_SCLK_DIV_FAC_Pos)

/* CLK_CONFIG_REG5 */
#define M4CLK_M4_SOC_CLK_SEL_Pos 0U
#define M4CLK_M4_SOC_CLK_SEL_Msk (0xFUL << M4CLK_M4_SOC_CLK_SEL_Pos)
#define M4CLK_M4_SOC_CLK_DIV_FAC_Pos 4U
#define M4CLK_M4_SOC_CLK_DIV_FAC_Msk (0x3FUL << M4CLK_M4_SOC_CLK_DIV_FAC_Pos)
#define M4CLK_ULPSS_CLK_DIV_FAC_Pos 16U
#define M4CLK_ULPSS_CLK_DIV_FAC_Msk (0x3FUL << M4CLK_ULPSS_CLK_DIV_FAC_Pos)

/* PLL_STAT_REG */
#define M4CLK_INTF_PLL_LOCK (1UL << 3)
#define M4CLK_I2S_PLL_LOCK (1UL << 4)
#define M4CLK_SOC_PLL_LOCK (1UL << 5)
#define M4CLK_MODEM_PLL_LOCK (1UL << 6)
#define M4CLK_M4_SOC_CLK_SWITCHED (1UL << 8)
#define M4CLK_QSPI_CLK_SWITCHED (1UL << 9)
#define M4CLK_USART1_SCLK_SWITCHED (1UL << 10)
#define M4CLK_USART2_SCLK_SWITCHED (1UL << 11)

/* SOC_PLL_CTRL_REG, INTF_PLL_CTRL_REG: output = reference / N * M, locked
 * some microseconds after it is enabled with valid factors. */
#define M4CLK_PLL_ENABLE (1UL << 0)
#define M4CLK_PLL_N_Pos 4U
#define M4CLK_PLL_N_Msk (0x3FUL << M4CLK_PLL_N_Pos)
#define M4CLK_PLL_M_Pos 16U
#define M4CLK_PLL_M_Msk (0x3FFUL << M4CLK_PLL_M_Pos)

/* ---- ULP subsystem clock block ------------------------------------------ */
typedef struct {
    sim::Reg32 ULP_CLK_ENABLE_REG; /* 0x00: gates, changed by read-modify-write */
    uint32_t RESERVED0[6];
    sim::Reg32 ULP_UART_CLK_GEN_REG; /* 0x1C: ULP UART clock select, bits 0 to 3 */
} ULPCLK_Type;

static_assert(__builtin_offsetof(ULPCLK_Type, ULP_UART_CLK_GEN_REG) == 0x1C, "ULPCLK layout");

#define ULPCLK_BASE 0x24041400UL
#define ULPCLK ((ULPCLK_Type*)ULPCLK_BASE)

#define ULPCLK_ULP_UART_CLK_SEL_Pos 0U
#define ULPCLK_ULP_UART_CLK_SEL_Msk (0xFUL << ULPCLK_ULP_UART_CLK_SEL_Pos)

/* ---- MCU state machine (always-on domain) ------------------------------- */
typedef struct {
    sim::Reg32 MCU_FSM_POWER_CTRL_REG;           /* 0x00: power-state set-up */
    sim::Reg32 MCU_FSM_DCDC_CTRL_REG;            /* 0x04: DC-DC output voltage */
    sim::Reg32 MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP; /* 0x08 */
} MCU_FSM_Type;

#define MCU_FSM_BASE 0x24048100UL
#define MCU_FSM ((MCU_FSM_Type*)MCU_FSM_BASE)

/* MCU_FSM_POWER_CTRL_REG: the registers of power state 4 are in place. */
#define MCU_FSM_PS4_REGISTERS_SET (1UL << 0)
/* MCU_FSM_DCDC_CTRL_REG: output voltage select, bits 0 to 3 (higher is more). */
#define MCU_FSM_DCDC_VOLTAGE_Msk (0xFUL)
/* MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP */
#define MCU_FSM_ULP_32KHZ_XTAL_CLK_EN (1UL << 18)
