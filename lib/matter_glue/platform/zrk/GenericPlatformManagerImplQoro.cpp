/*
 * Runs the Matter stack on one event loop. Other threads hand work over through _PostEvent, and
 * the loop sleeps on that queue for as long as NextWait allows, handles the system layer's timers
 * when their time is up, and dispatches what arrived. The stack lock is held throughout except
 * during the sleep, which is when other threads get their turn. _InitChipStack must come first,
 * and on the thread that will run the loop, because _StartChipTimer wakes the loop only for calls
 * from a different thread.
 */
#include "platform/zrk/GenericPlatformManagerImplQoro.h"

#include "lib/support/CodeUtils.h"
#include "platform/zrk/PlatformManagerImpl.h"
#include "platform/zrk/SystemLayerImplQoro.h"
#include "qoro/core/qoro_check.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// The size fixes how many bytes the queue copies for each item, so a change in the event type
// shows up here at build time.
static_assert(sizeof(ChipDeviceEvent) == 40, "the queue's items are whole events");

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Qoro<ImplClass>::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = qoro_thread_get_current();
    // Lock and queue are created once and reused by a later init, since _Shutdown here does not
    // free them. A reused queue is emptied so that events of the previous run are not dispatched.
    if (mChipStackLock == nullptr) {
        mChipStackLock = qoro_mutex_alloc(QoroMutexTypeNormal);
    }
    if (mChipEventQueue == nullptr) {
        mChipEventQueue = qoro_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
    } else {
        qoro_message_queue_reset(mChipEventQueue);
    }
    // Must be false before _RunEventLoop, whose compare-exchange takes true as "already running".
    mShouldRunEventLoop.store(false);
    return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Qoro<ImplClass>::_LockChipStack() {
    qoro_check(qoro_mutex_acquire(mChipStackLock, QoroWaitForever) == QoroStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Qoro<ImplClass>::_UnlockChipStack() {
    qoro_check(qoro_mutex_release(mChipStackLock) == QoroStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Qoro<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    // Before the stack exists there is nothing to race with.
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr) {
        return true;
    }
    // True only for the thread that owns the lock; a lock held by another thread gives false.
    return qoro_mutex_get_owner(mChipStackLock) == qoro_thread_get_current_id();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Qoro<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
    if (mChipEventQueue == nullptr) {
        return CHIP_ERROR_INTERNAL;
    }
    // A full queue is waited on for one tick only. A poster may hold the stack lock, and the loop
    // needs that lock to drain the queue, so a long wait could stall both.
    const QoroStatus status = qoro_message_queue_put(mChipEventQueue, event, 1);
    if (status != QoroStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        // Keeps the low 24 bits for the platform error's value; a negative status such as -2 would
        // become 0xFFFFFE.
        return CHIP_ERROR_PLATFORM(static_cast<uint32_t>(status) & 0x00FFFFFF);
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Qoro<ImplClass>::_PostBackgroundEvent(
    const ChipDeviceEvent* event) {
    return _PostEvent(event);
}

template <class ImplClass>
TickType_t GenericPlatformManagerImpl_Qoro<ImplClass>::NextWait() {
    if (!mChipTimerActive) {
        return portMAX_DELAY;
    }
    // FreeRTOS also updates both members: with 50 ticks armed and 20 passed, the remaining 30 are
    // stored and returned, counted from now. Repeated wake-ups by events therefore do not stretch
    // the timer.
    if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdFALSE) {
        return mNextTimerDurationTicks;
    }
    // Cleared before the handler runs, because a handler that arms the timer again sets it to
    // true; clearing it afterwards would lose that timer.
    mChipTimerActive = false;
    const CHIP_ERROR err = static_cast<System::LayerImplQoro&>(SystemLayer()).HandlePlatformTimer();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx",
                     static_cast<unsigned long>(err.AsInteger()));
    }
    // Poll the queue without sleeping; the next pass works out the new wait.
    return 0;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Qoro<ImplClass>::DispatchQueuedEvents(TickType_t wait) {
    ChipDeviceEvent event;
    // The caller holds the lock. It is given up for the wait alone and taken back before any event
    // is dispatched.
    _UnlockChipStack();
    const QoroStatus status = qoro_message_queue_get(mChipEventQueue, &event, wait);
    _LockChipStack();
    if (status != QoroStatusOk) {
        return;
    }
    // Drains everything queued under one hold of the lock, with a zero wait so that an empty queue
    // ends the loop at once.
    do {
        static_cast<ImplClass*>(this)->_DispatchEvent(&event);
    } while (qoro_message_queue_get(mChipEventQueue, &event, 0) == QoroStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Qoro<ImplClass>::_RunEventLoop() {
    _LockChipStack();
    bool expected = false;
    // Sets the flag in one atomic step, so a second caller is turned away with the lock released
    // again.
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    // The flag is read once per pass: clearing it during a wait takes effect when an event or the
    // timer ends that wait.
    while (mShouldRunEventLoop.load()) {
        DispatchQueuedEvents(NextWait());
    }
    _UnlockChipStack();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Qoro<ImplClass>::_StartChipTimer(
    System::Clock::Timeout delay) {
    // There is a single timer, so a new delay replaces the one before.
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    // One tick per millisecond, so every 32-bit delay converts exactly.
    static_assert(configTICK_RATE_HZ == 1000, "the loop's timer counts milliseconds as ticks");
    mNextTimerDurationTicks = static_cast<TickType_t>(delay.count());
    // The loop may be asleep with an older or endless wait. The no-op event ends that sleep, and
    // NextWait then uses the new delay. On the loop's own thread the next pass sees it anyway.
    if (qoro_thread_get_current() != mEventLoopTask) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        return _PostEvent(&event);
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Qoro<ImplClass>::_Shutdown() {
    GenericPlatformManagerImpl<ImplClass>::_Shutdown();
}

// The member bodies exist only in this source file, so the one class that uses them is
// instantiated here for the linker.
template class GenericPlatformManagerImpl_Qoro<PlatformManagerImpl>;

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
