/* Port layer of the kernel stand-in: the Cortex-M4F port's types and macros. */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixes the widths of the kernel's basic types and maps its critical-section, interrupt-mask and
   yield macros onto port functions. Ticks are unsigned 32-bit values, so subtracting two of them
   stays right across a wrap. */
typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)

void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t basepri);
void vPortYield(void);
void vPortYieldFromISR(BaseType_t switch_required);
void xPortSysTickHandler(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
/* Drops the previous mask, so it cannot be nested by restoring. The FROM_ISR pair below returns
   the old mask, which must be handed back to the clear macro. */
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

#ifdef __cplusplus
}
#endif

#endif /* PORTMACRO_H */
