// The platform manager on the core runtime: the Matter stack lock, the
// event queue and the event loop that runs every Matter activity and drives
// the system layer's timers.
#pragma once

#include <atomic>

#include "FreeRTOS.h"
#include "task.h"

#include "platform/internal/GenericPlatformManagerImpl.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_thread.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl_Qoro : public GenericPlatformManagerImpl<ImplClass> {
protected:
    static constexpr uint32_t kEventQueueLength = 64;

    TimeOut_t mNextTimerBaseTime;
    TickType_t mNextTimerDurationTicks;
    bool mChipTimerActive;
    QoroThread* mEventLoopTask;
    QoroMutex* mChipStackLock;
    QoroMessageQueue* mChipEventQueue;
    std::atomic<bool> mShouldRunEventLoop;

    CHIP_ERROR _InitChipStack();
    void _LockChipStack();
    void _UnlockChipStack();
    bool _IsChipStackLockedByCurrentThread() const;
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event);
    void _RunEventLoop();
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);
    void _Shutdown();

private:
    // Ticks to wait on the queue: for ever with no timer armed; the timers
    // are handled first when it has run out.
    TickType_t NextWait();
    void DispatchQueuedEvents(TickType_t wait);
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
