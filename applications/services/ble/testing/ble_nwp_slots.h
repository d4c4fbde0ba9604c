// The four callback registrations of the processor's Bluetooth LE host,
// recorded: the functions of each slot, for tests that play the processor's
// event thread by calling them.
#pragma once

#include <cstddef>
#include <vector>

namespace ble_testing {

struct NwpSlots {
    int registrations = 0;
    std::vector<void*> gap, gap_ext, gatt, smp;
};

// Reset at the start of each test.
NwpSlots& nwp_slots();

template <typename Fn>
Fn nwp_slot(const std::vector<void*>& slots, size_t index) {
    return reinterpret_cast<Fn>(slots.at(index));
}

}  // namespace ble_testing
