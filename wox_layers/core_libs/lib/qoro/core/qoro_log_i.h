/* Internal to the core: the crash routine's access to the log. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* From now on raw output reaches every sink whoever holds the log mutex:
 * interrupts are masked for good, so nothing else can run. */
void __qoro_log_enter_crash_mode(void);

#ifdef __cplusplus
}
#endif
