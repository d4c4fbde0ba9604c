/* The peer's own mbed TLS: just what the SPAKE2+ verifier needs. */
#ifndef PEER_MATTER_MBEDTLS_CONFIG_H
#define PEER_MATTER_MBEDTLS_CONFIG_H

#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_PKCS5_C
#define MBEDTLS_PLATFORM_C

#endif
