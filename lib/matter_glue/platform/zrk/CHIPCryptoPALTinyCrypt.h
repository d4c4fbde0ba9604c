// The crypto platform layer: P-256 on the P-256 library (tinycrypt/ecc*.h),
// hashes, MACs, key derivation and AES-CCM on mbed TLS, randomness from the
// hardware generator. Here: the layouts of the opaque contexts the stack's
// objects carry.
//
// What comes from outside is checked before use: a point must be 65 bytes
// starting 0x04 and lie on the curve (the peer's SPAKE2+ shares, the remote
// ECDH key), a field element at least 32 bytes, reduced whole. Key material
// in these contexts and in temporaries is zeroed when done and never logged.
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
