/*
 * The network processor's master boot record, host build: 496 bytes in
 * flash that the application core reads in place. On the host the bytes
 * are behind the board's bus, like a register block; the application core
 * cannot write them.
 */
#ifndef SL_SI91X_MBR_H
#define SL_SI91X_MBR_H

#include <stdint.h>

#include "sim_reg.h"

#define SL_SI91X_MBR_SIZE 496u

typedef struct {
    sim::Reg8 bytes[SL_SI91X_MBR_SIZE];
} SL_SI91X_MBR_Type;

static_assert(sizeof(SL_SI91X_MBR_Type) == SL_SI91X_MBR_SIZE, "boot record layout");

#define SL_SI91X_MBR_BASE (0x081F0000UL)
#define SL_SI91X_MBR ((const SL_SI91X_MBR_Type*)SL_SI91X_MBR_BASE)

#endif
