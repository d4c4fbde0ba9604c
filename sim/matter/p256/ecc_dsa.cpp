/*
 * Signs and verifies ready-made hashes with ECDSA on P-256 through mbed TLS. A signature is r then
 * s, each padded to NUM_ECC_BYTES big-endian, and both functions rely on that split. Signing needs
 * the random source; verifying passes none.
 */
#include "tinycrypt/ecc_dsa.h"

#include "ecc_i.h"
#include "mbedtls/ecdsa.h"

using namespace uecc;

// The key's range is checked before use. r is written before s, so a failure may leave p_signature
// partly filled.
int uECC_sign(const uint8_t* p_private_key, const uint8_t* p_message_hash, unsigned p_hash_size,
              uint8_t* p_signature) {
    Curve curve;
    Mpi d;
    Mpi r;
    Mpi s;
    if (!curve.loaded() || mbedtls_mpi_read_binary(&d, p_private_key, NUM_ECC_BYTES) != 0 ||
        mbedtls_ecp_check_privkey(&curve, &d) != 0 ||
        mbedtls_ecdsa_sign(&curve, &r, &s, &d, p_message_hash, p_hash_size, random_source,
                           nullptr) != 0 ||
        mbedtls_mpi_write_binary(&r, p_signature, NUM_ECC_BYTES) != 0 ||
        mbedtls_mpi_write_binary(&s, p_signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}

// UECC_FAILURE covers malformed input and internal errors as well as a signature that does not
// match.
int uECC_verify(const uint8_t* p_public_key, const uint8_t* p_message_hash, unsigned p_hash_size,
                const uint8_t* p_signature) {
    Curve curve;
    Point q;
    Mpi r;
    Mpi s;
    // The verification refuses r or s outside [1, n-1] and a key off the curve.
    if (!curve.loaded() || bytes_to_point(&curve, &q, p_public_key) != 0 ||
        mbedtls_ecp_check_pubkey(&curve, &q) != 0 ||
        mbedtls_mpi_read_binary(&r, p_signature, NUM_ECC_BYTES) != 0 ||
        mbedtls_mpi_read_binary(&s, p_signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0 ||
        mbedtls_ecdsa_verify(&curve, p_message_hash, p_hash_size, &q, &r, &s) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}
