/*
 * Measures short waits in processor cycles. Creation stores the start count and the length in the
 * timer value, and expiry compares the distance from that start, so copies of a timer work
 * independently.
 */
#include "toolbox/precise_timer.h"

#include "qoro/core/qoro_check.h"
#include "qoro_hal_cpu.h"

extern "C" {

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    const uint32_t cycles_per_us = qoro_hal_cpu_get_cycles_per_us();
    // Longer timeouts would not fit the counter's 32 bits.
    qoro_check(timeout_us < 0xFFFFFFFFu / cycles_per_us);
    PreciseTimer timer;
    timer.data[TimerDataIdxStart] = qoro_hal_cpu_get_cycle_count();
    timer.data[TimerDataIdxValue] = timeout_us * cycles_per_us;
    return timer;
}

bool precise_timer_is_expired(PreciseTimer timer) {
    // Unsigned subtraction survives one wrap: start 0xFFFFFFF0 and count 0x10 give 32 cycles.
    const uint32_t elapsed = qoro_hal_cpu_get_cycle_count() - timer.data[TimerDataIdxStart];
    return elapsed >= timer.data[TimerDataIdxValue];
}

bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb,
                            void* context) {
    qoro_check(condition_cb);
    for (;;) {
        // The condition runs before the expiry check, so it is called at least once even with a
        // timeout of 0.
        const bool condition = condition_cb(context);
        if (precise_timer_is_expired(timer)) {
            return false;
        }
        if (condition) {
            return true;
        }
    }
}

}  // extern "C"
