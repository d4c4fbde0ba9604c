/* The core's cycle counter and clock rate. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The DWT cycle counter; wraps at 2^32 (about every 23.9 s at 180 MHz). */
uint32_t qoro_hal_cpu_get_cycle_count(void);
/* SystemCoreClock / 1000000: 40 after the early clock set-up, 180 after the full one. */
uint32_t qoro_hal_cpu_get_cycles_per_us(void);

#ifdef __cplusplus
}
#endif
