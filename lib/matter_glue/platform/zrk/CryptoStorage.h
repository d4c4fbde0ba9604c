// The node's identity records in the key store: reading one into a span,
// and signing with the DAC key, which never leaves the network processor's
// key objects unzeroed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "qoro_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {

// Record ids of the three key types.
enum : uint32_t {
    kAttestationDacKey = 0,
    kAttestationDac = 1,
    kAttestationPai = 2,
};
enum : uint32_t {
    kSetupSpake2pSalt = 0,
    kSetupSpake2pVerifier = 1,
    kSetupSpake2pIterationCount = 2,
    kSetupDiscriminator = 3,
    kSetupPasscode = 4,
};
enum : uint32_t {
    kDeviceInfoVendorId = 0,
    kDeviceInfoProductId = 1,
    kDeviceInfoVendorName = 2,
    kDeviceInfoProductName = 3,
    kDeviceInfoPartNumber = 4,
    kDeviceInfoProductURL = 5,
    kDeviceInfoProductLabel = 6,
    kDeviceInfoSerialNumber = 7,
    kDeviceInfoManufacturingDate = 8,
};

CHIP_ERROR TranslateQoroHalCryptoStatus(QoroHalCryptoStatus status);

MutableByteSpan ToMutableByteSpan(char* buf, size_t bufSize);

// The record's data into `out_span`, which shrinks to its length
// (CHIP_ERROR_BUFFER_TOO_SMALL when it is shorter).
CHIP_ERROR LoadCryptoStorageKey(QoroHalCryptoKeyType key_type, uint32_t key_id,
                                MutableByteSpan& out_span);

// A terminated text from a text record; a record without room for the
// terminator is CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR LoadCryptoStorageText(QoroHalCryptoKeyType key_type, uint32_t key_id, char* buf,
                                 size_t bufSize);

// A little-endian number record into `value`, zeroed first; a record longer
// than the integer is CHIP_ERROR_BUFFER_TOO_SMALL.
template <typename T>
CHIP_ERROR LoadCryptoStorageNumber(QoroHalCryptoKeyType key_type, uint32_t key_id, T& value) {
    uint8_t bytes[sizeof(T)] = {};
    MutableByteSpan span(bytes);
    ReturnErrorOnFailure(LoadCryptoStorageKey(key_type, key_id, span));
    T loaded = 0;
    for (size_t i = 0; i < span.size(); i++) {
        loaded = static_cast<T>(loaded | static_cast<T>(static_cast<T>(bytes[i]) << (8 * i)));
    }
    value = loaded;
    return CHIP_NO_ERROR;
}

// The raw P-256 signature (r || s) of the message's SHA-256 with the 32-byte
// private key of the record.
CHIP_ERROR SignWithECDSA256Key(QoroHalCryptoKeyType key_type, uint32_t key_id,
                               const ByteSpan& message, MutableByteSpan& out_span);

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip

// The providers on these records.
#include "CommissionableDataProviderImpl.h"
#include "DeviceInstanceInfoProviderImpl.h"
#include "ZRKDACProvider.h"
