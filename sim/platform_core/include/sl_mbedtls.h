/* The vendor platform core's crypto-library set-up, host build. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Installs mbed TLS's threading on mutexes of the core runtime (through the
 * CMSIS-RTOS2 interface), the PSA key-slot mutex among them. */
void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif
