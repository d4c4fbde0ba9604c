/* The reset path of the host build: vector table, SystemInit, then main. */
#ifndef SIM_STARTUP_H
#define SIM_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

void sim_startup_run(int (*main_entry)(void));

#ifdef __cplusplus
}
#endif

#endif /* SIM_STARTUP_H */
