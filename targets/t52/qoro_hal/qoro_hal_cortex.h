/* Trace unit, cycle counter and reset of the Cortex-M4. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Trace and debug monitor on; the cycle counter enabled from zero. */
void qoro_hal_cortex_init_early(void);
__attribute__((noreturn)) void qoro_hal_cortex_system_reset(void);

#ifdef __cplusplus
}
#endif
