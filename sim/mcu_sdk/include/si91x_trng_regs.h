/* Register block of the chip's true random number generator, host build. */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

typedef struct {
    sim::Reg32 TRNG_CTRL; /* bit 0: the generator runs */
    sim::Reg32 TRNG_RAND; /* one random word per read */
} TRNG_Type;

static_assert(__builtin_offsetof(TRNG_Type, TRNG_CTRL) == 0x00, "TRNG layout");
static_assert(__builtin_offsetof(TRNG_Type, TRNG_RAND) == 0x04, "TRNG layout");

#define TRNG_BASE (0x45090000UL)
#define TRNG ((TRNG_Type*)TRNG_BASE)

#define TRNG_CTRL_ENABLE_Msk (1U << 0)
