/*
 * The network processor's crypto engines, on its own copy of mbed TLS. The
 * only global names of that copy are these; nothing of the library is
 * visible to the rest of the program, so it never meets the firmware's copy.
 * Each returns 0 on success.
 */
#ifndef NWP_CRYPTO_ENGINE_H
#define NWP_CRYPTO_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NwpEngineAesCbc = 1,
    NwpEngineAesEcb = 2,
    NwpEngineAesCtr = 3,
} NwpEngineAesMode;

/* The generator restarts from `seed`: the same seed, the same bytes. */
void nwp_engine_random_seed(const uint8_t* seed, size_t length);
int nwp_engine_random(uint8_t* output, size_t length);

/* `iv` may be null for ECB. `length` a multiple of 16. */
int nwp_engine_aes_encrypt(NwpEngineAesMode mode, const uint8_t* key, size_t key_length,
                           const uint8_t* iv, const uint8_t* input, size_t length,
                           uint8_t* output);

/* Hashes `message` with SHA-`sha_bits` and signs it on P-`curve_bits`;
 * the signature is DER. */
int nwp_engine_ecdsa_sign(unsigned curve_bits, unsigned sha_bits, const uint8_t* scalar,
                          size_t scalar_length, const uint8_t* message, size_t message_length,
                          uint8_t* signature, size_t capacity, size_t* signature_length);

/* AES-256 in counter mode under the chip's secret: both wraps and unwraps. */
int nwp_engine_wrap_crypt(const uint8_t secret[32], const uint8_t iv[16], const uint8_t* input,
                          size_t length, uint8_t* output);

#ifdef __cplusplus
}
#endif

#endif
