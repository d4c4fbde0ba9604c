/*
 * A requester's wait for a serving thread: the requester makes the lock,
 * hands it over with its request and waits; the serving thread unlocks it
 * when the work is done.
 */
#pragma once

#include "qoro/core/qoro_event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An event flag; bit 0 means "done". */
typedef QoroEventFlag* QoroApiLock;

#define QORO_API_LOCK_EVENT (1UL << 0)

QoroApiLock qoro_api_lock_alloc(void);
void qoro_api_lock_free(QoroApiLock lock);
/* The serving thread: the work is done. */
void qoro_api_lock_unlock(QoroApiLock lock);
/* The requester: waits without limit until the lock is unlocked. */
void qoro_api_lock_wait(QoroApiLock lock);

#ifdef __cplusplus
}
#endif
