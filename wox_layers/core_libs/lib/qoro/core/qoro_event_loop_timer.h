/*
 * Event-loop timers: one-shot and periodic timers whose callbacks run in the
 * owner thread of an event loop, between its other callbacks. They cost no
 * kernel object. Start, stop and free are requests that the loop applies when
 * it next wakes; a newer request replaces an older one not yet applied,
 * except that nothing replaces a free.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroEventLoopTimer QoroEventLoopTimer;

typedef void (*QoroEventLoopTimerCallback)(void* context);

typedef enum : uint8_t {
    QoroEventLoopTimerTypeOnce = 0,
    QoroEventLoopTimerTypePeriodic = 1,
} QoroEventLoopTimerType;

/* All but qoro_event_loop_timer_is_running: the owner thread of the loop only. */
QoroEventLoopTimer* qoro_event_loop_timer_alloc(QoroEventLoop* instance,
                                                QoroEventLoopTimerCallback callback,
                                                QoroEventLoopTimerType type, void* context);
/* Restarts an active timer from the moment the loop applies the request. A
 * periodic timer needs a non-zero interval. */
void qoro_event_loop_timer_start(QoroEventLoopTimer* timer, uint32_t interval);
void qoro_event_loop_timer_stop(QoroEventLoopTimer* timer);
/* The memory goes when the loop applies the request; do not touch the timer afterwards. */
void qoro_event_loop_timer_free(QoroEventLoopTimer* timer);
/* The state as applied so far: still false right after a start. */
bool qoro_event_loop_timer_is_running(QoroEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
