// A board with the NVM wrapper on the processor's flash, for the tests of
// what stores the bond: the wrapper's hook on a thread of its own, the flash
// available, a "wifi" record for those who look for the processor.
#pragma once

#include <functional>

#include "sim/clock.h"

namespace ble_testing {

// Runs `body` on the board's first thread; true once it has run through,
// false if the board halted or `within` passed first. `first`, if given,
// runs on that thread before the wrapper's hook starts (the processor's
// start, for a test that needs it running).
bool boot_with_nvm(std::function<void()> body, sim::Time within = 60 * sim::kSecond,
                   std::function<void()> first = nullptr);

}  // namespace ble_testing
