// The crypto platform layer on the P-256 library and mbed TLS: the layouts
// of the opaque contexts the stack's objects carry.
#pragma once

#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "tinycrypt/ecc.h"

namespace chip {
namespace Crypto {

// The key pair as the P-256 library takes it: big-endian X‖Y and d.
struct QoroP256Keypair {
    uint8_t public_key[2 * NUM_ECC_BYTES];
    uint8_t private_key[NUM_ECC_BYTES];
};
static_assert(sizeof(QoroP256Keypair) == kMAX_P256Keypair_Context_Size);

// SPAKE2+ points (X then Y, native words) and scalars (native words).
struct QoroSpake2pContext {
    uECC_word_t M[2 * NUM_ECC_WORDS];
    uECC_word_t N[2 * NUM_ECC_WORDS];
    uECC_word_t X[2 * NUM_ECC_WORDS];
    uECC_word_t Y[2 * NUM_ECC_WORDS];
    uECC_word_t L[2 * NUM_ECC_WORDS];
    uECC_word_t Z[2 * NUM_ECC_WORDS];
    uECC_word_t V[2 * NUM_ECC_WORDS];
    uECC_word_t w0[NUM_ECC_WORDS];
    uECC_word_t w1[NUM_ECC_WORDS];
    uECC_word_t xy[NUM_ECC_WORDS];
    uECC_word_t tempbn[NUM_ECC_WORDS];
};
static_assert(sizeof(QoroSpake2pContext) <= kMAX_Spake2p_Context_Size);

}  // namespace Crypto
}  // namespace chip
