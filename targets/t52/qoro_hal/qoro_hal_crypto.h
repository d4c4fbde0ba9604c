/* The crypto layer: keys as objects and the network processor's crypto
 * operations (AES, ECDSA signing, key wrapping, random numbers), with
 * public keys and certificate signing requests through mbed TLS. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORO_HAL_CRYPTO_KEY_DATA_SIZE 996
#define QORO_HAL_CRYPTO_RANDOM_MAX 1024
#define QORO_HAL_CRYPTO_AES_MAX 1400

typedef enum : uint32_t {
    QoroHalCryptoKeyTypeAes128 = 0,
    QoroHalCryptoKeyTypeAes192 = 1,
    QoroHalCryptoKeyTypeAes256 = 2,
    QoroHalCryptoKeyTypeHmacSha1 = 3,
    QoroHalCryptoKeyTypeHmacSha256 = 4,
    QoroHalCryptoKeyTypeHmacSha384 = 5,
    QoroHalCryptoKeyTypeHmacSha512 = 6,
    QoroHalCryptoKeyTypeEcdsaPriv224 = 7,
    QoroHalCryptoKeyTypeEcdsaPriv256 = 8,
    QoroHalCryptoKeyTypeEcdsaPub224 = 9,
    QoroHalCryptoKeyTypeEcdsaPub256 = 10,
    QoroHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    QoroHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    QoroHalCryptoKeyTypeMatterAttestation = 13,
    QoroHalCryptoKeyTypeMatterSetup = 14,
    QoroHalCryptoKeyTypeMatterDeviceInfo = 15,
    QoroHalCryptoKeyTypeMax = 16,
} QoroHalCryptoKeyType;

typedef enum : uint32_t {
    QoroHalCryptoKeyFlagNone = 0,
    QoroHalCryptoKeyFlagWrap = 1,
} QoroHalCryptoKeyFlag;

typedef enum : uint8_t {
    QoroHalCryptoStatusOk = 0,
    QoroHalCryptoStatusFail = 1,
    QoroHalCryptoStatusFailWrite = 2,
    QoroHalCryptoStatusStorageFull = 3,
    QoroHalCryptoStatusDuplicate = 4,
    QoroHalCryptoStatusNotFound = 5,
    QoroHalCryptoStatusErrorCrc = 6,
    QoroHalCryptoStatusUnavailable = 7,
    QoroHalCryptoStatusInvalidParameter = 8,
    QoroHalCryptoStatusDriverError = 9,
    QoroHalCryptoStatusErrorAccess = 10,
} QoroHalCryptoStatus;

typedef struct {
    QoroHalCryptoKeyType type;
    uint32_t flags; /* QoroHalCryptoKeyFlag */
    uint16_t length;
    uint8_t data[QORO_HAL_CRYPTO_KEY_DATA_SIZE];
} QoroHalCryptoKey;

typedef enum : uint8_t {
    QoroHalCryptoAesModeCBC = 0,
    QoroHalCryptoAesModeECB = 1,
    QoroHalCryptoAesModeCTR = 2,
} QoroHalCryptoAesMode;

typedef enum : uint8_t {
    QoroHalCryptoEcdsaModeSha256 = 0,
    QoroHalCryptoEcdsaModeSha384 = 1,
    QoroHalCryptoEcdsaModeSha512 = 2,
} QoroHalCryptoEcdsaMode;

typedef struct QoroHalCryptoAes QoroHalCryptoAes;
typedef struct QoroHalCryptoEcdsaSign QoroHalCryptoEcdsaSign;

/* The fixed data length of `type`, 0 for any length up to 996. A type
 * above 15 is a fatal check. */
uint16_t qoro_hal_crypto_key_type_length(QoroHalCryptoKeyType type);

QoroHalCryptoStatus qoro_hal_crypto_key_init_raw(QoroHalCryptoKey** key, QoroHalCryptoKeyType type,
                                                 const uint8_t* data, size_t length);
/* Zeroes the key's data before it is freed. */
void qoro_hal_crypto_key_free(QoroHalCryptoKey* key);
bool qoro_hal_crypto_key_is_wrapped(const QoroHalCryptoKey* key);

QoroHalCryptoStatus qoro_hal_crypto_aes_init(QoroHalCryptoAes** aes, QoroHalCryptoAesMode mode,
                                             const QoroHalCryptoKey* key);
/* Encryption only; `iv` may be null for ECB. */
QoroHalCryptoStatus qoro_hal_crypto_aes_encrypt(QoroHalCryptoAes* aes, const uint8_t* iv,
                                                const uint8_t* input, uint16_t length,
                                                uint8_t* output);
void qoro_hal_crypto_aes_deinit(QoroHalCryptoAes* aes);

QoroHalCryptoStatus qoro_hal_crypto_ecdsa_sign_init(QoroHalCryptoEcdsaSign** sign,
                                                    QoroHalCryptoEcdsaMode mode,
                                                    const QoroHalCryptoKey* key);
/* `output` takes up to 72 bytes of DER; `output_length` receives its length. */
QoroHalCryptoStatus qoro_hal_crypto_ecdsa_sign(QoroHalCryptoEcdsaSign* sign, const uint8_t* input,
                                               uint16_t length, uint8_t* output,
                                               uint32_t* output_length);
void qoro_hal_crypto_ecdsa_sign_deinit(QoroHalCryptoEcdsaSign* sign);

/* Unavailable, silently, when the network processor cannot wrap. */
QoroHalCryptoStatus qoro_hal_crypto_wrap_key(const QoroHalCryptoKey* key,
                                             QoroHalCryptoKey** wrapped);

/* 1..1024 bytes from the network processor's generator. */
QoroHalCryptoStatus qoro_hal_crypto_gen_random_buf(uint8_t* buffer, size_t size);
/* Types 0..8; private ECDSA keys are drawn again until they are valid scalars. */
QoroHalCryptoStatus qoro_hal_crypto_gen_random_key(QoroHalCryptoKey** key,
                                                   QoroHalCryptoKeyType type);
QoroHalCryptoStatus qoro_hal_crypto_gen_asymmetric_pub_key(const QoroHalCryptoKey* private_key,
                                                           QoroHalCryptoKey** public_key);
QoroHalCryptoStatus qoro_hal_crypto_gen_csr_der_ecdsa256(const QoroHalCryptoKey* private_key,
                                                         QoroHalCryptoKey** csr,
                                                         const char* subject);

#ifdef __cplusplus
}
#endif
