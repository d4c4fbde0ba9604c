/*
 * Shared state: a small fixed-size value under a mutex. A writer acquires
 * it, changes the value in place and releases it; the release calls every
 * subscriber, in subscription order, before it unlocks. A new subscriber is
 * called once at once with the current value. Callbacks run with the state
 * locked and must not use the same state. Not for interrupt handlers.
 */
#pragma once

#include <stddef.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `value` points at the state's current bytes. */
typedef void (*QoroStateCallback)(const void* value, void* context);

typedef struct QoroState QoroState;
typedef struct QoroStateSub QoroStateSub;

/* A zero-filled value of `item_size` bytes. */
QoroState* qoro_state_alloc(size_t item_size);

/* Locks the state and returns its value for changing in place. */
void* qoro_state_acquire(QoroState* state);
/* Tells every subscriber, then unlocks. */
void qoro_state_release(QoroState* state);
/* Copies the value to `item_out`. */
void qoro_state_get(QoroState* state, void* item_out);

QoroStateSub* qoro_state_subscribe(QoroState* state, QoroStateCallback callback, void* context);
void qoro_state_unsubscribe(QoroStateSub* sub);

#ifdef __cplusplus
}
#endif
