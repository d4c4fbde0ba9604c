/* P-256 key pairs and ECDH. Keys are big-endian bytes: a public key is X‖Y
 * (64 bytes), a private key 32 bytes. */
#ifndef TINYCRYPT_ECC_DH_H
#define TINYCRYPT_ECC_DH_H

#include "tinycrypt/ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A fresh key pair from the random source. */
int uECC_make_key(uint8_t* p_public_key, uint8_t* p_private_key);

/* The X coordinate (32 bytes) of private * public; fails for a public key
 * that is not on the curve. */
int uECC_shared_secret(const uint8_t* p_public_key, const uint8_t* p_private_key,
                       uint8_t* p_secret);

#ifdef __cplusplus
}
#endif

#endif /* TINYCRYPT_ECC_DH_H */
