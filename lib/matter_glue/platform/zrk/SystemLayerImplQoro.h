// The Matter system layer without sockets: 32 pooled timers in deadline
// order, driven by the platform manager's event loop, and work for the
// loop's next turn.
#pragma once

#include "lib/core/ObjectLifeCycle.h"
#include "system/SystemLayer.h"
#include "system/SystemTimer.h"

namespace chip {
namespace System {

class LayerImplQoro : public Layer {
public:
    LayerImplQoro() = default;
    ~LayerImplQoro() override;

    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override;
    CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete,
                          void* appState) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete,
                             void* appState) override;
    bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) override;
    void CancelTimer(TimerCompleteCallback onComplete, void* appState) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback onComplete, void* appState) override;

    CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);
    // Runs the expired timers, at most 32 in one pass, and re-arms the
    // platform timer for what is left.
    CHIP_ERROR HandlePlatformTimer();

private:
    static constexpr int kMaxTimersPerPass = 32;

    TimerPool<TimerList::Node> mTimerPool;
    TimerList mTimerList;
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

}  // namespace System
}  // namespace chip
