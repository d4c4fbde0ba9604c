/*
 * Passes a chip reset on to the Cortex layer's system reset.
 */
#include "qoro_hal_power.h"

#include "qoro_hal_cortex.h"

void qoro_hal_power_reset(void) {
    qoro_hal_cortex_system_reset();
}
