/* The supervisor: polled health checks, and a stop of the device when one
 * keeps failing. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A row of the service table: "Supervisor", 2048-byte stack. */
int32_t supervisor_srv(void* arg);

/* Can the device key be read and sign? Healthy when there is none. */
bool supervisor_is_tls_crypto_healthy(void);

#ifdef __cplusplus
}
#endif
