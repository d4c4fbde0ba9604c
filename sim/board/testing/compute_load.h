/*
 * Compute for tests and benchmarks of the board: code built as firmware is,
 * so that its function entries cost board time, with nothing else in it.
 */
#ifndef COMPUTE_LOAD_H
#define COMPUTE_LOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `entries` function entries (one more for the call itself). */
uint32_t compute_load_run(uint32_t entries);
/* Computes until *flag is non-zero; returns the function entries it made. */
uint32_t compute_load_until(const volatile uint32_t* flag);
/* One frame holding a local block of 1 KiB or 8 KiB, then a call below it. */
uint32_t compute_load_frame_1k(void);
uint32_t compute_load_frame_8k(void);

#ifdef __cplusplus
}
#endif

#endif /* COMPUTE_LOAD_H */
