/*
 * Turns on the cycle counter, where TRCENA has to come first because it enables the DWT unit.
 */
#include "qoro_hal_cortex.h"

#include "si91x_device.h"

void qoro_hal_cortex_init_early(void) {
    CoreDebug->DEMCR = CoreDebug->DEMCR | CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL = DWT->CTRL | DWT_CTRL_CYCCNTENA_Msk;
}

void qoro_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
    for (;;) {
    }
}
