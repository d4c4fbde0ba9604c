/*
 * Brings the hardware layer up in two fixed sequences, with the full clock set-up ahead of the
 * serial control and the PWM, so that a divisor taken from SystemCoreClock there comes from 180
 * MHz and not from the early 40.
 */
#include "qoro_hal.h"

#include "qoro_hal_bus.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_cortex.h"
#include "qoro_hal_dma.h"
#include "qoro_hal_interrupt.h"
#include "qoro_hal_memory.h"
#include "qoro_hal_os.h"
#include "qoro_hal_pwm.h"
#include "qoro_hal_random.h"
#include "qoro_hal_resources.h"
#include "qoro_hal_serial_control.h"
#include "sl_mbedtls.h"

void qoro_hal_init_early(void) {
    qoro_hal_cortex_init_early();
    qoro_hal_clock_init_early();
    qoro_hal_bus_init_early();
    qoro_hal_dma_init_early();
    qoro_hal_resources_init_early();
    qoro_hal_os_init();
}

void qoro_hal_init(void) {
    qoro_hal_memory_init();
    qoro_hal_clock_init();
    qoro_hal_random_init();
    qoro_hal_serial_control_init();
    qoro_hal_interrupt_init();
    qoro_hal_resources_init();
    qoro_hal_pwm_init();
    sl_mbedtls_init();
}
