/*
 * Cortex-M4 core peripherals, host build: the system control space at its
 * architectural addresses, reached through the register seam, and the
 * CMSIS-Core functions that the firmware calls. The device header defines
 * IRQn_Type before including this file.
 */
#ifndef SIM_CORE_CM4_H
#define SIM_CORE_CM4_H

#include <stdint.h>

#include "cmsis_gcc.h"
#include "sim_reg.h"

#ifndef __NVIC_PRIO_BITS
/* The device header may define its own value first. Six bits give priorities 0 to 63, with 0 the
   most urgent. */
#define __NVIC_PRIO_BITS 6U
#endif

/* The reserved words keep each bank at its hardware offset: 8 registers and 24 reserved words make
   0x80 bytes, so ICER starts at 0x80 and ISPR at 0x100. */
typedef struct {
    sim::Reg32 ISER[8U];
    uint32_t RESERVED0[24U];
    sim::Reg32 ICER[8U];
    uint32_t RESERVED1[24U];
    sim::Reg32 ISPR[8U];
    uint32_t RESERVED2[24U];
    sim::Reg32 ICPR[8U];
    uint32_t RESERVED3[24U];
    sim::Reg32 IABR[8U];
    uint32_t RESERVED4[56U];
    sim::Reg8 IP[240U];
    uint32_t RESERVED5[644U];
    sim::Reg32 STIR;
} NVIC_Type;

typedef struct {
    sim::Reg32 CPUID;
    sim::Reg32 ICSR;
    sim::Reg32 VTOR;
    sim::Reg32 AIRCR;
    sim::Reg32 SCR;
    sim::Reg32 CCR;
    /* One byte each for exceptions 4 to 15, so SHP[0] belongs to exception 4. */
    sim::Reg8 SHP[12U];
    sim::Reg32 SHCSR;
    sim::Reg32 CFSR;
    sim::Reg32 HFSR;
    sim::Reg32 DFSR;
    sim::Reg32 MMFAR;
    sim::Reg32 BFAR;
    sim::Reg32 AFSR;
} SCB_Type;

typedef struct {
    sim::Reg32 CTRL;
    sim::Reg32 LOAD;
    sim::Reg32 VAL;
    sim::Reg32 CALIB;
} SysTick_Type;

typedef struct {
    sim::Reg32 CTRL;
    sim::Reg32 CYCCNT;
} DWT_Type;

typedef struct {
    sim::Reg32 DHCSR;
    sim::Reg32 DCRSR;
    sim::Reg32 DCRDR;
    sim::Reg32 DEMCR;
} CoreDebug_Type;

/* On the host a register's own address is what goes to the bus, so a wrong offset would silently
   reach another register. */
static_assert(__builtin_offsetof(NVIC_Type, IP) == 0x300, "NVIC layout");
static_assert(__builtin_offsetof(NVIC_Type, STIR) == 0xE00, "NVIC layout");
static_assert(__builtin_offsetof(SCB_Type, SHCSR) == 0x24, "SCB layout");
static_assert(__builtin_offsetof(SCB_Type, BFAR) == 0x38, "SCB layout");

#define SCS_BASE (0xE000E000UL)
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)
#define CoreDebug_BASE (0xE000EDF0UL)
#define DWT_BASE (0xE0001000UL)

/* These pointers are not backed by memory on the host; access goes through the Reg members only. */
#define SCB ((SCB_Type*)SCB_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define DWT ((DWT_Type*)DWT_BASE)
#define CoreDebug ((CoreDebug_Type*)CoreDebug_BASE)

#define SCB_ICSR_PENDSVSET_Msk (1UL << 28)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26)
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFUL)
/* The core ignores a write to AIRCR unless this field holds 0x5FA. */
#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ_Msk (1UL << 2)
#define SCB_SHCSR_USGFAULTENA_Msk (1UL << 18)
#define SCB_SHCSR_BUSFAULTENA_Msk (1UL << 17)
#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16)
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFUL)
#define DWT_CTRL_CYCCNTENA_Msk (1UL << 0)
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1UL << 0)
#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24)
#define CoreDebug_DEMCR_MON_EN_Msk (1UL << 16)

__STATIC_INLINE uint32_t NVIC_GetPriorityGrouping(void) {
    return (uint32_t)((SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos);
}

__STATIC_INLINE void NVIC_SetPriorityGrouping(uint32_t group) {
    uint32_t value = SCB->AIRCR;
    /* The key field reads back as a different value, so it is cleared along with the old grouping
       before the new bits are ORed in. */
    value &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    value |= (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | ((group & 7UL) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = value;
}

__STATIC_INLINE void NVIC_EnableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        /* The upper bits pick the word and the low five the bit: interrupt 37 gives ISER[1] and
           0x20. Writing zeros has no effect, so no read is needed and other interrupts keep their
           state. Negative numbers are core exceptions, which have no bit here. */
        NVIC->ISER[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}

__STATIC_INLINE void NVIC_DisableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ICER[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
        /* The barriers make the disable take effect before the code that follows runs. */
        __DSB();
        __ISB();
    }
}

__STATIC_INLINE uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0) {
        return 0U;
    }
    return (NVIC->ISER[((uint32_t)irqn) >> 5] >> (((uint32_t)irqn) & 0x1FUL)) & 1UL;
}

__STATIC_INLINE uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0) {
        return 0U;
    }
    return (NVIC->ISPR[((uint32_t)irqn) >> 5] >> (((uint32_t)irqn) & 0x1FUL)) & 1UL;
}

__STATIC_INLINE void NVIC_SetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ISPR[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}

__STATIC_INLINE void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ICPR[((uint32_t)irqn) >> 5] = 1UL << (((uint32_t)irqn) & 0x1FUL);
    }
}

__STATIC_INLINE void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
    /* The priority sits in the top bits of the byte: 5 becomes 5 << 2 = 20. Bits that do not fit
       are lost, so 64 turns into 0, the most urgent level. */
    const uint8_t encoded = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFUL);
    if ((int32_t)irqn >= 0) {
        NVIC->IP[(uint32_t)irqn] = encoded;
    } else {
        /* Maps -12 to -1 onto SHP[0] to SHP[11]: for -1 the low four bits are 15, less 4 is 11.
           Lower numbers have no entry and must not be passed. */
        SCB->SHP[(((uint32_t)irqn) & 0xFUL) - 4UL] = encoded;
    }
}

__STATIC_INLINE uint32_t NVIC_GetPriority(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        return ((uint32_t)NVIC->IP[(uint32_t)irqn]) >> (8U - __NVIC_PRIO_BITS);
    }
    return ((uint32_t)SCB->SHP[(((uint32_t)irqn) & 0xFUL) - 4UL]) >> (8U - __NVIC_PRIO_BITS);
}

/* Splits the priority bits between preemption and subpriority. With six bits and group 3 there are
   4 preempt bits and 2 sub bits, so preempt 5 and sub 1 give (5 << 2) | 1 = 21. Group 0 leaves no
   sub bits, and sub is dropped. The result is not yet shifted into the register's top bits;
   NVIC_SetPriority does that. */
__STATIC_INLINE uint32_t NVIC_EncodePriority(uint32_t group, uint32_t preempt, uint32_t sub) {
    const uint32_t grouping = group & 7UL;
    const uint32_t preempt_bits =
        ((7UL - grouping) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7UL - grouping);
    /* For groups below 7 the subtraction wraps, and adding the priority bits wraps it back: 3 - 7
       + 6 is 2. */
    const uint32_t sub_bits =
        ((grouping + __NVIC_PRIO_BITS) < 7UL) ? 0UL : ((grouping - 7UL) + __NVIC_PRIO_BITS);
    return ((preempt & ((1UL << preempt_bits) - 1UL)) << sub_bits) |
           (sub & ((1UL << sub_bits) - 1UL));
}

__STATIC_INLINE void NVIC_SystemReset(void) {
    __DSB();
    /* Writes the key and the request together, and carries the priority grouping over. */
    SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    for (;;) {
        __NOP();
    }
}

__STATIC_INLINE uint32_t SysTick_Config(uint32_t ticks) {
    /* Zero ticks wraps to a huge number and is refused too. The largest accepted count is
       0x1000000, as the counter has 24 bits. */
    if ((ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) {
        return 1UL;
    }
    /* The counter passes through zero, so a period is LOAD + 1 ticks: 1000 ticks need 999. */
    SysTick->LOAD = ticks - 1UL;
    /* The lowest priority, 63 with six bits; a caller wanting another must set it after this call. */
    NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
    /* Any write clears the counter, so the first period starts from LOAD once the timer is enabled
       below. */
    SysTick->VAL = 0UL;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0UL;
}

#endif /* SIM_CORE_CM4_H */
