/* The key-setup check: partition Main holds each provisioned record exactly
 * once, and five AES keys still give their known ciphertexts. Callers hold
 * the record "wifi" open, as for any use of the key store. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool crypto_backup_verify_keys(void);
bool crypto_backup_verify_aes(void);
/* Both checks, the AES one only when the records are right. */
bool crypto_backup_verify_enclave(void);

#ifdef __cplusplus
}
#endif
