// The front end's static dispatch to the platform's manager.
#include "platform/PlatformManager.h"

#include "lib/support/CodeUtils.h"
#include "platform/zrk/PlatformManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace {

// The downcast holds because the object handed out by PlatformMgr() is
// PlatformManagerImpl::sInstance. A PlatformManager that is not part of a PlatformManagerImpl must
// not reach these methods.
PlatformManagerImpl* Impl(PlatformManager* manager) {
    return static_cast<PlatformManagerImpl*>(manager);
}
const PlatformManagerImpl* Impl(const PlatformManager* manager) {
    return static_cast<const PlatformManagerImpl*>(manager);
}

}  // namespace

// Both accessors return the same object, once as the base type and once as the implementation, so
// state changed through one is seen through the other.
PlatformManager& PlatformMgr() { return PlatformManagerImpl::sInstance; }
PlatformManagerImpl& PlatformMgrImpl() { return PlatformManagerImpl::sInstance; }

CHIP_ERROR PlatformManager::InitChipStack() {
    const CHIP_ERROR err = Impl(this)->_InitChipStack();
    // The flag follows the latest attempt: a failed call sets it to false even if an earlier one
    // had succeeded.
    mInitialized = err == CHIP_NO_ERROR;
    return err;
}
CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return Impl(this)->_AddEventHandler(handler, arg);
}
void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    Impl(this)->_RemoveEventHandler(handler, arg);
}
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl(this)->_ScheduleWork(workFunct, arg);
}
void PlatformManager::RunEventLoop() { Impl(this)->_RunEventLoop(); }
void PlatformManager::Shutdown() {
    Impl(this)->_Shutdown();
    // Cleared only after the implementation has shut down, so the flag still reads true while
    // _Shutdown runs.
    mInitialized = false;
}
void PlatformManager::LockChipStack() { Impl(this)->_LockChipStack(); }
void PlatformManager::UnlockChipStack() { Impl(this)->_UnlockChipStack(); }
bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return Impl(this)->_IsChipStackLockedByCurrentThread();
}
CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return Impl(this)->_PostEvent(event);
}
void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    // For callers that cannot go on without the event: a failed post is logged with its event type
    // and then ends the program, where PostEvent would return the error.
    const CHIP_ERROR err = Impl(this)->_PostEvent(event);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Failed to post event %d: %s", static_cast<int>(event->Type),
                     ErrorStr(err));
        chipDie();
    }
}
void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    Impl(this)->_DispatchEvent(event);
}
CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return Impl(this)->_StartChipTimer(duration);
}

}  // namespace DeviceLayer

namespace System::PlatformEventing {

// The layer argument is ignored, because there is one platform manager and it owns the timer.
CHIP_ERROR StartTimer(System::Layer&, System::Clock::Timeout aTimeout) {
    return DeviceLayer::PlatformMgr().StartChipTimer(aTimeout);
}

}  // namespace System::PlatformEventing

void AssertChipStackLockedByCurrentThread(const char* file, int line) {
    // The file and line come from the caller, so the log names the place that lacked the lock and
    // not this function.
    if (!DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()) {
        ChipLogError(DeviceLayer, "Chip stack locking error at '%s:%d'. Code is unsafe/racy", file,
                     line);
        chipDie();
    }
}

}  // namespace chip
