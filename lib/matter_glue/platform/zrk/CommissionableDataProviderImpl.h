// The commissioning setup data from the key store's setup records.
#pragma once

#include "platform/CommissionableDataProvider.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProviderImpl : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    // The setup data changes only in the key store: CHIP_ERROR_NOT_IMPLEMENTED.
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

namespace ZRK {
CommissionableDataProviderImpl* GetCommissionableDataProvider();
}  // namespace ZRK

}  // namespace DeviceLayer
}  // namespace chip
