/*
 * Device header of the SiWx917 application core, host build: interrupt
 * numbers and the core peripherals. Peripheral register blocks join as the
 * hardware layer programs them.
 */
#ifndef SIM_SI91X_DEVICE_H
#define SIM_SI91X_DEVICE_H

#include <stdint.h>

/* Negative values are the core's own exceptions; the others are the chip's interrupt lines. A
   line's vector table entry is its number plus 16, so USART0 at 38 uses entry 54. The numbers have
   gaps, so they must not be treated as a dense list. */
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    TIMER0_IRQn = 2,
    TIMER1_IRQn = 3,
    TIMER2_IRQn = 4,
    TIMER3_IRQn = 5,
    CAP_SENSOR_IRQn = 6,
    COMP2_IRQn = 7,
    COMP1_IRQn = 8,
    UDMA1_IRQn = 10,
    ADC_IRQn = 11,
    ULPSS_UART_IRQn = 12,
    I2C2_IRQn = 13,
    I2S1_IRQn = 14,
    IR_DECODER_IRQn = 15,
    SSI2_IRQn = 16,
    FIM_IRQn = 17,
    ULP_EGPIO_PIN_IRQn = 18,
    ULP_EGPIO_GROUP_IRQn = 19,
    NPSS_TO_MCU_WDT_INTR_IRQn = 20,
    NPSS_TO_MCU_GPIO_INTR_IRQn = 21,
    NPSS_TO_MCU_SYSRTC_INTR_IRQn = 22,
    NPSS_TO_MCU_BOD_INTR_IRQn = 23,
    NPSS_TO_MCU_BUTTON_INTR_IRQn = 24,
    NPSS_TO_MCU_SDC_INTR_IRQn = 25,
    NPSS_TO_MCU_WIRELESS_INTR_IRQn = 26,
    NPSS_MCU_INTR_IRQn = 27,
    MCU_CAL_ALARM_IRQn = 28,
    MCU_CAL_RTC_IRQn = 29,
    GPDMA_IRQn = 31,
    UDMA0_IRQn = 33,
    CT_IRQn = 34,
    HIF0_IRQn = 35,
    HIF1_IRQn = 36,
    SIO_IRQn = 37,
    USART0_IRQn = 38,
    UART1_IRQn = 39,
    EGPIO_WAKEUP_IRQn = 41,
    I2C0_IRQn = 42,
    SSISlave_IRQn = 44,
    GSPI0_IRQn = 46,
    SSI0_IRQn = 47,
    MCPWM_IRQn = 48,
    QEI_IRQn = 49,
    EGPIO_GROUP_0_IRQn = 50,
    EGPIO_GROUP_1_IRQn = 51,
    EGPIO_PIN_0_IRQn = 52,
    EGPIO_PIN_1_IRQn = 53,
    EGPIO_PIN_2_IRQn = 54,
    EGPIO_PIN_3_IRQn = 55,
    EGPIO_PIN_4_IRQn = 56,
    EGPIO_PIN_5_IRQn = 57,
    EGPIO_PIN_6_IRQn = 58,
    EGPIO_PIN_7_IRQn = 59,
    QSPI_IRQn = 60,
    I2C1_IRQn = 61,
    MVP_IRQn = 62,
    MVP_WAKEUP_IRQn = 63,
    I2S0_IRQn = 64,
    PLL_CLOCK_IRQn = 69,
    TASS_P2P_IRQn = 74,
} IRQn_Type;

/* The highest line number plus one (74 + 1), not the number of names above. A table of this size
   can be indexed by any line number, but not by the negative exceptions. */
#define SI91X_IRQ_COUNT 75

/* Defined before the core header, which uses it to place priorities in the top bits of a byte. Six
   bits give levels 0 to 63, lower being more urgent; level 5 is stored as 5 << 2 = 20. */
#define __NVIC_PRIO_BITS 6U
#include "core_cm4.h"

/* Peripheral register blocks, one header per peripheral. */
#include "si91x_clock_regs.h"
#include "si91x_dma_regs.h"
#include "si91x_gpio_regs.h"
#include "si91x_mcpwm_regs.h"
#include "si91x_qei_regs.h"
#include "si91x_trng_regs.h"
#include "si91x_uart_regs.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Changes when the core's clock is reconfigured, so a divider or tick count derived from it must
   be worked out again afterwards. */
extern uint32_t SystemCoreClock; /* Hz */
void SystemInit(void);
void SystemCoreClockUpdate(void);
#ifdef __cplusplus
}
#endif

#endif /* SIM_SI91X_DEVICE_H */
