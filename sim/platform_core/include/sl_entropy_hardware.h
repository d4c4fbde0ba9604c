/* The vendor platform core's entropy glue: mbed TLS's hardware source, the
 * chip's true random number generator. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len, size_t* olen);

#ifdef __cplusplus
}
#endif
