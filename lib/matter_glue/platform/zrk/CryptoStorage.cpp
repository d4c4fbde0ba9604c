/*
 * Reads identity records from the key store and signs messages with a private key held there. A
 * record is read into a temporary key object that frees itself on return, so callers get copies or
 * a signature and not the object. Text loading builds on the span loader, while signing reads the
 * key itself and passes it to the hardware signer. Key store statuses are turned into the stack's
 * error codes on the way out.
 */
#include "CryptoStorage.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "qoro_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {
namespace {

constexpr size_t kP256PrivateKeyLength = 32;
// The largest DER form of a P-256 signature: a 2-byte sequence header and two integers of 2 + 33
// bytes, 2 + 2 * 35 = 72. The 33rd byte is the zero put before a value whose top bit is set.
constexpr size_t kMaxDerSignatureLength = 72;

// The key object of a record, freed (and so zeroed) when it goes.
class StoredKey {
public:
    StoredKey() = default;
    ~StoredKey() {
        if (mKey != nullptr) {
            qoro_hal_crypto_key_free(mKey);
        }
    }
    StoredKey(const StoredKey&) = delete;
    StoredKey& operator=(const StoredKey&) = delete;

    CHIP_ERROR Read(QoroHalCryptoKeyType key_type, uint32_t key_id) {
        return TranslateQoroHalCryptoStatus(
            qoro_hal_crypto_storage_read(&mKey, QoroHalCryptoPartitionMain, key_type, key_id));
    }
    QoroHalCryptoKey* get() const { return mKey; }

private:
    QoroHalCryptoKey* mKey = nullptr;
};

}  // namespace

CHIP_ERROR TranslateQoroHalCryptoStatus(QoroHalCryptoStatus status) {
    switch (status) {
        case QoroHalCryptoStatusOk:
            return CHIP_NO_ERROR;
        case QoroHalCryptoStatusFail:
        case QoroHalCryptoStatusUnavailable:
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        case QoroHalCryptoStatusFailWrite:
            return CHIP_ERROR_WRITE_FAILED;
        case QoroHalCryptoStatusStorageFull:
            return CHIP_ERROR_NO_MEMORY;
        case QoroHalCryptoStatusDuplicate:
            return CHIP_ERROR_DUPLICATE_KEY_ID;
        case QoroHalCryptoStatusNotFound:
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        case QoroHalCryptoStatusErrorCrc:
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        case QoroHalCryptoStatusInvalidParameter:
            return CHIP_ERROR_INVALID_ARGUMENT;
        // Statuses without a case of their own, including values outside the enum, become an
        // internal error.
        default:
            return CHIP_ERROR_INTERNAL;
    }
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t bufSize) {
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), bufSize);
}

CHIP_ERROR LoadCryptoStorageKey(QoroHalCryptoKeyType key_type, uint32_t key_id,
                                MutableByteSpan& out_span) {
    StoredKey key;
    ReturnErrorOnFailure(key.Read(key_type, key_id));
    // The copy is made before `key` is destroyed at the return, so the span does not point into
    // the freed object.
    return CopySpanToMutableSpan(ByteSpan(key.get()->data, key.get()->length), out_span);
}

CHIP_ERROR LoadCryptoStorageText(QoroHalCryptoKeyType key_type, uint32_t key_id, char* buf,
                                 size_t bufSize) {
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    // One byte is kept for the terminator.
    MutableByteSpan span = ToMutableByteSpan(buf, bufSize - 1);
    ReturnErrorOnFailure(LoadCryptoStorageKey(key_type, key_id, span));
    // In range because the span had at most bufSize - 1 bytes: a 20-byte buffer takes 19
    // characters and the terminator goes to index 19.
    buf[span.size()] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(QoroHalCryptoKeyType key_type, uint32_t key_id,
                               const ByteSpan& message, MutableByteSpan& out_span) {
    // Declared before the signer is made, so the key object lives until after the signer is
    // released.
    StoredKey key;
    ReturnErrorOnFailure(key.Read(key_type, key_id));
    if (key.get()->length != kP256PrivateKeyLength) {
        ChipLogError(Crypto, "Wrong ECDSA-256 private key length");
        return CHIP_ERROR_UNKNOWN_KEY_TYPE;
    }
    // The signer expects a P-256 private key, whatever type the record has.
    key.get()->type = QoroHalCryptoKeyTypeEcdsaPriv256;
    if (!qoro_hal_crypto_key_is_wrapped(key.get())) {
        ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");
    }
    // The processor takes a 16-bit length.
    VerifyOrReturnError(message.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);

    QoroHalCryptoEcdsaSign* signer = nullptr;
    QoroHalCryptoStatus status =
        qoro_hal_crypto_ecdsa_sign_init(&signer, QoroHalCryptoEcdsaModeSha256, key.get());
    ReturnErrorOnFailure(TranslateQoroHalCryptoStatus(status));
    uint8_t der[kMaxDerSignatureLength] = {};
    uint32_t der_length = 0;
    status = qoro_hal_crypto_ecdsa_sign(signer, message.data(),
                                        static_cast<uint16_t>(message.size()), der, &der_length);
    // Released before the status is looked at, so the failing path does not leak the signer.
    qoro_hal_crypto_ecdsa_sign_deinit(signer);
    if (status != QoroHalCryptoStatusOk || der_length > sizeof(der)) {
        ChipLogError(Crypto, "Failed to sign message with device private key");
        return status != QoroHalCryptoStatusOk ? TranslateQoroHalCryptoStatus(status)
                                               : CHIP_ERROR_INTERNAL;
    }
    // Each DER integer is brought to exactly 32 bytes, without a sign byte and with leading zeros
    // put back. The result is 64 bytes, and a shorter `out_span` is refused here, after the
    // signing.
    return Crypto::EcdsaAsn1SignatureToRaw(kP256PrivateKeyLength, ByteSpan(der, der_length),
                                           out_span);
}

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
