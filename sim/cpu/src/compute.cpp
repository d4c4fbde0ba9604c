/*
 * Holds the meter and the per-thread state behind the preemption points, with the compiler's
 * function-entry hook that feeds them. A thread's entries count only after enter_core; watch_stack
 * then sets the limit that the hook compares with each new deepest frame before it charges the
 * entry's time.
 */
#include "sim/compute.h"

namespace sim::compute {

Meter meter;
thread_local CoreThread core_thread;

void enter_core(StackWatch* stack, uintptr_t top) {
    stack->top = top;
    core_thread.stack = stack;
    core_thread.counting = true;
}

void watch_stack(uintptr_t top, uint32_t target_bytes) {
    StackWatch* stack = core_thread.stack;
    if (stack == nullptr) {
        return;
    }
    stack->top = top;
    stack->lowest = UINTPTR_MAX;
    stack->target_bytes = target_bytes;
    const uintptr_t host_bytes = static_cast<uintptr_t>(target_bytes) * kHostBytesPerTargetByte;
    // For 512 target bytes the limit lies 1536 host bytes below the top. No frame address is below
    // 0, so that value switches the check off.
    stack->limit = host_bytes < stack->top ? stack->top - host_bytes : 0;
}

uint32_t target_depth(const StackWatch& stack) {
    if (stack.lowest >= stack.top) {
        return 0;
    }
    return static_cast<uint32_t>((stack.top - stack.lowest) / kHostBytesPerTargetByte);
}

}  // namespace sim::compute

using sim::compute::core_thread;
using sim::compute::meter;

// Function-entry instrumentation of firmware code: the preemption point that
// makes compute cost board time. Cheap unless something is due.
extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void*, void*) {
    if (!core_thread.counting) {
        return;
    }
    if (sim::compute::note_depth(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)))) {
        meter.overflow();
    }
    sim::compute::charge(meter.entry_cost);
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}
