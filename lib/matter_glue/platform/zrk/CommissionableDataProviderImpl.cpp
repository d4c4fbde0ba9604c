/*
 * Serves the commissioning values by loading them from the setup records of the key store on each
 * call; the provider keeps no copy. Numbers and byte strings go through two separate loaders,
 * whose errors pass to the caller unchanged. Both setters refuse, so the getters are the only
 * working direction.
 */
#include "CommissionableDataProviderImpl.h"

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    return ZRK::LoadCryptoStorageNumber(QoroHalCryptoKeyTypeMatterSetup, ZRK::kSetupDiscriminator,
                                        setupDiscriminator);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return ZRK::LoadCryptoStorageNumber(QoroHalCryptoKeyTypeMatterSetup,
                                        ZRK::kSetupSpake2pIterationCount, iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return ZRK::LoadCryptoStorageKey(QoroHalCryptoKeyTypeMatterSetup, ZRK::kSetupSpake2pSalt,
                                     saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    const CHIP_ERROR err = ZRK::LoadCryptoStorageKey(QoroHalCryptoKeyTypeMatterSetup,
                                                     ZRK::kSetupSpake2pVerifier, verifierBuf);
    // Set on failure too, from whatever size the span then has, so the length means something only
    // when the returned error is CHIP_NO_ERROR.
    outVerifierLen = verifierBuf.size();
    return err;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return ZRK::LoadCryptoStorageNumber(QoroHalCryptoKeyTypeMatterSetup, ZRK::kSetupPasscode,
                                        setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

namespace ZRK {

// Built on the first call and shared by all callers, who must not delete it.
CommissionableDataProviderImpl* GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl sProvider;
    return &sProvider;
}

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
