// The device layer's platform manager: the front end of the platform's
// implementation, reached by static dispatch (no virtual table).
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/PlatformEventing.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl;
template <class>
class GenericPlatformManagerImpl;

class PlatformManager {
public:
    using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

    CHIP_ERROR InitChipStack();
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    void RunEventLoop();
    void Shutdown();
    void LockChipStack();
    void UnlockChipStack();
    bool IsChipStackLockedByCurrentThread() const;
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
    // Stops the firmware when the event cannot be queued.
    void PostEventOrDie(const ChipDeviceEvent* event);
    void DispatchEvent(const ChipDeviceEvent* event);

    template <typename Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kChipLambdaEvent;
        event.LambdaEvent.Initialize(lambda);
        return PostEvent(&event);
    }

    bool IsInitialized() const { return mInitialized; }
    // The Matter service clears it when it gives the stack up for good.
    void ClearInitialized() { mInitialized = false; }

protected:
    PlatformManager() = default;
    ~PlatformManager() = default;

    bool mInitialized = false;

private:
    friend CHIP_ERROR System::PlatformEventing::StartTimer(System::Layer&, System::Clock::Timeout);
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);
};

PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

}  // namespace DeviceLayer

// Stops the firmware with the stack's locking text when the caller does not
// hold the stack lock.
void AssertChipStackLockedByCurrentThread(const char* file, int line);

}  // namespace chip

#define assertChipStackLockedByCurrentThread() \
    ::chip::AssertChipStackLockedByCurrentThread(__FILE__, __LINE__)
