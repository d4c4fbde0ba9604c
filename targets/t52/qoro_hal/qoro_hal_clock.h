/* The core's clocks and the system tick. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor's clock update on the 40 MHz reference; it also enables
 * interrupts. SystemCoreClock reads 40 MHz afterwards. */
void qoro_hal_clock_init_early(void);
/* In "Init": 180 MHz core from the SoC PLL, the interface PLL for the QSPI
 * flash, the 1 kHz system tick. Anything that derives a divisor from
 * SystemCoreClock is configured after it. */
void qoro_hal_clock_init(void);

#ifdef __cplusplus
}
#endif
