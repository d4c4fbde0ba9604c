/* Binary and counting semaphores, usable from interrupts and watchable by an event loop. */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_event_loop_link.h"
#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroSemaphore QoroSemaphore;

/* `max_count` must be at least 1 and `initial_count` no larger; not for use in an interrupt. */
QoroSemaphore* qoro_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/* Not from an interrupt, nor while an event loop still watches the semaphore. */
void qoro_semaphore_free(QoroSemaphore* instance);
/* In an interrupt `timeout` must be 0. A failed poll gives QoroStatusErrorResource, an expired
   wait QoroStatusErrorTimeout. */
QoroStatus qoro_semaphore_acquire(QoroSemaphore* instance, QoroWait timeout);
QoroStatus qoro_semaphore_release(QoroSemaphore* instance);
uint32_t qoro_semaphore_get_count(QoroSemaphore* instance);
uint32_t qoro_semaphore_get_space(QoroSemaphore* instance);

extern const QoroEventLoopContract qoro_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
