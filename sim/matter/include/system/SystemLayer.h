// The stack's system layer: timers and work for the next turn of the loop.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

class Layer {
public:
    Layer() = default;
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                  void* aAppState) = 0;
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;
};

}  // namespace System

namespace DeviceLayer {
// The system-layer singleton: the platform's layer.
System::Layer& SystemLayer();
}  // namespace DeviceLayer

}  // namespace chip
