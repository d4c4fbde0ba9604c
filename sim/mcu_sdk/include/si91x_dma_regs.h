/*
 * The micro-DMA controller UDMA0 (PL230 kind, vendor extensions from 0xB0),
 * host build, and the two M4 registers written around a channel's start.
 */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

typedef struct {
    sim::Reg32 DMA_STATUS;           /* 0x000: read only */
    sim::Reg32 DMA_CFG;              /* 0x004: bit 0 master enable */
    sim::Reg32 CTRL_BASE_PTR;        /* 0x008: 32 primary, then 32 alternate descriptors */
    sim::Reg32 ALT_CTRL_BASE_PTR;    /* 0x00C: read only */
    sim::Reg32 DMA_WAITONREQ_STATUS; /* 0x010 */
    sim::Reg32 CHNL_SW_REQUEST;      /* 0x014 */
    sim::Reg32 CHNL_USEBURST_SET;    /* 0x018 */
    sim::Reg32 CHNL_USEBURST_CLR;    /* 0x01C */
    sim::Reg32 CHNL_REQ_MASK_SET;    /* 0x020 */
    sim::Reg32 CHNL_REQ_MASK_CLR;    /* 0x024 */
    sim::Reg32 CHNL_ENABLE_SET;      /* 0x028: reads the enables */
    sim::Reg32 CHNL_ENABLE_CLR;      /* 0x02C */
    sim::Reg32 CHNL_PRI_ALT_SET;     /* 0x030: reads the alternate selects */
    sim::Reg32 CHNL_PRI_ALT_CLR;     /* 0x034 */
    sim::Reg32 CHNL_PRIORITY_SET;    /* 0x038 */
    sim::Reg32 CHNL_PRIORITY_CLR;    /* 0x03C */
    uint32_t RESERVED0[3];
    sim::Reg32 ERR_CLR; /* 0x04C */
    uint32_t RESERVED1[24];
    sim::Reg32 UDMA_SKIP_DESC_FETCH_REG; /* 0x0B0 */
    sim::Reg32
        UDMA_DONE_STATUS_REG; /* 0x0B4: a channel's bit per done transfer, write 1 to clear */
    sim::Reg32 UDMA_CONFIG_CTRL_REG; /* 0x0B8 */
} UDMA0_Type;

static_assert(__builtin_offsetof(UDMA0_Type, CHNL_ENABLE_SET) == 0x028, "UDMA layout");
static_assert(__builtin_offsetof(UDMA0_Type, ERR_CLR) == 0x04C, "UDMA layout");
static_assert(__builtin_offsetof(UDMA0_Type, UDMA_SKIP_DESC_FETCH_REG) == 0x0B0, "UDMA layout");
static_assert(__builtin_offsetof(UDMA0_Type, UDMA_CONFIG_CTRL_REG) == 0x0B8, "UDMA layout");

#define UDMA0_BASE 0x44030000UL
#define UDMA0 ((UDMA0_Type*)UDMA0_BASE)

/* Set around a channel's start: bit 0 of the first, the channel's bit of the second. */
#define UDMA0_M4_ENABLE_REG_ADDR 0x46008058UL
#define UDMA0_CHNL_REQ_ENABLE_REG_ADDR 0x4611000CUL
#define UDMA0_M4_ENABLE_REG (*(sim::Reg32*)UDMA0_M4_ENABLE_REG_ADDR)
#define UDMA0_CHNL_REQ_ENABLE_REG (*(sim::Reg32*)UDMA0_CHNL_REQ_ENABLE_REG_ADDR)
