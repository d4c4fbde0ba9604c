// The node's commissioning window: open for a time on a system-layer timer,
// with the setup data of the commissionable-data provider.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported = 0,
    kDnssdOnly = 1,
};

class CommissioningWindowManager {
  public:
    static constexpr System::Clock::Seconds32 MaxCommissioningTimeout() {
        return System::Clock::Seconds32(15 * 60);
    }
    static constexpr System::Clock::Seconds32 MinCommissioningTimeout() {
        return System::Clock::Seconds32(3 * 60);
    }

    // Reads and checks the setup data (iteration count, salt of 16 to 32
    // bytes, verifier of 97 bytes) and (re)starts the window's timer. A
    // timeout outside 3 to 15 minutes: CHIP_ERROR_INVALID_ARGUMENT.
    // On the Matter thread.
    CHIP_ERROR OpenBasicCommissioningWindow(
        System::Clock::Seconds32 commissioningTimeout = MaxCommissioningTimeout(),
        CommissioningWindowAdvertisement advertisementMode =
            CommissioningWindowAdvertisement::kAllSupported);
    void CloseCommissioningWindow();
    bool IsCommissioningWindowOpen() const { return mWindowOpen; }

  private:
    static void HandleCommissioningWindowTimeout(System::Layer* layer, void* appState);

    bool mWindowOpen = false;
};

}  // namespace chip
