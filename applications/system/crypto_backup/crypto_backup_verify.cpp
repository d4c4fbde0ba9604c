/*
 * Checks the keys in partition Main in two ways: by counting stored records against a fixed table,
 * and by encrypting a known block and comparing the result. The count walks the partition once,
 * maps each key to its table row and then judges the tallies, so it looks at type and id but not
 * at key contents. The AES check covers contents: it reads each listed key, encrypts one block and
 * compares all 16 bytes. The combined entry point runs the count first and goes on to AES only if
 * that passes. Nothing is kept between calls, and failures are logged under one tag.
 */
#include "crypto_backup_verify.h"

#include <array>
#include <cstring>

#include "crypto_backup_settings.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_crypto_storage.h"

#define TAG "CryptoBackupVerify"

namespace {

// A row is identified by both fields together, since ids repeat across types: 0x11 appears under
// the private, public, CSR and certificate types.
struct KeySetup {
    QoroHalCryptoKeyType type;
    uint32_t key_id;
};

// The position of a row here is also its index in the tallies of crypto_backup_verify_keys, which
// sizes its array from this table.
constexpr KeySetup crypto_backup_verify_key_setups[] = {
    {QoroHalCryptoKeyTypeAes256, 0x05},
    {QoroHalCryptoKeyTypeAes256, 0x06},
    {QoroHalCryptoKeyTypeEcdsaPriv256, 0x00},
    {QoroHalCryptoKeyTypeEcdsaPriv256, 0x01},
    {QoroHalCryptoKeyTypeEcdsaPriv256, 0x02},
    {QoroHalCryptoKeyTypeEcdsaPriv256, 0x11},
    {QoroHalCryptoKeyTypeEcdsaPub256, 0x11},
    {QoroHalCryptoKeyTypeCsrDerEcdsa256, 0x11},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x00},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x01},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x02},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x03},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x04},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x10},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x11},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x14},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x15},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x16},
    {QoroHalCryptoKeyTypeCrtDerEcdsa256, 0x17},
    {QoroHalCryptoKeyTypeMatterAttestation, 0x00},
    {QoroHalCryptoKeyTypeMatterAttestation, 0x01},
    {QoroHalCryptoKeyTypeMatterAttestation, 0x02},
    {QoroHalCryptoKeyTypeMatterSetup, 0x00},
    {QoroHalCryptoKeyTypeMatterSetup, 0x01},
    {QoroHalCryptoKeyTypeMatterSetup, 0x02},
    {QoroHalCryptoKeyTypeMatterSetup, 0x03},
    {QoroHalCryptoKeyTypeMatterSetup, 0x04},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x00},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x01},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x02},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x03},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x04},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x05},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x06},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x07},
    {QoroHalCryptoKeyTypeMatterDeviceInfo, 0x08},
};
constexpr size_t kKeySetupCount = sizeof(crypto_backup_verify_key_setups) / sizeof(KeySetup);
// By type the rows add up as 2 + 4 + 1 + 1 + 11 + 3 + 5 + 9 = 36, so adding or dropping a row
// stops the build until this number is changed too.
static_assert(kKeySetupCount == 36, "the provisioned set");

struct AesSetup {
    uint32_t key_id;
    uint8_t expected_output[16];
};

// One AES block; every setup encrypts this same input, so the expected outputs differ only through
// the keys.
constexpr uint8_t crypto_backup_verify_aes_input[16] = CRYPTO_BACKUP_VERIFY_AES_INPUT;
constexpr AesSetup crypto_backup_verify_aes_setups[5] = CRYPTO_BACKUP_VERIFY_AES_OUTPUTS;

// Returns the table row, or -1 for a key that is not listed. The caller skips -1, so extra keys in
// the partition do not fail the count.
int find_setup(const QoroHalCryptoKey* key, uint32_t id) {
    for (size_t row = 0; row < kKeySetupCount; ++row) {
        if (crypto_backup_verify_key_setups[row].type == key->type &&
            crypto_backup_verify_key_setups[row].key_id == id) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

bool aes_row_matches(const AesSetup& setup) {
    QoroHalCryptoKey* key = nullptr;
    if (qoro_hal_crypto_storage_read(&key, QoroHalCryptoPartitionMain, QoroHalCryptoKeyTypeAes256,
                                     setup.key_id) != QoroHalCryptoStatusOk) {
        QORO_LOG_E(TAG, "AES key 0x%02lX read failed.", static_cast<unsigned long>(setup.key_id));
        return false;
    }
    QoroHalCryptoAes* aes = nullptr;
    const QoroHalCryptoStatus init = qoro_hal_crypto_aes_init(&aes, QoroHalCryptoAesModeECB, key);
    // Released before the status is looked at, so the failed and the successful path both free the
    // key exactly once. From here on only the context is used.
    qoro_hal_crypto_key_free(key);
    if (init != QoroHalCryptoStatusOk) {
        QORO_LOG_E(TAG, "AES key 0x%02lX init failed.", static_cast<unsigned long>(setup.key_id));
        return false;
    }
    uint8_t output[16] = {};
    // ECB takes no IV, hence the nullptr, and the length of 16 is exactly one block, so no padding
    // is involved.
    const QoroHalCryptoStatus encrypt = qoro_hal_crypto_aes_encrypt(
        aes, nullptr, crypto_backup_verify_aes_input, sizeof(output), output);
    qoro_hal_crypto_aes_deinit(aes);
    if (encrypt != QoroHalCryptoStatusOk) {
        QORO_LOG_E(TAG, "AES key 0x%02lX encrypt failed.", static_cast<unsigned long>(setup.key_id));
        return false;
    }
    if (std::memcmp(output, setup.expected_output, sizeof(output)) != 0) {
        QORO_LOG_E(TAG, "AES key 0x%02lX ciphertext mismatch.",
                   static_cast<unsigned long>(setup.key_id));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

bool crypto_backup_verify_keys(void) {
    std::array<uint8_t, kKeySetupCount> counts{};
    QoroHalCryptoKeyIter iter = qoro_hal_crypto_key_iter_init(QoroHalCryptoPartitionMain);
    QoroHalCryptoKey* key = nullptr;
    QoroHalCryptoKeySlot slot{};
    // Any status other than Ok ends the walk, so a row not reached by then keeps its 0 and is
    // reported as missing.
    while (qoro_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot) == QoroHalCryptoStatusOk) {
        const int row = find_setup(key, slot.header.id);
        // 256 copies must not read as none.
        if (row >= 0 && counts[static_cast<size_t>(row)] < UINT8_MAX) {
            ++counts[static_cast<size_t>(row)];
        }
        // Each key the iterator hands out is freed here, including those that matched no row.
        qoro_hal_crypto_key_free(key);
    }
    // The loop below does not return early, so a single run logs every missing and every
    // duplicated row.
    bool all_once = true;
    for (size_t row = 0; row < kKeySetupCount; ++row) {
        const KeySetup& setup = crypto_backup_verify_key_setups[row];
        if (counts[row] == 0) {
            QORO_LOG_E(TAG, "Key 0x%02lX of type 0x%02X is missing.",
                       static_cast<unsigned long>(setup.key_id), static_cast<unsigned>(setup.type));
            all_once = false;
        } else if (counts[row] > 1) {
            // The figure is the surplus, not the total: three records log 2 duplicates. As the
            // tally stops at 255, the largest figure logged is 254.
            QORO_LOG_E(TAG, "Key 0x%02lX of type 0x%02X has %hhu duplicates.",
                       static_cast<unsigned long>(setup.key_id), static_cast<unsigned>(setup.type),
                       static_cast<unsigned char>(counts[row] - 1));
            all_once = false;
        }
    }
    return all_once;
}

bool crypto_backup_verify_aes(void) {
    // Unlike the record count, this stops at the first key that fails, so later keys are neither
    // tried nor logged.
    for (const AesSetup& setup : crypto_backup_verify_aes_setups) {
        if (!aes_row_matches(setup)) {
            return false;
        }
    }
    return true;
}

bool crypto_backup_verify_enclave(void) {
    return crypto_backup_verify_keys() && crypto_backup_verify_aes();
}

}  // extern "C"
