/* The TLS signer: hands over stored certificates and signs with the stored
 * device key on intercom channel 7, one request at a time. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A row of the service table: "TlsCryptoSrv", 1024-byte stack. */
int32_t tls_crypto_srv(void* arg);

#ifdef __cplusplus
}
#endif
