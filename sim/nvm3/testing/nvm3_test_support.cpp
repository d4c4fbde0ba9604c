/*
 * Helpers for tests of the store: they reset the simulated flash, restart the store, make and read
 * back objects, and supply the lock hooks, which count their calls in one shared record.
 */
#include "nvm3_test_support.h"

namespace nvm3_test {

LockCounts& locks() {
    static LockCounts counts;
    return counts;
}

// Power and availability are restored as well, so a cut set up by one test does not reach the
// next.
void fresh_flash() {
    nwp_flash_use_memory();
    nwp_flash_power_restore();
    nwp_flash_set_power_cut_handler([](void*) {}, nullptr);
    nwp_flash_set_available(true);
    nvm3_sim_forget();
}

sl_status_t restart() {
    nvm3_sim_forget();
    return nvm3_initDefault();
}

std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        // The i >> 8 term makes each 256-byte block differ: seed 1 gives 31 at index 0 and 32 at
        // 256.
        data[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    }
    return data;
}

std::vector<uint8_t> read_object(uint32_t key, bool* found) {
    uint32_t type = 0;
    size_t size = 0;
    std::vector<uint8_t> data;
    const bool present = nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size) == SL_STATUS_OK &&
                         type == NVM3_OBJECTTYPE_DATA;
    if (present) {
        data.resize(size);
        // A failed read still reports the object as found, with empty data.
        if (nvm3_readData(nvm3_defaultHandle, key, data.data(), size) != SL_STATUS_OK) {
            data.clear();
        }
    }
    if (found != nullptr) {
        *found = present;
    }
    return data;
}

}  // namespace nvm3_test

extern "C" void nvm3_lockBegin(void) {
    nvm3_test::LockCounts& counts = nvm3_test::locks();
    ++counts.begins;
    ++counts.depth;
    if (counts.depth > counts.deepest) {
        counts.deepest = counts.depth;
    }
}

extern "C" void nvm3_lockEnd(void) {
    nvm3_test::LockCounts& counts = nvm3_test::locks();
    ++counts.ends;
    --counts.depth;
}
