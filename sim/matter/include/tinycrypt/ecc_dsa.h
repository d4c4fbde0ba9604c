/* ECDSA on P-256. Signatures are r‖s, 64 big-endian bytes. */
#ifndef TINYCRYPT_ECC_DSA_H
#define TINYCRYPT_ECC_DSA_H

#include "tinycrypt/ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signs a hash with a random nonce from the random source. */
int uECC_sign(const uint8_t* p_private_key, const uint8_t* p_message_hash, unsigned p_hash_size,
              uint8_t* p_signature);

int uECC_verify(const uint8_t* p_public_key, const uint8_t* p_message_hash, unsigned p_hash_size,
                const uint8_t* p_signature);

#ifdef __cplusplus
}
#endif

#endif /* TINYCRYPT_ECC_DSA_H */
