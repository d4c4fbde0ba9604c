/* Reset of the whole chip. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void qoro_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
