/*
 * Burns function entries and stack on demand: a loop of calls for board time, large frames for
 * stack depth.
 */
#include "compute_load.h"

namespace {

// Kept out of line so that every call is a real function entry.
__attribute__((noinline)) uint32_t step(uint32_t value) { return value * 2654435761u + 1u; }

template <uint32_t kBytes>
uint32_t frame() {
    // Volatile, and written at both ends, so the compiler keeps the block.
    volatile uint8_t block[kBytes];
    block[0] = 1;
    block[kBytes - 1] = 2;
    return step(block[0] + block[kBytes - 1]);
}

}  // namespace

extern "C" {

uint32_t compute_load_run(uint32_t entries) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        value = step(value);
    }
    return value;
}

uint32_t compute_load_until(const volatile uint32_t* flag) {
    uint32_t entries = 0;
    uint32_t value = 0;
    while (*flag == 0) {
        value = step(value);
        ++entries;
    }
    return entries;
}

uint32_t compute_load_frame_1k(void) { return frame<1024>(); }
uint32_t compute_load_frame_8k(void) { return frame<8192>(); }

}  // extern "C"
