/* The hardware layer's bring-up, in the boot order. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Before the scheduler: cycle counter, early clocks (interrupts on), buses,
 * DMA, pins. */
void qoro_hal_init_early(void);
/* In "Init": memory, full clocks and tick, random numbers, the serial
 * control and the log port (log lines reach it from here on), interrupt
 * priorities, pin resources, the light's PWM, the crypto library's threading. */
void qoro_hal_init(void);

#ifdef __cplusplus
}
#endif
