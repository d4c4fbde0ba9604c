/*
 * Lets a requester block until a serving thread reports its work done, through one bit of an event
 * flag. An error from the flag is fatal in both unlock and wait, so callers have no result to
 * check.
 */
#include "qoro/core/qoro_api_lock.h"

#include "qoro/core/qoro_check.h"

extern "C" {

QoroApiLock qoro_api_lock_alloc(void) {
    return qoro_event_flag_alloc();
}

void qoro_api_lock_free(QoroApiLock lock) {
    qoro_event_flag_free(lock);
}

void qoro_api_lock_unlock(QoroApiLock lock) {
    qoro_check((qoro_event_flag_set(lock, QORO_API_LOCK_EVENT) & QoroFlagError) == 0);
}

void qoro_api_lock_wait(QoroApiLock lock) {
    const uint32_t flags =
        qoro_event_flag_wait(lock, QORO_API_LOCK_EVENT, QoroFlagWaitAny, QoroWaitForever);
    qoro_check((flags & QoroFlagError) == 0 && (flags & QORO_API_LOCK_EVENT) != 0);
}

}  // extern "C"
