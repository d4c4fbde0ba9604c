// The source of the device's attestation credentials: the certification
// declaration, the DAC and PAI certificates and the DAC key's signature.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
public:
    DeviceAttestationCredentialsProvider() = default;
    virtual ~DeviceAttestationCredentialsProvider() = default;
    DeviceAttestationCredentialsProvider(const DeviceAttestationCredentialsProvider&) = delete;
    DeviceAttestationCredentialsProvider& operator=(const DeviceAttestationCredentialsProvider&) =
        delete;

    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    // The raw P-256 signature (r || s, 64 bytes) of the SHA-256 of the message.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;
};

// The installed provider; until one is installed, one that answers every
// call with CHIP_ERROR_NOT_IMPLEMENTED.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
// A null provider is ignored.
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
