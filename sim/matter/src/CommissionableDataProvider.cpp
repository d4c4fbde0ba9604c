/*
 * Keeps the provider of the setup data that the rest of the program asks for. Until one is set, a
 * built-in provider answers each call with CHIP_ERROR_NOT_IMPLEMENTED, so callers get an error
 * instead of a null pointer.
 */
#include "platform/CommissionableDataProvider.h"

namespace chip {
namespace DeviceLayer {
namespace {

class UnimplementedCommissionableDataProvider : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan&, size_t&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetSetupPasscode(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

UnimplementedCommissionableDataProvider gUnimplementedProvider;
CommissionableDataProvider* gProvider = &gUnimplementedProvider;

}  // namespace

CommissionableDataProvider* GetCommissionableDataProvider() {
    return gProvider;
}

// A null provider is ignored and the current one stays, which keeps the getter's result non-null.
// Just the pointer is stored, so the provider must outlive its use.
void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    if (provider != nullptr) {
        gProvider = provider;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
