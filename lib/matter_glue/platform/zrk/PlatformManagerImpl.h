// The platform manager of this firmware: the stack's start on the core
// runtime and the node's operational-hours counter.
#pragma once

#include "platform/PlatformManager.h"
#include "platform/zrk/GenericPlatformManagerImplQoro.h"
#include "qoro/core/qoro_mutex.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl> {
    friend PlatformManager;
    friend Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>;
    friend Internal::GenericPlatformManagerImpl<PlatformManagerImpl>;

public:
    static PlatformManagerImpl sInstance;

    // Serialises the P-256 library's random requests.
    static QoroMutex* rngMutexHandle;

    CHIP_ERROR _InitChipStack();
    void _Shutdown();

    // The P-256 library's random source: non-zero on success.
    static int uECC_RNG_Function(uint8_t* dest, unsigned size);

private:
    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);

    System::Clock::Timestamp mStartTime = System::Clock::kZero;
};

}  // namespace DeviceLayer
}  // namespace chip
