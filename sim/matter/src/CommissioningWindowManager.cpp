/*
 * Opens and closes the commissioning window, whose state is one flag and one system timer. Opening
 * checks the timeout, then that the provider delivers usable setup data, and only then starts the
 * timer and sets the flag. The window ends by an explicit close or when the timer fires.
 */
#include "app/server/CommissioningWindowManager.h"

#include "lib/support/CodeUtils.h"
#include "platform/CommissionableDataProvider.h"

namespace chip {
namespace {

constexpr size_t kSpake2pMinSaltLength = 16;
constexpr size_t kSpake2pMaxSaltLength = 32;
constexpr size_t kSpake2pVerifierLength = 97;  // w0 (32 bytes) and the point L (65)

// Room beyond the valid lengths, so that a record too long is seen as such.
uint8_t sSaltBuffer[2 * kSpake2pMaxSaltLength];
uint8_t sVerifierBuffer[2 * kSpake2pVerifierLength];

// The verifier lets its holder play the node's side of PASE: it does not stay
// in memory after the check.
void Forget(uint8_t* buffer, size_t length) {
    // Nothing reads the buffer after the clearing, so without volatile the compiler could drop
    // these writes.
    volatile uint8_t* bytes = buffer;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = 0;
    }
}

CHIP_ERROR ReadAndCheckSetupData() {
    DeviceLayer::CommissionableDataProvider* provider =
        DeviceLayer::GetCommissionableDataProvider();
    uint32_t iterations = 0;
    ReturnErrorOnFailure(provider->GetSpake2pIterationCount(iterations));

    // The span starts at the buffer's 64 bytes and the provider is expected to shrink it. One left
    // at full size fails the check below, as 64 is more than 32.
    MutableByteSpan salt(sSaltBuffer);
    ReturnErrorOnFailure(provider->GetSpake2pSalt(salt));
    VerifyOrReturnError(
        salt.size() >= kSpake2pMinSaltLength && salt.size() <= kSpake2pMaxSaltLength,
        CHIP_ERROR_INVALID_ARGUMENT);

    MutableByteSpan verifier(sVerifierBuffer);
    size_t verifierLength = 0;
    ReturnErrorOnFailure(provider->GetSpake2pVerifier(verifier, verifierLength));
    // Just the length is checked here, not whether the bytes form a valid verifier.
    VerifyOrReturnError(verifierLength == kSpake2pVerifierLength, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// The reading sits in its own function because it returns early on errors; this way both buffers
// are cleared on those paths too.
CHIP_ERROR CheckSetupData() {
    const CHIP_ERROR err = ReadAndCheckSetupData();
    Forget(sSaltBuffer, sizeof(sSaltBuffer));
    Forget(sVerifierBuffer, sizeof(sVerifierBuffer));
    return err;
}

}  // namespace

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(
    System::Clock::Seconds32 commissioningTimeout, CommissioningWindowAdvertisement) {
    VerifyOrReturnError(commissioningTimeout >= MinCommissioningTimeout() &&
                            commissioningTimeout <= MaxCommissioningTimeout(),
                        CHIP_ERROR_INVALID_ARGUMENT);
    const CHIP_ERROR checked = CheckSetupData();
    if (checked != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Commissioning window not opened: %s", ErrorStr(checked));
        return checked;
    }
    // If the timer cannot start, the function returns before the flag is set, so no window opens
    // without an end.
    ReturnErrorOnFailure(DeviceLayer::SystemLayer().StartTimer(
        commissioningTimeout, HandleCommissioningWindowTimeout, this));
    mWindowOpen = true;
    ChipLogProgress(AppServer, "Commissioning window opened for %lu s",
                    static_cast<unsigned long>(commissioningTimeout.count()));
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    if (!mWindowOpen) {
        return;
    }
    // The callback and this must be the same pair that was given to StartTimer, as they identify
    // the timer.
    DeviceLayer::SystemLayer().CancelTimer(HandleCommissioningWindowTimeout, this);
    mWindowOpen = false;
    ChipLogProgress(AppServer, "Commissioning window closed");
}

// The timer has already fired, so there is nothing to cancel. appState is the manager passed to
// StartTimer, which must still exist at this point.
void CommissioningWindowManager::HandleCommissioningWindowTimeout(System::Layer*, void* appState) {
    auto* manager = static_cast<CommissioningWindowManager*>(appState);
    manager->mWindowOpen = false;
    ChipLogProgress(AppServer, "Commissioning window timed out");
}

}  // namespace chip
