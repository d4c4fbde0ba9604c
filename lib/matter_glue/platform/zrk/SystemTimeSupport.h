// The Matter clock: 64-bit monotonic time from the kernel's 32-bit tick and
// its overflow count, and a real-time clock kept as an offset from it.
#pragma once

#include <stdint.h>

#include "system/SystemClock.h"

namespace chip {
namespace System {
namespace Clock {

// Kernel ticks since boot, across the 32-bit wraps.
uint64_t GetTicksSinceBoot();

}  // namespace Clock
}  // namespace System
}  // namespace chip
