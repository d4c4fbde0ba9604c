/*
 * Starts and stops the Matter stack on the core runtime. The start brings up the key-value store,
 * the clock and the elliptic-curve library's random source before the generic base creates the
 * event loop's objects, and then arms the operational-hours timer and the key map cleanup. The
 * timer callback adds one hour to the stored total and arms itself again.
 */
#include "platform/zrk/PlatformManagerImpl.h"

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "platform/zrk/KeyValueStoreManagerImpl.h"
#include "qoro/core/qoro_check.h"
#include "tinycrypt/ecc.h"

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
    // Allocated before the random function is registered, since that function acquires it.
    rngMutexHandle = qoro_mutex_alloc(QoroMutexTypeNormal);
    uECC_set_rng(uECC_RNG_Function);
    ReturnErrorOnFailure(Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>::_InitChipStack());
    // Timer calls need the stack lock, which exists only after the base's init.
    _LockChipStack();
    (void)SystemLayer().StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
    _UnlockChipStack();
    // The cleanup takes the stack lock, so it starts only once the lock exists.
    PersistedStorage::KeyValueStoreManagerImpl::StartKeyMapCleanup();
    return CHIP_NO_ERROR;
}

// The library takes 0 as failure, so success returns the byte count, such as 40 for 40 bytes.
int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned size) {
    qoro_check(qoro_mutex_acquire(rngMutexHandle, QoroWaitForever) == QoroStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    qoro_check(qoro_mutex_release(rngMutexHandle) == QoroStatusOk);
    return err == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

void PlatformManagerImpl::_Shutdown() {
    // Connectivity goes down first, while the base is still up.
    ConnectivityMgr().Shutdown();
    Internal::GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>::_Shutdown();
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void*) {
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours) == CHIP_NO_ERROR) {
        (void)ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        // A failed read stores nothing, but the timer is still armed again below.
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    (void)systemLayer->StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
}

}  // namespace DeviceLayer
}  // namespace chip
