/*
 * Runs Matter timers and deferred work on the event loop. StartTimer takes a node from the pool,
 * puts it in the deadline-ordered list and arms the platform timer if the node came first; when
 * that timer fires, HandlePlatformTimer runs what is due and arms it again for the rest.
 * ScheduleWork skips the list and posts its node straight to the loop. Pool and list have no lock
 * of their own, so callers must hold the stack lock.
 */
#include "platform/zrk/SystemLayerImplQoro.h"

#include <new>

#include "lib/support/CodeUtils.h"
#include "platform/PlatformManager.h"
#include "system/PlatformEventing.h"

namespace chip {
namespace System {

LayerImplQoro::~LayerImplQoro() {
    // Dies if the layer is still initialized, so Shutdown has to come first. No timer node may be
    // in use by then either.
    VerifyOrDie(mLayerState.Destroy());
    VerifyOrDie(mTimerPool.Allocated() == 0);
}

CHIP_ERROR LayerImplQoro::Init() {
    VerifyOrReturnError(mLayerState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
    // lwIP's error texts come from the same table as the stack's.
    VerifyOrDie(mLayerState.SetInitialized());
    return CHIP_NO_ERROR;
}

// Takes the state back to uninitialized, so Init can run again. It leaves listed timers where they
// are.
void LayerImplQoro::Shutdown() { mLayerState.ResetFromInitialized(); }

bool LayerImplQoro::IsInitialized() const { return mLayerState.IsInitialized(); }

CHIP_ERROR LayerImplQoro::StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete,
                                     void* appState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    // Keeps one listed timer per callback and appState pair: starting again replaces the deadline.
    // Cancelling first also returns the old node to the pool before a new one is taken.
    CancelTimer(onComplete, appState);
    const Clock::Timestamp deadline = Clock::SystemClock().GetMonotonicTimestamp() + delay;
    TimerList::Node* timer = mTimerPool.Create(*this, deadline, onComplete, appState);
    VerifyOrReturnError(timer != nullptr, CHIP_ERROR_NO_MEMORY);

    // While a timer callback runs, arming is left to HandlePlatformTimer, which looks at the whole
    // list once its pass is over.
    if (mTimerList.Add(timer) == timer && !mHandlingTimerComplete) {
        // The earliest changed: the loop waits for this one now.
        return StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplQoro::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete,
                                        void* appState) {
    VerifyOrReturnError(delay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
    assertChipStackLockedByCurrentThread();
    // Only ever moves a deadline later: with 300 ms left, a delay of 500 restarts the timer and a
    // delay of 200 changes nothing.
    if (mTimerList.GetRemainingTime(onComplete, appState) < delay) {
        return StartTimer(delay, onComplete, appState);
    }
    return CHIP_NO_ERROR;
}

// A timer that is due but hasn't run yet has no time left, so it counts as inactive here.
bool LayerImplQoro::IsTimerActive(TimerCompleteCallback onComplete, void* appState) {
    return GetRemainingTime(onComplete, appState) > Clock::kZero;
}

Clock::Timeout LayerImplQoro::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) {
    return mTimerList.GetRemainingTime(onComplete, appState);
}

void LayerImplQoro::CancelTimer(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturn(mLayerState.IsInitialized());
    // Remove only unlinks the node; without the release its place in the pool would be lost.
    TimerList::Node* timer = mTimerList.Remove(onComplete, appState);
    if (timer != nullptr) {
        mTimerPool.Release(timer);
    }
}

CHIP_ERROR LayerImplQoro::ScheduleWork(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    // This node never enters mTimerList, so CancelTimer can't find it and work once posted will
    // run.
    TimerList::Node* timer =
        mTimerPool.Create(*this, Clock::SystemClock().GetMonotonicTimestamp(), onComplete, appState);
    VerifyOrReturnError(timer != nullptr, CHIP_ERROR_NO_MEMORY);

    TimerPool<TimerList::Node>* const pool = &mTimerPool;
    const CHIP_ERROR err =
        DeviceLayer::PlatformMgr().ScheduleLambda([pool, timer] { pool->Invoke(timer); });
    // The lambda that would have used up the node will never run, so it must be given back here.
    if (err != CHIP_NO_ERROR) {
        mTimerPool.Release(timer);
    }
    return err;
}

CHIP_ERROR LayerImplQoro::StartPlatformTimer(Clock::Timeout delay) {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return PlatformEventing::StartTimer(*this, delay);
}

CHIP_ERROR LayerImplQoro::HandlePlatformTimer() {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    // One millisecond is added because only timers strictly earlier than expiry are taken: at
    // 1000, expiry is 1001, so a timer due at 1000 runs now and one due at 1001 waits.
    const Clock::Timestamp expiry =
        Clock::SystemClock().GetMonotonicTimestamp() + Clock::Milliseconds64(1);
    // expiry stays fixed, but a callback that starts a zero-delay timer can still add one that
    // counts as due. The limit ends such a chain and lets the event loop go on.
    for (int i = 0; i < kMaxTimersPerPass; ++i) {
        TimerList::Node* timer = mTimerList.PopIfEarlier(expiry);
        if (timer == nullptr) {
            break;
        }
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(timer);
        mHandlingTimerComplete = false;
    }

    if (!mTimerList.Empty()) {
        const Clock::Timestamp now = Clock::SystemClock().GetMonotonicTimestamp();
        const Clock::Timestamp earliest = mTimerList.Earliest()->AwaitTime();
        // A deadline already passed, as after a full pass or a slow callback, gives a zero delay.
        // Subtracting anyway would wrap the unsigned difference into a huge wait.
        const Clock::Timeout delay = earliest > now
                                         ? std::chrono::duration_cast<Clock::Timeout>(earliest - now)
                                         : Clock::kZero;
        (void)StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

}  // namespace System

namespace DeviceLayer {

System::Layer& SystemLayer() {
    // Lives for the whole run: the device never destroys it.
    alignas(System::LayerImplQoro) static uint8_t storage[sizeof(System::LayerImplQoro)];
    // The placement new runs once, on the first call. Only a pointer is static, so no destructor
    // is registered for exit and the checks in ~LayerImplQoro don't run.
    static System::LayerImplQoro* const layer = new (storage) System::LayerImplQoro();
    return *layer;
}

}  // namespace DeviceLayer
}  // namespace chip
