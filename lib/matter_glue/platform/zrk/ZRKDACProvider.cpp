/*
 * Serves the attestation credentials of a Matter device from two sources. Certificates and
 * signatures come from crypto storage, where one key type covers separate slots for the DAC, the
 * PAI and the DAC key. The certification declaration is a heap copy handed in at run time, and its
 * getter fails until that has happened. Callers share one instance, so a declaration set through
 * one pointer is seen through another.
 */
#include "ZRKDACProvider.h"

#include <string.h>

#include "CryptoStorage.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace Credentials {
namespace ZRK {

using DeviceLayer::ZRK::LoadCryptoStorageKey;

CHIP_ERROR ZRKDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
    VerifyOrReturnError(m_cd_buffer != nullptr, CHIP_ERROR_CERT_NOT_FOUND);
    // The copy fails if the caller's span is smaller than the declaration; on success the span is
    // shrunk to the bytes copied.
    return CopySpanToMutableSpan(ByteSpan(m_cd_buffer, m_cd_size), out_cd_buffer);
}

CHIP_ERROR ZRKDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
    // An empty span with a success code means there is no firmware information; without the shrink
    // the caller would take its whole buffer as data.
    out_firmware_info_buffer.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ZRKDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
    return LoadCryptoStorageKey(QoroHalCryptoKeyTypeMatterAttestation,
                                DeviceLayer::ZRK::kAttestationDac, out_dac_buffer);
}

CHIP_ERROR ZRKDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
    return LoadCryptoStorageKey(QoroHalCryptoKeyTypeMatterAttestation,
                                DeviceLayer::ZRK::kAttestationPai, out_pai_buffer);
}

CHIP_ERROR ZRKDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                        MutableByteSpan& out_signature_buffer) {
    // The private key is named by its slot and never passes through this class.
    return DeviceLayer::ZRK::SignWithECDSA256Key(QoroHalCryptoKeyTypeMatterAttestation,
                                                 DeviceLayer::ZRK::kAttestationDacKey,
                                                 message_to_sign, out_signature_buffer);
}

void ZRKDACProvider::SetCertificationDeclaration(const uint8_t* buffer, size_t size) {
    VerifyOrDie(buffer != nullptr);
    if (m_cd_buffer != nullptr) {
        // The stack may be reading the one it has: it stays.
        ChipLogError(Crypto, "Certification declaration already set; the new one is ignored");
        return;
    }
    // Nothing is stored for a size of 0, so the pointer stays null and a later call can still set
    // a declaration.
    if (size == 0) {
        return;
    }
    auto* copy = static_cast<uint8_t*>(Platform::MemoryAlloc(size));
    VerifyOrDie(copy != nullptr);
    memcpy(copy, buffer, size);
    // The getter tests only the pointer, so the size is stored first.
    m_cd_size = size;
    m_cd_buffer = copy;
}

ZRKDACProvider* GetDeviceAttestationCredentialsProvider() {
    static ZRKDACProvider sProvider;
    return &sProvider;
}

}  // namespace ZRK
}  // namespace Credentials
}  // namespace chip
