/*
 * Keeps the provider of the device's attestation certificates and signatures. The built-in
 * provider answers with CHIP_ERROR_NOT_IMPLEMENTED until another is set, so an attestation request
 * then ends in an error and not in a null access.
 */
#include "credentials/DeviceAttestationCredsProvider.h"

namespace chip {
namespace Credentials {
namespace {

class UnimplementedDACProvider : public DeviceAttestationCredentialsProvider {
public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan&, MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

UnimplementedDACProvider gUnimplementedProvider;
DeviceAttestationCredentialsProvider* gProvider = &gUnimplementedProvider;

}  // namespace

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return gProvider;
}

// Null leaves the current provider in place, so the getter always has an object to return.
// Ownership stays with the caller, who must keep the provider alive while it is set.
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    if (provider != nullptr) {
        gProvider = provider;
    }
}

}  // namespace Credentials
}  // namespace chip
