/* Exception set-up, interrupt slots, time spent in handlers, fault handlers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    QoroHalInterruptIdTimer0 = 0,
    QoroHalInterruptIdTimer1 = 1,
    QoroHalInterruptIdTimer2 = 2,
    QoroHalInterruptIdTimer3 = 3,
    QoroHalInterruptIdQEI = 4,
    QoroHalInterruptIdMax = 5,
} QoroHalInterruptId;

typedef enum : int8_t {
    QoroHalInterruptPriorityLowest = -3,
    QoroHalInterruptPriorityLower = -2,
    QoroHalInterruptPriorityLow = -1,
    QoroHalInterruptPriorityNormal = 0,
    QoroHalInterruptPriorityHigh = 1,
    QoroHalInterruptPriorityHigher = 2,
    QoroHalInterruptPriorityHighest = 3,
    /* Above the kernel's mask: such a handler must not call the kernel. */
    QoroHalInterruptPriorityKamiSama = 6,
} QoroHalInterruptPriority;

typedef void (*QoroHalInterruptISR)(void* context);

void qoro_hal_interrupt_init(void);
void qoro_hal_interrupt_set_isr(QoroHalInterruptId index, QoroHalInterruptISR isr, void* context);
/* Installs (isr non-null, into an empty slot) or removes (isr null) a handler. */
void qoro_hal_interrupt_set_isr_ex(QoroHalInterruptId index, QoroHalInterruptPriority priority,
                                   QoroHalInterruptISR isr, void* context);
/* Processor cycles spent in SysTick and the slot handlers; wraps. */
uint32_t qoro_hal_interrupt_get_time_in_isr_total(void);
/* The name of an exception number (IPSR), or null. */
const char* qoro_hal_interrupt_get_name(uint8_t exception_number);
/* NVIC priority of an interrupt, encoded with the current grouping. */
void qoro_hal_interrupt_set_nvic_priority(int32_t irqn, uint32_t preempt_priority);

#ifdef __cplusplus
}
#endif
