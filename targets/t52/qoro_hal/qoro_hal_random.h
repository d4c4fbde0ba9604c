/* The true random number generator. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gates the generator's clock on; before any fill. */
void qoro_hal_random_init(void);
/* Fills `buf` with `len` random bytes. Thread context only; calls from
 * several threads are serialised. */
void qoro_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif
