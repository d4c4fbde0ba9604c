/*
 * Pins of the chip, host build: the HP and ULP GPIO controllers, their pads,
 * the UULP pins of the always-on domain with their interrupt block, the ULP
 * pins' SoC-side multiplexer and the pad selection registers.
 */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

/* ---- HP (0x46130000) and ULP (0x2404C000) GPIO controllers -------------- */
typedef struct {
    sim::Reg32 GPIO_CONFIG_REG; /* DIRECTION bit 0 (1 = input), MODE bits 2 to 5 */
    sim::Reg32 BIT_LOAD_REG;    /* the level: read for input, written for output */
    sim::Reg32 WORD_LOAD_REG;
    uint32_t RESERVED0;
} EGPIO_PIN_CONFIG_Type;

typedef struct {
    sim::Reg32 GPIO_INTR_CTRL; /* RISE bit 2, FALL bit 3, PIN bits 8 to 11, PORT bits 12, 13 */
    sim::Reg32
        GPIO_INTR_STATUS; /* status bit 0, edges bits 1, 2 (write 1 to clear), MASK_CLEAR bit 4 */
} EGPIO_INTR_Type;

typedef struct {
    EGPIO_PIN_CONFIG_Type PIN_CONFIG[80]; /* 0x000 */
    uint32_t RESERVED0[704];
    EGPIO_INTR_Type INTR[8]; /* 0x1000 */
} EGPIO_Type;

static_assert(__builtin_offsetof(EGPIO_Type, INTR) == 0x1000, "EGPIO layout");
static_assert(sizeof(EGPIO_PIN_CONFIG_Type) == 16, "EGPIO layout");

#define EGPIO_BASE 0x46130000UL
#define EGPIO ((EGPIO_Type*)EGPIO_BASE)
#define EGPIO1_BASE 0x2404C000UL /* the ULP controller */
#define EGPIO1 ((EGPIO_Type*)EGPIO1_BASE)

#define EGPIO_CONFIG_DIRECTION (1UL << 0)
#define EGPIO_CONFIG_MODE_Pos 2U
#define EGPIO_CONFIG_MODE_Msk (0xFUL << EGPIO_CONFIG_MODE_Pos)

#define EGPIO_INTR_RISE_EDGE_ENABLE (1UL << 2)
#define EGPIO_INTR_FALL_EDGE_ENABLE (1UL << 3)
#define EGPIO_INTR_PIN_NUMBER_Pos 8U
#define EGPIO_INTR_PIN_NUMBER_Msk (0xFUL << EGPIO_INTR_PIN_NUMBER_Pos)
#define EGPIO_INTR_PORT_NUMBER_Pos 12U
#define EGPIO_INTR_PORT_NUMBER_Msk (3UL << EGPIO_INTR_PORT_NUMBER_Pos)

#define EGPIO_INTR_STATUS_INTERRUPT (1UL << 0)
#define EGPIO_INTR_STATUS_RISE_EDGE (1UL << 1)
#define EGPIO_INTR_STATUS_FALL_EDGE (1UL << 2)
#define EGPIO_INTR_STATUS_CLEAR 7UL /* status and both edges */
#define EGPIO_INTR_STATUS_MASK_SET (1UL << 3)
#define EGPIO_INTR_STATUS_MASK_CLEAR (1UL << 4)

/* ---- pads ----------------------------------------------------------------- */
/* HP pads: one word per pin. */
typedef struct {
    sim::Reg32 PAD_CONFIG_REG[80];
} HP_PAD_Type;

#define HP_PAD_BASE 0x46004000UL
#define HP_PAD ((HP_PAD_Type*)HP_PAD_BASE)

#define PAD_DRIVE_STRENGTH_Msk (3UL << 0)
#define PAD_RECEIVER_ENABLE (1UL << 4)
#define PAD_SLEW_RATE (1UL << 5)
#define PAD_PULL_Pos 6U
#define PAD_PULL_Msk (3UL << PAD_PULL_Pos)

/* ULP pads: the pad fields (as in an HP pad word) per group of four pins, and
 * one receiver-enable bit per pin. */
typedef struct {
    sim::Reg32 ULP_PAD_CONFIG_REG_0; /* pins 0 to 3 in bits 0 to 7, pins 4 to 7 in bits 8 to 15 */
    sim::Reg32 ULP_PAD_CONFIG_REG_1; /* pins 8 to 11 in bits 0 to 7 */
    sim::Reg32 ULP_PAD_CONFIG_REG_2; /* receiver enable, bit = pin */
} ULP_PAD_CONFIG_Type;

#define ULP_PAD_CONFIG_BASE 0x2404A000UL
#define ULP_PAD_CONFIG ((ULP_PAD_CONFIG_Type*)ULP_PAD_CONFIG_BASE)

/* ---- UULP pins (always-on domain) ---------------------------------------- */
typedef struct {
    sim::Reg32 NPSS_GPIO_CTRLS[4]; /* one control word per pin */
} UULP_GPIO_Type;

#define UULP_GPIO_BASE 0x2404861CUL
#define UULP_GPIO ((UULP_GPIO_Type*)UULP_GPIO_BASE)

#define NPSS_GPIO_MODE_Msk (7UL << 0)
#define NPSS_GPIO_REN (1UL << 3)
#define NPSS_GPIO_OEN (1UL << 4) /* 1: output disabled */
#define NPSS_GPIO_OUT (1UL << 5)

typedef struct {
    uint32_t RESERVED0;
    sim::Reg32 NPSS_INTR_ENABLE_REG; /* 0x04: writing ones enables (bit pin + 1) */
    sim::Reg32 NPSS_INTR_CLEAR_REG;  /* 0x08: writing ones clears status bits */
    sim::Reg32 NPSS_INTR_STATUS_REG; /* 0x0C: bit pin + 1 */
    sim::Reg32 NPSS_GPIO_EDGE_REG;   /* 0x10: rising bit pin, falling bit pin + 8 */
    sim::Reg32 NPSS_GPIO_IN_REG;     /* 0x14: level, bit pin */
} UULP_GPIO_INTR_Type;

static_assert(__builtin_offsetof(UULP_GPIO_INTR_Type, NPSS_GPIO_IN_REG) == 0x14, "UULP layout");

#define UULP_GPIO_INTR_BASE 0x12080000UL
#define UULP_GPIO_INTR ((UULP_GPIO_INTR_Type*)UULP_GPIO_INTR_BASE)

#define NPSS_GPIO_EDGE_RISE_Pos 0U
#define NPSS_GPIO_EDGE_FALL_Pos 8U

/* ---- the ULP pins' multiplexer seen from the SoC --------------------------- */
typedef struct {
    sim::Reg32 ULP_SOC_GPIO_MODE_REG[12]; /* 3 bits per ULP pin */
} ULP_SOC_GPIO_Type;

#define ULP_SOC_GPIO_BASE 0x24041460UL
#define ULP_SOC_GPIO ((ULP_SOC_GPIO_Type*)ULP_SOC_GPIO_BASE)

#define ULP_SOC_GPIO_MODE_Msk 7UL

/* ---- pad selection ---------------------------------------------------------- */
typedef struct {
    sim::Reg32 PAD_SELECTION_REG_0; /* 0x41300610 */
    uint32_t RESERVED0;
    sim::Reg32 PAD_SELECTION_REG_1; /* 0x41300618 */
} PAD_SELECTION_Type;

#define PAD_SELECTION_BASE 0x41300610UL
#define PAD_SELECTION ((PAD_SELECTION_Type*)PAD_SELECTION_BASE)
