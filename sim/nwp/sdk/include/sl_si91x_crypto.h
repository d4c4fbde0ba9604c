/*
 * The vendor SDK's crypto, random-number and common-flash calls: each is
 * carried out by the network processor, the caller blocked until it
 * answers. All return 0 on success. Fail with SL_STATUS_NOT_INITIALIZED
 * until the processor has been started.
 */
#ifndef SL_SI91X_CRYPTO_H
#define SL_SI91X_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_IV_SIZE 16
#define SL_SI91X_KEY_BUFFER_SIZE 32
#define SL_SI91X_WRAP_KEY_BUFFER_SIZE 1400
#define SL_SI91X_MAX_DATA_SIZE_IN_BYTES 1400
#define SL_SI91X_MAX_ECDSA_SIGNATURE_SIZE 72

typedef enum {
    SL_SI91X_TRANSPARENT_KEY = 0,
    SL_SI91X_WRAPPED_KEY = 1,
} sl_si91x_crypto_key_type_t;

typedef enum {
    SL_SI91X_WRAP_IV_ECB_MODE = 0,
    SL_SI91X_WRAP_IV_CBC_MODE = 1,
} sl_si91x_wrap_iv_mode_t;

typedef struct {
    uint32_t key_size;
    uint32_t key_slot;
    sl_si91x_wrap_iv_mode_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_KEY_BUFFER_SIZE];
} sl_si91x_key_descriptor_t;

typedef struct {
    sl_si91x_crypto_key_type_t key_type;
    sl_si91x_key_descriptor_t key_detail;
} sl_si91x_key_config_t;

/* ---- AES */
typedef enum {
    SL_SI91X_AES_CBC = 1,
    SL_SI91X_AES_ECB = 2,
    SL_SI91X_AES_CTR = 3,
} sl_si91x_aes_mode_t;

typedef enum {
    SL_SI91X_AES_ENCRYPT = 1,
    SL_SI91X_AES_DECRYPT = 2,
} sl_si91x_aes_type_t;

typedef struct {
    sl_si91x_aes_mode_t aes_mode;
    sl_si91x_aes_type_t encrypt_decrypt;
    uint16_t msg_length;
    const uint8_t* msg;
    const uint8_t* iv; /* none for ECB */
    sl_si91x_key_config_t key_config;
} sl_si91x_aes_config_t;

/* `output` takes msg_length bytes. */
sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);

/* ---- ECDSA */
typedef enum {
    SL_SI91X_ECDSA_GENERATE_SIGN = 2,
    SL_SI91X_ECDSA_VERIFY_SIGN = 3,
} sl_si91x_ecdsa_operation_t;

typedef enum {
    SL_SI91X_ECDSA_SHA_256 = 1,
    SL_SI91X_ECDSA_SHA_384 = 2,
    SL_SI91X_ECDSA_SHA_512 = 3,
} sl_si91x_ecdsa_sha_mode_t;

typedef enum {
    SL_SI91X_ECC_SECP256R1 = 7,
    SL_SI91X_ECC_SECP224R1 = 14,
} sl_si91x_ecc_curve_type_t;

typedef struct {
    sl_si91x_ecdsa_operation_t ecdsa_operation;
    sl_si91x_ecdsa_sha_mode_t sha_mode;
    sl_si91x_ecc_curve_type_t curve_id;
    const uint8_t* private_key;
    uint32_t private_key_length;
    const uint8_t* public_key;
    uint32_t public_key_length;
    const uint8_t* msg;
    uint32_t msg_length;
    /* In: what the caller put there. Out, on success: the signature's length. */
    uint8_t signature_length;
    sl_si91x_key_config_t key_config;
} sl_si91x_ecdsa_config_t;

/* Signing hashes the message; `output` takes up to
 * SL_SI91X_MAX_ECDSA_SIGNATURE_SIZE bytes of DER. Only signing exists. */
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);

/* ---- key wrapping */
typedef enum {
    SL_SI91X_HMAC_SHA_1 = 1,
    SL_SI91X_HMAC_SHA_256 = 2,
    SL_SI91X_HMAC_SHA_384 = 3,
    SL_SI91X_HMAC_SHA_512 = 4,
} sl_si91x_hmac_sha_mode_t;

typedef struct {
    sl_si91x_crypto_key_type_t key_type;
    uint32_t key_size;
    uint32_t padding;
    uint32_t hmac_sha_mode; /* sl_si91x_hmac_sha_mode_t, 0 for other keys */
    sl_si91x_wrap_iv_mode_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_WRAP_KEY_BUFFER_SIZE];
} sl_si91x_wrap_config_t;

/* `output` takes the blob: key_size bytes with padding, else 32. */
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

/* ---- the true random number generator */
sl_status_t sl_si91x_trng_entropy(void);
/* `key_length` in 32-bit words. */
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
/* `length` bytes, at most 1024. */
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length);

/* ---- the common flash: any length, split into commands of 1400 bytes */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length,
                                                   uint8_t* output_buffer);
/* Erase enable 0: program `write_data_length` bytes; 1: erase that many
 * bytes, in 4096-byte steps from the (sector-aligned) address, no data. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                    const uint8_t* write_data,
                                                    uint32_t write_data_length,
                                                    uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif

#endif
