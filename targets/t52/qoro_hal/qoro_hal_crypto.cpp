/*
 * Wraps the vendor's crypto driver and the PSA and mbedTLS libraries behind key objects and small
 * contexts. AES, ECDSA signing, key wrapping and random numbers go to the driver; public keys and
 * signing requests go through PSA, which gets a temporary import of the private key that is
 * destroyed before the call returns. Bad parameters come back as a status, while null pointers and
 * failed allocations are fatal checks. Output pointers are set only on success, and the caller
 * then owns the object. Objects that hold key material are cleared before they are freed.
 */
#include "qoro_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_crypto_settings.h"
#include "sl_si91x_crypto.h"

#define TAG "Crypto"

// Holds its own copy of the key bytes, so the key object may be freed once init has returned.
struct QoroHalCryptoAes {
    sl_si91x_aes_config_t config;
};

// Holds a pointer into the key object and no copy, so the key must outlive this context.
struct QoroHalCryptoEcdsaSign {
    sl_si91x_ecdsa_config_t config;
};

namespace {

// Reported to callers as Unavailable and not as a driver error.
constexpr uint32_t kStatusWrapUnsupported = 0x1CCA1;
// The one status for which a random draw is tried again.
constexpr uint32_t kStatusTrngBusy = 0xB62;
constexpr int kRandomAttempts = 10;
// A draw of 2^-32 odds at worst (P-224's order is close to 2^224) comes
// out of range this many times in a row only with a broken generator.
constexpr int kScalarDraws = 16;
constexpr size_t kCsrBufferSize = 2048;
// Names the curve family only; the key size set at import selects P-224 or P-256.
constexpr psa_key_type_t kKeyTypeEccPair = PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1);
constexpr psa_algorithm_t kAlgorithm = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

// Goes into both the wrapping of a key and the later use of a wrapped one. The two must match, or
// the driver would not recover the same key.
constexpr uint8_t wrap_iv[16] = QORO_HAL_CRYPTO_WRAP_IV;
constexpr uint32_t qoro_hal_crypto_trng_key[4] = QORO_HAL_CRYPTO_TRNG_KEY_WORDS;

struct KeyTypeInfo {
    uint16_t fixed_length;  // 0: any up to 996
    uint16_t random_length; // 0: not generated
};

// Indexed by key type, so the rows must follow the enum. The public key lengths are those of
// uncompressed points: 57 is 1 + 2 x 28 and 65 is 1 + 2 x 32.
constexpr KeyTypeInfo key_types[QoroHalCryptoKeyTypeMax] = {
    {16, 16}, {24, 24}, {32, 32}, {0, 20}, {0, 32}, {0, 48}, {0, 64}, {28, 28},
    {32, 32}, {57, 0},  {65, 0},  {0, 0},  {0, 0},  {0, 0},  {0, 0},  {0, 0},
};

// Also indexed by key type; the entries outside the HMAC range are zero and are not looked up.
constexpr uint32_t sl_hmac_sha_mode_lookup[QoroHalCryptoKeyTypeMax] = {
    0, 0, 0, SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
    SL_SI91X_HMAC_SHA_512,
};

// The curves' orders, big-endian: a private scalar d must be 1 <= d < n.
constexpr uint8_t kOrderP224[28] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x16, 0xA2, 0xE0, 0xB8, 0xF0, 0x3E, 0x13, 0xDD, 0x29, 0x45, 0x5C, 0x5C, 0x2A, 0x3D};
constexpr uint8_t kOrderP256[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Depends on the HMAC types standing next to each other in the enum.
bool is_hmac(QoroHalCryptoKeyType type) {
    return type >= QoroHalCryptoKeyTypeHmacSha1 && type <= QoroHalCryptoKeyTypeHmacSha512;
}

// Has no lower bound, so the AES types must stay first in the enum.
bool is_aes(QoroHalCryptoKeyType type) {
    return type <= QoroHalCryptoKeyTypeAes256;
}

// Returns a zeroed key and never null, so callers need no check of their own. Unused bytes of data
// stay zero, and the key is released with qoro_hal_crypto_key_free.
QoroHalCryptoKey* key_alloc() {
    auto* key = static_cast<QoroHalCryptoKey*>(calloc(1, sizeof(QoroHalCryptoKey)));
    qoro_check(key != nullptr);
    return key;
}

// Accepts null. The size must be that of the whole allocation, or the rest would be freed with its
// contents intact.
void zero_and_free(void* memory, size_t size) {
    if (memory != nullptr) {
        // volatile: the compiler may not drop a clear before free
        volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = 0;
        }
        free(memory);
    }
}

// Fills in what AES and ECDSA have in common. The key size and the key bytes are left to the
// caller, because the two drivers take them in different fields.
void fill_key_config(sl_si91x_key_config_t* config, const QoroHalCryptoKey* key) {
    const bool wrapped = qoro_hal_crypto_key_is_wrapped(key);
    config->key_type = wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    config->key_detail.key_slot = 0;
    config->key_detail.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config->key_detail.wrap_iv, wrap_iv, sizeof(wrap_iv));
}

// With both numbers big-endian and of equal length, memcmp orders them by value. For P-256, whose
// order ends in 0x51, the same bytes ending in 0x50 pass, while the order itself compares equal
// and is refused.
bool scalar_in_range(const uint8_t* scalar, const uint8_t* order, size_t length) {
    bool zero = true;
    for (size_t i = 0; i < length; ++i) {
        zero = zero && scalar[i] == 0;
    }
    return !zero && memcmp(scalar, order, length) < 0;
}

// Called ahead of each PSA operation; psa_crypto_init may be repeated and succeeds when the
// library is already up.
bool psa_ready() {
    const psa_status_t status = psa_crypto_init();
    if (status != PSA_SUCCESS) {
        QORO_LOG_E(TAG, "PSA crypto library initialization failed with error: %ld",
                   static_cast<long>(status));
        return false;
    }
    QORO_LOG_D(TAG, "PSA crypto library initialization Success");
    return true;
}

// Expects a plain ECDSA private key: any type but P-224 is taken as 256 bits, and wrapped bytes
// would be imported as if they were the scalar. Callers filter both out first. On true the caller
// has to destroy the id.
bool import_private(const QoroHalCryptoKey* key, psa_key_usage_t usage, psa_key_id_t* id) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, kKeyTypeEccPair);
    psa_set_key_bits(&attributes, key->type == QoroHalCryptoKeyTypeEcdsaPriv224 ? 224 : 256);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, kAlgorithm);
    const psa_status_t status = psa_import_key(&attributes, key->data, key->length, id);
    psa_reset_key_attributes(&attributes);
    if (status != PSA_SUCCESS) {
        QORO_LOG_E(TAG, "Import Key failed with error: status %ld", static_cast<long>(status));
        return false;
    }
    QORO_LOG_D(TAG, "Import Key success");
    return true;
}

// The result matters to callers: they turn a key that could not be removed into a failed
// operation.
bool destroy_imported(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status != PSA_SUCCESS) {
        QORO_LOG_E(TAG, "Destroy Key failed with error : %ld", static_cast<long>(status));
        return false;
    }
    QORO_LOG_D(TAG, "Destroy Key Success");
    return true;
}

}  // namespace

extern "C" {

// Zero means that the type has no fixed length. The check also guards the table index for
// key_init_raw.
uint16_t qoro_hal_crypto_key_type_length(QoroHalCryptoKeyType type) {
    qoro_check(type < QoroHalCryptoKeyTypeMax);
    return key_types[type].fixed_length;
}

QoroHalCryptoStatus qoro_hal_crypto_key_init_raw(QoroHalCryptoKey** key, QoroHalCryptoKeyType type,
                                                 const uint8_t* data, size_t length) {
    qoro_check(key != nullptr);
    const uint16_t fixed = qoro_hal_crypto_key_type_length(type);
    // Comes before the check of data, so a bad length is a status and not a fatal stop. An AES-256
    // key of 31 bytes is refused here, while an HMAC key of any length up to the buffer's size
    // passes, even an empty one.
    if ((fixed != 0 && length != fixed) || length > QORO_HAL_CRYPTO_KEY_DATA_SIZE) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    qoro_check(data != nullptr || length == 0);
    QoroHalCryptoKey* made = key_alloc();
    made->type = type;
    made->flags = QoroHalCryptoKeyFlagNone;
    made->length = static_cast<uint16_t>(length);
    // An empty key may come with a null pointer, which memcpy must not be given.
    if (length != 0) {
        memcpy(made->data, data, length);
    }
    *key = made;
    return QoroHalCryptoStatusOk;
}

void qoro_hal_crypto_key_free(QoroHalCryptoKey* key) {
    qoro_check(key != nullptr);
    // Clears the whole object, not just the first length bytes, so a wrapped key's buffer goes
    // too.
    zero_and_free(key, sizeof(*key));
}

bool qoro_hal_crypto_key_is_wrapped(const QoroHalCryptoKey* key) {
    qoro_check(key != nullptr);
    return (key->flags & QoroHalCryptoKeyFlagWrap) != 0;
}

// ---- AES

QoroHalCryptoStatus qoro_hal_crypto_aes_init(QoroHalCryptoAes** aes, QoroHalCryptoAesMode mode,
                                             const QoroHalCryptoKey* key) {
    qoro_check(aes != nullptr);
    qoro_check(key != nullptr);
    // The bounds checked here keep the two table lookups below in range.
    if (!is_aes(key->type) || mode > QoroHalCryptoAesModeCTR) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    // In the order of QoroHalCryptoAesMode: 0 is CBC, 1 is ECB, 2 is CTR.
    static constexpr sl_si91x_aes_mode_t modes[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB,
                                                    SL_SI91X_AES_CTR};
    static constexpr uint32_t sizes[] = {16, 24, 32};
    auto* made = static_cast<QoroHalCryptoAes*>(calloc(1, sizeof(QoroHalCryptoAes)));
    qoro_check(made != nullptr);
    made->config.aes_mode = modes[mode];
    made->config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    fill_key_config(&made->config.key_config, key);
    // Taken from the type and not from key->length, because a wrapped key reports the size of the
    // driver's buffer. A wrapped AES-128 key must still be announced as 16 bytes.
    made->config.key_config.key_detail.key_size = sizes[key->type];
    // Capped at the driver's buffer, since a key object can hold far more than that.
    const size_t copy = key->length < SL_SI91X_KEY_BUFFER_SIZE ? key->length : SL_SI91X_KEY_BUFFER_SIZE;
    memcpy(made->config.key_config.key_detail.key_buffer, key->data, copy);
    *aes = made;
    return QoroHalCryptoStatusOk;
}

QoroHalCryptoStatus qoro_hal_crypto_aes_encrypt(QoroHalCryptoAes* aes, const uint8_t* iv,
                                                const uint8_t* input, uint16_t length,
                                                uint8_t* output) {
    qoro_check(aes != nullptr);
    qoro_check(input != nullptr);
    // Only whole 16-byte blocks are taken, in CTR mode too: 32 bytes pass and 20 do not. Just ECB
    // may go without an IV.
    if (length % 16 != 0 || length > QORO_HAL_CRYPTO_AES_MAX ||
        (aes->config.aes_mode != SL_SI91X_AES_ECB && iv == nullptr)) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    qoro_check(output != nullptr);
    aes->config.msg = input;
    aes->config.msg_length = length;
    aes->config.iv = iv;
    const sl_status_t status = sl_si91x_aes(&aes->config, output);
    // The caller's buffers are only borrowed for the call, so the context keeps no pointer that
    // could go stale, whether or not the driver succeeded.
    aes->config.msg = nullptr;
    aes->config.iv = nullptr;
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "AES encryption failed, Error Code : 0x%08lX",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    return QoroHalCryptoStatusOk;
}

void qoro_hal_crypto_aes_deinit(QoroHalCryptoAes* aes) {
    qoro_check(aes != nullptr);
    // The context carries a copy of the key, which is why it is cleared and not just freed.
    zero_and_free(aes, sizeof(*aes));
}

// ---- ECDSA

QoroHalCryptoStatus qoro_hal_crypto_ecdsa_sign_init(QoroHalCryptoEcdsaSign** sign,
                                                    QoroHalCryptoEcdsaMode mode,
                                                    const QoroHalCryptoKey* key) {
    qoro_check(sign != nullptr);
    qoro_check(key != nullptr);
    sl_si91x_ecc_curve_type_t curve;
    if (key->type == QoroHalCryptoKeyTypeEcdsaPriv224) {
        curve = SL_SI91X_ECC_SECP224R1;
    } else if (key->type == QoroHalCryptoKeyTypeEcdsaPriv256) {
        curve = SL_SI91X_ECC_SECP256R1;
    } else {
        return QoroHalCryptoStatusInvalidParameter;
    }
    if (mode > QoroHalCryptoEcdsaModeSha512) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    static constexpr sl_si91x_ecdsa_sha_mode_t modes[] = {
        SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384, SL_SI91X_ECDSA_SHA_512};
    auto* made = static_cast<QoroHalCryptoEcdsaSign*>(calloc(1, sizeof(QoroHalCryptoEcdsaSign)));
    qoro_check(made != nullptr);
    made->config.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
    made->config.sha_mode = modes[mode];
    made->config.curve_id = curve;
    // Points into the key object, which must stay alive and unchanged until the last signature has
    // been made.
    made->config.private_key = key->data;
    made->config.private_key_length = key->length;
    made->config.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    made->config.key_config.key_detail.key_size = 0;
    made->config.key_config.key_detail.key_slot = 0;
    // The plain settings above are replaced for a wrapped key. Its length field holds the driver's
    // buffer size, so the length is set to 32 here for either curve.
    if (qoro_hal_crypto_key_is_wrapped(key)) {
        fill_key_config(&made->config.key_config, key);
        made->config.private_key_length = 32;
    }
    *sign = made;
    return QoroHalCryptoStatusOk;
}

QoroHalCryptoStatus qoro_hal_crypto_ecdsa_sign(QoroHalCryptoEcdsaSign* sign, const uint8_t* input,
                                               uint16_t length, uint8_t* output,
                                               uint32_t* output_length) {
    qoro_check(sign != nullptr);
    qoro_check(input != nullptr);
    qoro_check(output != nullptr);
    qoro_check(output_length != nullptr);
    qoro_check(sign->config.private_key != nullptr);
    // output_length works both ways: it brings in the size of the output buffer and, on success,
    // takes back the signature's length. After a driver error it is left as it was.
    sign->config.msg = input;
    sign->config.msg_length = length;
    sign->config.signature_length = static_cast<uint8_t>(*output_length & 0xFF);
    const sl_status_t status = sl_si91x_ecdsa(&sign->config, output);
    sign->config.msg = nullptr;
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to sign data, Error Code : 0x%08lX",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    *output_length = sign->config.signature_length;
    return QoroHalCryptoStatusOk;
}

void qoro_hal_crypto_ecdsa_sign_deinit(QoroHalCryptoEcdsaSign* sign) {
    qoro_check(sign != nullptr);
    zero_and_free(sign, sizeof(*sign));
}

// ---- wrapping

QoroHalCryptoStatus qoro_hal_crypto_wrap_key(const QoroHalCryptoKey* key,
                                             QoroHalCryptoKey** wrapped) {
    qoro_check(key != nullptr);
    qoro_check(wrapped != nullptr);
    // Refuses a key that is already wrapped, as a second pass would wrap the wrapped bytes. The
    // size test protects the copy into key_buffer below.
    if (key->length > SL_SI91X_WRAP_KEY_BUFFER_SIZE || qoro_hal_crypto_key_is_wrapped(key)) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    auto* config = static_cast<sl_si91x_wrap_config_t*>(calloc(1, sizeof(sl_si91x_wrap_config_t)));
    qoro_check(config != nullptr);
    // HMAC keys can have any length, so they ask the driver for padding and name their hash; the
    // other types pass zero for both.
    const bool hmac = is_hmac(key->type);
    config->key_type = SL_SI91X_TRANSPARENT_KEY;
    config->key_size = key->length;
    config->padding = hmac ? 1 : 0;
    config->hmac_sha_mode = hmac ? sl_hmac_sha_mode_lookup[key->type] : 0;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config->wrap_iv, wrap_iv, sizeof(wrap_iv));
    memcpy(config->key_buffer, key->data, key->length);

    QoroHalCryptoKey* made = key_alloc();
    const sl_status_t status = sl_si91x_wrap(config, made->data);
    // The request holds the key in plain form, so it is cleared before the status is looked at, on
    // success and failure alike.
    zero_and_free(config, sizeof(*config));
    if (status != SL_STATUS_OK) {
        qoro_hal_crypto_key_free(made);
        if (status == kStatusWrapUnsupported) {
            return QoroHalCryptoStatusUnavailable;
        }
        QORO_LOG_E(TAG, "Failed to wrap key: 0x%08lX", static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    made->type = key->type;
    made->flags = key->flags | QoroHalCryptoKeyFlagWrap;
    // An HMAC key keeps its original length. Any other type reports the full buffer, so users of a
    // wrapped key must take the real size from its type, as the AES set-up does.
    made->length = hmac ? key->length : SL_SI91X_KEY_BUFFER_SIZE;
    *wrapped = made;
    return QoroHalCryptoStatusOk;
}

// ---- random numbers

QoroHalCryptoStatus qoro_hal_crypto_gen_random_buf(uint8_t* buffer, size_t size) {
    // Each call goes through three driver steps: check the entropy, program the generator's key,
    // then draw. A failure at any step ends the call. A size of zero or above the maximum is a
    // fatal check, so callers test it first.
    qoro_check(buffer != nullptr);
    qoro_check(size != 0 && size <= QORO_HAL_CRYPTO_RANDOM_MAX);
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to check TRNG entropy: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    uint32_t key_words[4];
    memcpy(key_words, qoro_hal_crypto_trng_key, sizeof(key_words));
    status = sl_si91x_trng_program_key(key_words, 4);
    // The stack copy is wiped before the status is tested, so the error path leaves none behind.
    memset(key_words, 0, sizeof(key_words));
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to program TRNG key: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    // Only a busy generator is asked again, at once and without a delay. Any other status ends the
    // loop, and if all ten attempts find it busy, that status is reported below as a driver error.
    for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
        status = sl_si91x_trng_get_random_num(buffer, static_cast<uint16_t>(size));
        if (status != kStatusTrngBusy) {
            break;
        }
    }
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to get random numbers: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusDriverError;
    }
    return QoroHalCryptoStatusOk;
}

QoroHalCryptoStatus qoro_hal_crypto_gen_random_key(QoroHalCryptoKey** key,
                                                   QoroHalCryptoKeyType type) {
    qoro_check(key != nullptr);
    // The types up to this one have a random length in key_types. For a later type the length
    // would be zero, which the generator treats as a fatal error.
    if (type > QoroHalCryptoKeyTypeEcdsaPriv256) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    QoroHalCryptoKey* made = key_alloc();
    made->type = type;
    made->flags = QoroHalCryptoKeyFlagNone;
    made->length = key_types[type].random_length;
    const uint8_t* order = type == QoroHalCryptoKeyTypeEcdsaPriv224   ? kOrderP224
                           : type == QoroHalCryptoKeyTypeEcdsaPriv256 ? kOrderP256
                                                                      : nullptr;
    // Draws again until a private scalar is in range, rather than reducing it, which would favour
    // small values. AES and HMAC keys have no order and take the first draw. With draw at 15 the
    // sixteenth value has failed, and the function gives up.
    for (int draw = 0;; ++draw) {
        const QoroHalCryptoStatus status = qoro_hal_crypto_gen_random_buf(made->data, made->length);
        if (status != QoroHalCryptoStatusOk) {
            qoro_hal_crypto_key_free(made);
            return status;
        }
        // A private scalar of 0 or not below the order is no key.
        if (order == nullptr || scalar_in_range(made->data, order, made->length)) {
            break;
        }
        if (draw + 1 == kScalarDraws) {
            QORO_LOG_E(TAG, "No valid private scalar in %d draws", kScalarDraws);
            qoro_hal_crypto_key_free(made);
            return QoroHalCryptoStatusDriverError;
        }
    }
    *key = made;
    return QoroHalCryptoStatusOk;
}

// ---- public keys and signing requests

QoroHalCryptoStatus qoro_hal_crypto_gen_asymmetric_pub_key(const QoroHalCryptoKey* private_key,
                                                           QoroHalCryptoKey** public_key) {
    qoro_check(private_key != nullptr);
    qoro_check(public_key != nullptr);
    // Remembers which of the two curves applies; it selects the type of the result after the
    // export.
    const bool p224 = private_key->type == QoroHalCryptoKeyTypeEcdsaPriv224;
    if ((!p224 && private_key->type != QoroHalCryptoKeyTypeEcdsaPriv256) ||
        qoro_hal_crypto_key_is_wrapped(private_key)) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    psa_key_id_t id = 0;
    // If this fails, no key was imported and no object allocated, so there is nothing to release.
    if (!psa_ready() ||
        !import_private(private_key, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                        &id)) {
        return QoroHalCryptoStatusDriverError;
    }
    QoroHalCryptoKey* made = key_alloc();
    made->type = p224 ? QoroHalCryptoKeyTypeEcdsaPub224 : QoroHalCryptoKeyTypeEcdsaPub256;
    made->flags = QoroHalCryptoKeyFlagNone;
    size_t length = 0;
    const psa_status_t status = psa_export_public_key(id, made->data, sizeof(made->data), &length);
    if (status != PSA_SUCCESS) {
        QORO_LOG_E(TAG, "Exporting a Public Key from Private key Failed with error: %ld",
                   static_cast<long>(status));
        destroy_imported(id);
        qoro_hal_crypto_key_free(made);
        return QoroHalCryptoStatusDriverError;
    }
    QORO_LOG_D(TAG, "Export Public Key from Private Key Success");
    // Must be 57 bytes for P-224 and 65 for P-256. Any other length would mean that the key was
    // imported for the wrong curve.
    qoro_check(length == qoro_hal_crypto_key_type_length(made->type));
    made->length = static_cast<uint16_t>(length);
    // A private key left behind in PSA counts as a failure, so the finished public key is dropped
    // and the caller's pointer stays untouched.
    if (!destroy_imported(id)) {
        qoro_hal_crypto_key_free(made);
        return QoroHalCryptoStatusDriverError;
    }
    *public_key = made;
    return QoroHalCryptoStatusOk;
}

QoroHalCryptoStatus qoro_hal_crypto_gen_csr_der_ecdsa256(const QoroHalCryptoKey* private_key,
                                                         QoroHalCryptoKey** csr,
                                                         const char* subject) {
    // Builds the request in a scratch buffer, signs it through an imported copy of the key and
    // returns the DER bytes as a key object.
    qoro_check(private_key != nullptr);
    qoro_check(csr != nullptr);
    qoro_check(subject != nullptr);
    if (private_key->type != QoroHalCryptoKeyTypeEcdsaPriv256 ||
        qoro_hal_crypto_key_is_wrapped(private_key)) {
        return QoroHalCryptoStatusInvalidParameter;
    }
    auto* buffer = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
    qoro_check(buffer != nullptr);
    psa_key_id_t id = 0;
    // The hash usages are needed on top of the message ones, because mbedTLS hashes the request
    // itself and has PSA sign the digest.
    if (!psa_ready() ||
        !import_private(private_key,
                        PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE |
                            PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH,
                        &id)) {
        free(buffer);
        return QoroHalCryptoStatusDriverError;
    }
    mbedtls_x509write_csr writer;
    mbedtls_pk_context pk;
    // Both are initialised before the first step that can fail, so that the common clean-up below
    // may free them on every path.
    mbedtls_x509write_csr_init(&writer);
    mbedtls_pk_init(&pk);
    // Starts as a failure: the branches below only log and fall through, and success is set once
    // the request has been copied.
    QoroHalCryptoStatus result = QoroHalCryptoStatusDriverError;
    QoroHalCryptoKey* made = nullptr;
    int written = 0;
    // The subject is a list of attributes such as CN=device,O=maker; text that mbedTLS cannot
    // parse fails here.
    int status = mbedtls_x509write_csr_set_subject_name(&writer, subject);
    if (status != 0) {
        QORO_LOG_E(TAG, "Failed to set subject name for CSR: %d", status);
    } else {
        QORO_LOG_D(TAG, "Subject name set for CSR: %s", subject);
        mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        // The context refers to the key by its id, so the id must stay valid until the request has
        // been signed.
        status = mbedtls_pk_setup_opaque(&pk, id);
        if (status != 0) {
            QORO_LOG_E(TAG, "Failed to setup key context for CSR: %d", status);
        } else {
            QORO_LOG_D(TAG, "Key context setup for CSR");
            // The writer keeps a pointer to pk, which therefore has to live until the DER has been
            // written.
            mbedtls_x509write_csr_set_key(&writer, &pk);
            // Returns the number of bytes or a negative error. No random function is passed, as
            // PSA makes the signature.
            written = mbedtls_x509write_csr_der(&writer, buffer, kCsrBufferSize, nullptr, nullptr);
            if (written < 0) {
                QORO_LOG_E(TAG, "Failed to generate CSR DER: %d", written);
            } else if (written > QORO_HAL_CRYPTO_KEY_DATA_SIZE) {
                // A long subject: the request would not fit a key object.
                QORO_LOG_E(TAG, "CSR of %d bytes exceeds %d", written,
                           QORO_HAL_CRYPTO_KEY_DATA_SIZE);
                result = QoroHalCryptoStatusInvalidParameter;
            } else {
                QORO_LOG_D(TAG, "CSR DER generated successfully");
                made = key_alloc();
                made->type = QoroHalCryptoKeyTypeCsrDerEcdsa256;
                made->flags = QoroHalCryptoKeyFlagNone;
                made->length = static_cast<uint16_t>(written);
                // mbedTLS writes DER from the end of the buffer backwards, so a request of 300
                // bytes starts at offset 2048 - 300 = 1748.
                memcpy(made->data, buffer + kCsrBufferSize - written, written);
                result = QoroHalCryptoStatusOk;
            }
        }
    }
    mbedtls_x509write_csr_free(&writer);
    mbedtls_pk_free(&pk);
    // Freeing pk does not remove an opaque key from PSA, so it is destroyed here. If that fails, a
    // finished request is given up as well.
    if (!destroy_imported(id)) {
        result = QoroHalCryptoStatusDriverError;
    }
    zero_and_free(buffer, kCsrBufferSize);
    if (result == QoroHalCryptoStatusOk) {
        *csr = made;
    } else if (made != nullptr) {
        qoro_hal_crypto_key_free(made);
    }
    return result;
}

}  // extern "C"
