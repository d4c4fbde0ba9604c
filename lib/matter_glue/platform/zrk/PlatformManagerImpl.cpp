#include "platform/zrk/PlatformManagerImpl.h"

#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "platform/zrk/KeyValueStoreManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace {

constexpr System::Clock::Seconds32 kOperationalHoursPeriod{3600};

}  // namespace

PlatformManagerImpl PlatformManagerImpl::sInstance;
QoroMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreManagerImpl::Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
    rngMutexHandle = qoro_mutex_alloc(QoroMutexTypeNormal);
    // TODO(crypto): uECC_set_rng(uECC_RNG_Function) once the P-256 library
    // and the PAL's DRBG are in; the RNG function takes rngMutexHandle.
    ReturnErrorOnFailure(Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>::_InitChipStack());
    _LockChipStack();
    (void)SystemLayer().StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
    _UnlockChipStack();
    // The cleanup takes the stack lock, so it starts only once the lock exists.
    PersistedStorage::KeyValueStoreManagerImpl::StartKeyMapCleanup();
    return CHIP_NO_ERROR;
}

void PlatformManagerImpl::_Shutdown() {
    ConnectivityMgr().Shutdown();
    Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>::_Shutdown();
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void*) {
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours) == CHIP_NO_ERROR) {
        (void)ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    (void)systemLayer->StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
}

}  // namespace DeviceLayer
}  // namespace chip
