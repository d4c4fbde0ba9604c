// The NVM3 stand-in alone (no board): lock hooks that count, a fresh
// erased flash that takes writes, and restarts on the same flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvm3.h"
#include "nvm3_sim.h"
#include "nwp_flash.h"

namespace nvm3_test {

struct LockCounts {
    int begins = 0;
    int ends = 0;
    int depth = 0;
    int deepest = 0;
};
LockCounts& locks();

// An erased flash in memory, writable, and a store that knows nothing.
void fresh_flash();
// As a reset: the store forgets its RAM and is opened again.
sl_status_t restart();

std::vector<uint8_t> bytes(size_t size, uint8_t seed);
// The data object under `key`, empty with `found` false when there is none.
std::vector<uint8_t> read_object(uint32_t key, bool* found = nullptr);

}  // namespace nvm3_test
