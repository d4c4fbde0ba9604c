/*
 * Creates P-256 key pairs and computes ECDH secrets, with keys and secrets as big-endian byte
 * strings. Each call loads its own curve and chains its mbed TLS steps with ||, so the first
 * failure ends the work and becomes UECC_FAILURE. The random source must be set first, since both
 * operations use it.
 */
#include "tinycrypt/ecc_dh.h"

#include <string.h>

#include "ecc_i.h"
#include "mbedtls/platform_util.h"

using namespace uecc;

namespace {

// A random private key in [1, n-1]: P-256's n is so close to 2^256 that a
// rejected draw is rare; the bound only stops a broken source.
constexpr int kRandomTries = 64;

// Draws again instead of reducing modulo n, which would favour small values. A failing source uses
// up the same tries, and false is returned after the last.
bool draw_private_key(mbedtls_mpi* d, const mbedtls_mpi* n) {
    uint8_t bytes[NUM_ECC_BYTES];
    bool found = false;
    for (int attempt = 0; attempt < kRandomTries && !found; ++attempt) {
        found = random_source(nullptr, bytes, sizeof(bytes)) == 0 &&
                mbedtls_mpi_read_binary(d, bytes, sizeof(bytes)) == 0 &&
                mbedtls_mpi_cmp_int(d, 1) >= 0 && mbedtls_mpi_cmp_mpi(d, n) < 0;
    }
    // The buffer holds the key just accepted, or a rejected draw.
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    return found;
}

int write_public_key(const mbedtls_ecp_group* group, uint8_t* key, const mbedtls_ecp_point* q) {
    uint8_t encoded[1 + 2 * NUM_ECC_BYTES];
    size_t length = 0;
    const int result = mbedtls_ecp_point_write_binary(group, q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                      &length, encoded, sizeof(encoded));
    if (result != 0 || length != sizeof(encoded)) {
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    }
    // Skips the tag byte, leaving X then Y.
    memcpy(key, encoded + 1, 2 * NUM_ECC_BYTES);
    return 0;
}

}  // namespace

// The public key is written before the private one, so neither buffer may be used unless the call
// returns UECC_SUCCESS.
int uECC_make_key(uint8_t* p_public_key, uint8_t* p_private_key) {
    Curve curve;
    Mpi d;
    Point q;
    if (!curve.loaded() || !draw_private_key(&d, &curve->N) ||
        mbedtls_ecp_mul(&curve, &q, &d, &curve->G, random_source, nullptr) != 0 ||
        write_public_key(&curve, p_public_key, &q) != 0 ||
        mbedtls_mpi_write_binary(&d, p_private_key, NUM_ECC_BYTES) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}

// The secret is the raw X coordinate of the product, written by the last step alone, so p_secret
// is unchanged on failure.
int uECC_shared_secret(const uint8_t* p_public_key, const uint8_t* p_private_key,
                       uint8_t* p_secret) {
    Curve curve;
    Mpi d;
    Point remote;
    Point shared;
    // mbed TLS checks the remote point on the curve and the key in [1, n-1].
    if (!curve.loaded() || bytes_to_point(&curve, &remote, p_public_key) != 0 ||
        mbedtls_mpi_read_binary(&d, p_private_key, NUM_ECC_BYTES) != 0 ||
        mbedtls_ecp_mul(&curve, &shared, &d, &remote, random_source, nullptr) != 0 ||
        mbedtls_ecp_is_zero(&shared) || point_x_to_bytes(&curve, p_secret, &shared) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}
