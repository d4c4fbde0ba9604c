/*
 * mbed TLS configuration of the application core (mbed TLS 3.6, given to the
 * library as MBEDTLS_CONFIG_FILE, so it replaces the library's default).
 *
 * Only what the firmware uses: the PSA crypto API for keys, SHA-256 with
 * HMAC, HKDF and PBKDF2, AES-CCM, ECDSA on P-256, PKCS#10 requests signed by
 * an opaque PSA key, and the error texts. No file system, sockets or clock.
 * Entropy comes from the chip's TRNG through mbedtls_hardware_poll(), which
 * the firmware defines. Memory comes from the firmware heap: the library
 * calls calloc/free, which are the firmware's own.
 */
#ifndef QORO_MBEDTLS_CONFIG_H
#define QORO_MBEDTLS_CONFIG_H

/* System support */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_AES_ROM_TABLES /* tables in flash, not RAM */

/* Threading on the core runtime's mutexes, installed by sl_mbedtls_init */
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_ALT

/* PSA crypto, volatile keys only */
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO /* PK on PSA keys: mbedtls_pk_setup_opaque */
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C

/* Hashes and key derivation */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

/* Ciphers */
#define MBEDTLS_CIPHER_C
#define MBEDTLS_AES_C
#define MBEDTLS_CCM_C

/* Elliptic curves: ECDSA on P-256, and P-224 keys of the key store */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECDSA_C

/* Keys and certificate signing requests */
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C

/* Error texts for the log */
#define MBEDTLS_ERROR_C

#endif /* QORO_MBEDTLS_CONFIG_H */
