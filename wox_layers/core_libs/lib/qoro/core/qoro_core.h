/* The core runtime's life: its initialisation and the scheduler's start in
 * main, the reaper in "Init" for the rest of the run. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The reaper's queue, the log (info level) and the record registry. Thread
 * mode, interrupts enabled, before the scheduler starts. */
void qoro_init(void);
/* Starts the scheduler; returns only if it stops. */
void qoro_run(void);
/* Reaps ended threads for ever: the last call of "Init". */
__attribute__((noreturn)) void qoro_background(void);

#ifdef __cplusplus
}
#endif
