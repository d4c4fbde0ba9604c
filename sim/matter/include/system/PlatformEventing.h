// The system layer's road to the platform manager's event loop.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {
namespace System {
namespace PlatformEventing {

// Arms the event loop's one platform timer.
CHIP_ERROR StartTimer(System::Layer& aLayer, System::Clock::Timeout aTimeout);

}  // namespace PlatformEventing
}  // namespace System
}  // namespace chip
