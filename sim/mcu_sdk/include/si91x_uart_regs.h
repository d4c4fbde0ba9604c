/*
 * The chip's three 16550-style UARTs (USART0, UART1 and the ULP UART), host
 * build: the 16550 registers, the fractional divisor and the shadow, status,
 * reset and DMA-handshake registers of their family. All three share one
 * layout.
 */
#pragma once

#include <stdint.h>

#include "sim_reg.h"

typedef struct {
    union {
        sim::Reg32 RBR; /* 0x00 read: receive buffer (pops the receive FIFO) */
        sim::Reg32 THR; /* 0x00 write: transmit holding (pushes the transmit FIFO) */
        sim::Reg32 DLL; /* 0x00 with LCR_DLAB: divisor latch low */
    };
    union {
        sim::Reg32 IER; /* 0x04: interrupt enables */
        sim::Reg32 DLH; /* 0x04 with LCR_DLAB: divisor latch high */
    };
    union {
        sim::Reg32 IIR; /* 0x08 read: interrupt identification, FIFO enable echo */
        sim::Reg32 FCR; /* 0x08 write: FIFO control */
    };
    sim::Reg32 LCR; /* 0x0C: line control */
    sim::Reg32 MCR; /* 0x10: modem control */
    sim::Reg32 LSR; /* 0x14: line status (reading clears the error bits) */
    sim::Reg32 MSR; /* 0x18: modem status */
    sim::Reg32 SCR; /* 0x1C: scratch */
    uint32_t RESERVED0[23];
    sim::Reg32 USR; /* 0x7C: UART status */
    sim::Reg32 TFL; /* 0x80: transmit FIFO level */
    sim::Reg32 RFL; /* 0x84: receive FIFO level */
    sim::Reg32 SRR; /* 0x88: software reset */
    uint32_t RESERVED1[3];
    sim::Reg32 SFE; /* 0x98: shadow FIFO enable */
    uint32_t RESERVED2[3];
    sim::Reg32 DMASA; /* 0xA8: DMA software acknowledge */
    uint32_t RESERVED3[5];
    sim::Reg32 DLF; /* 0xC0: fractional divisor, 1/64 units */
} USART0_Type;

static_assert(__builtin_offsetof(USART0_Type, IIR) == 0x08, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, SCR) == 0x1C, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, USR) == 0x7C, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, SRR) == 0x88, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, SFE) == 0x98, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, DMASA) == 0xA8, "UART layout");
static_assert(__builtin_offsetof(USART0_Type, DLF) == 0xC0, "UART layout");

#define USART0_BASE 0x44000000UL
#define UART1_BASE 0x45020000UL
#define ULP_UART_BASE 0x24041800UL
#define USART0_BLOCK_SIZE 0x100UL
#define USART0 ((USART0_Type*)USART0_BASE)
#define UART1 ((USART0_Type*)UART1_BASE)
#define ULP_UART ((USART0_Type*)ULP_UART_BASE)

/* FIFO depth of each direction. */
#define USART_FIFO_DEPTH 16U

/* IER */
#define USART_IER_ERBFI (1UL << 0) /* received data available, character time-out */
#define USART_IER_ETBEI (1UL << 1) /* transmit holding register empty */
#define USART_IER_ELSI (1UL << 2)  /* receiver line status */
#define USART_IER_EDSSI (1UL << 3) /* modem status */

/* IIR */
#define USART_IIR_IID_Msk 0xFUL
#define USART_IIR_IID_MODEM_STATUS 0x0UL
#define USART_IIR_IID_NONE 0x1UL
#define USART_IIR_IID_THR_EMPTY 0x2UL
#define USART_IIR_IID_RX_DATA 0x4UL
#define USART_IIR_IID_LINE_STATUS 0x6UL
#define USART_IIR_IID_CHAR_TIMEOUT 0xCUL
#define USART_IIR_FIFOSE_Msk (3UL << 6) /* both set while the FIFOs are enabled */

/* FCR (write only) */
#define USART_FCR_FIFOE (1UL << 0)
#define USART_FCR_RFIFOR (1UL << 1)
#define USART_FCR_XFIFOR (1UL << 2)
#define USART_FCR_DMAM (1UL << 3) /* DMA mode 1: requests by FIFO level */
#define USART_FCR_TET_Pos 4U      /* transmit empty trigger */
#define USART_FCR_TET_Msk (3UL << USART_FCR_TET_Pos)
#define USART_FCR_RT_Pos 6U /* receive trigger */
#define USART_FCR_RT_Msk (3UL << USART_FCR_RT_Pos)

/* LCR */
#define USART_LCR_DLS_Msk (3UL << 0) /* data bits - 5 */
#define USART_LCR_STOP (1UL << 2)
#define USART_LCR_PEN (1UL << 3)
#define USART_LCR_BC (1UL << 6)
#define USART_LCR_DLAB (1UL << 7)
#define USART_LCR_8N1 0x3UL

/* MCR */
#define USART_MCR_DTR (1UL << 0)
#define USART_MCR_RTS (1UL << 1)
#define USART_MCR_LOOPBACK (1UL << 4)
#define USART_MCR_AFCE (1UL << 5) /* automatic RTS/CTS flow control */

/* LSR */
#define USART_LSR_DR (1UL << 0)
#define USART_LSR_OE (1UL << 1)
#define USART_LSR_PE (1UL << 2)
#define USART_LSR_FE (1UL << 3)
#define USART_LSR_BI (1UL << 4)
#define USART_LSR_THRE (1UL << 5)
#define USART_LSR_TEMT (1UL << 6)
#define USART_LSR_RFE (1UL << 7)

/* MSR */
#define USART_MSR_DCTS (1UL << 0)
#define USART_MSR_CTS (1UL << 4) /* CTS asserted */

/* USR */
#define USART_USR_BUSY (1UL << 0)
#define USART_USR_TFNF (1UL << 1) /* transmit FIFO not full */
#define USART_USR_TFE (1UL << 2)  /* transmit FIFO empty */
#define USART_USR_RFNE (1UL << 3) /* receive FIFO not empty */
#define USART_USR_RFF (1UL << 4)  /* receive FIFO full */

/* SRR (write only) */
#define USART_SRR_UR (1UL << 0)  /* the whole UART */
#define USART_SRR_RFR (1UL << 1) /* receive FIFO */
#define USART_SRR_XFR (1UL << 2) /* transmit FIFO */

/* SFE */
#define USART_SFE_ENABLE (1UL << 0)

/* DMASA (write only) */
#define USART_DMASA_ACK (1UL << 0)

/* Divisor fields: the divisor is in 1/64 of the 16x oversampling clock. */
#define USART_DLF_Msk 0x3FUL
#define USART_DLF_BITS 6U
#define USART_DLL_Msk 0xFFUL
#define USART_DLH_Pos 14U
