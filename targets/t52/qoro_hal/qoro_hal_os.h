/* Glue between the system tick and the kernel. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void qoro_hal_os_init(void);
/* Called by the SysTick handler: ticks before the scheduler starts are ignored. */
void qoro_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
