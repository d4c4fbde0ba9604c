/*
 * Points gClockBase at gClockImpl, the clock used by default.
 */
#include "system/SystemClock.h"

namespace chip::System::Clock::Internal {

ClockBase* gClockBase = &gClockImpl;

}  // namespace chip::System::Clock::Internal
