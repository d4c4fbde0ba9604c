/*
 * A polling timer on the processor's cycle counter, for waits too short for
 * the tick. Spins; may be used with interrupts masked. A single wrap of the
 * counter during a wait is harmless.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TimerDataIdxStart = 0, /* the cycle count at creation */
    TimerDataIdxValue = 1, /* the timeout in cycles */
};

typedef struct {
    uint32_t data[2];
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

/* The timeout must be below 0xFFFFFFFF / cycles per microsecond (at 180 MHz, at most 23,860,928
 * us). */
PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(PreciseTimer timer);
/*
 * Calls the condition, then checks expiry, until either holds. True only when
 * the condition held and the timer had not expired at that check.
 */
bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb, void* context);

#ifdef __cplusplus
}
#endif
