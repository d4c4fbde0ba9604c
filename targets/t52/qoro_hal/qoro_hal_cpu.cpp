/*
 * Reads the cycle counter and converts SystemCoreClock to cycles per microsecond.
 */
#include "qoro_hal_cpu.h"

#include "si91x_device.h"

uint32_t qoro_hal_cpu_get_cycle_count(void) {
    return DWT->CYCCNT;
}

uint32_t qoro_hal_cpu_get_cycles_per_us(void) {
    return SystemCoreClock / 1000000u;
}
