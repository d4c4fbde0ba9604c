// The device's attestation credentials: DAC, PAI and the DAC key's
// signatures from the key store, the certification declaration from the
// other side's Initialization frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/DeviceAttestationCredsProvider.h"

namespace chip {
namespace Credentials {
namespace ZRK {

class ZRKDACProvider : public DeviceAttestationCredentialsProvider {
public:
    // CHIP_ERROR_CERT_NOT_FOUND until SetCertificationDeclaration stored one.
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                            MutableByteSpan& out_signature_buffer) override;

    // Keeps a copy; set once per run (a later call is ignored with a
    // warning), a size of 0 stores nothing. `buffer` must not be null.
    void SetCertificationDeclaration(const uint8_t* buffer, size_t size);

private:
    uint8_t* m_cd_buffer = nullptr;
    size_t m_cd_size = 0;
};

ZRKDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace ZRK
}  // namespace Credentials
}  // namespace chip
