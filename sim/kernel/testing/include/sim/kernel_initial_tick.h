// Test setting of the kernel stand-in: the tick count at boot, as the
// kernel's configINITIAL_TICK_COUNT, so a test can meet the 32-bit wrap
// seconds after boot.
#pragma once

#include <cstdint>

namespace sim::kernel {

// Before the scheduler starts; the count then runs on from `ticks`.
void set_initial_tick_count(uint32_t ticks);

}  // namespace sim::kernel
