// The source of the commissioning setup data: discriminator, passcode and
// the SPAKE2+ verifier's parameters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProvider {
public:
    CommissionableDataProvider() = default;
    virtual ~CommissionableDataProvider() = default;
    CommissionableDataProvider(const CommissionableDataProvider&) = delete;
    CommissionableDataProvider& operator=(const CommissionableDataProvider&) = delete;

    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    // `outVerifierLen` receives the verifier's length.
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;
};

// The installed provider; until one is installed, one that answers every
// call with CHIP_ERROR_NOT_IMPLEMENTED.
CommissionableDataProvider* GetCommissionableDataProvider();
// A null provider is ignored.
void SetCommissionableDataProvider(CommissionableDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
