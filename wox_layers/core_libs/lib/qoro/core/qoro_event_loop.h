/*
 * The event loop: the per-thread dispatcher of every service. It sleeps on
 * its owner's task-notification slot 2 and calls, in the owner thread only,
 * the callbacks of watched message queues, stream buffers and semaphores, of
 * its timers (qoro_event_loop_timer.h), of calls pended by the owner and of
 * custom events.
 *
 * Only the owner (the thread that made the loop) may subscribe, unsubscribe,
 * use the loop's timers, pend callbacks, run it or free it. Other threads and
 * interrupts may only stop it, raise its custom events, or reach it through
 * the objects it watches.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_event_loop_link.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroEventLoop QoroEventLoop;

typedef enum : uint8_t {
    QoroEventLoopStateStopped = 0,
    QoroEventLoopStateRunning = 1,
} QoroEventLoopState;

typedef void (*QoroEventLoopEventCallback)(QoroEventLoopObject* object, void* context);
typedef void (*QoroEventLoopPendingCallback)(void* context);
typedef void (*QoroEventLoopCustomCallback)(uint32_t events, void* context);

/* The caller must be a QoroThread and becomes the owner. */
QoroEventLoop* qoro_event_loop_alloc(void);
/* The loop must be stopped, with no active timer and no waiting object; unsubscribe first. */
void qoro_event_loop_free(QoroEventLoop* instance);
/* Returns only after a stop. */
void qoro_event_loop_run(QoroEventLoop* instance);

/*
 * `event` is QoroEventLoopEventIn or QoroEventLoopEventOut, optionally with
 * QoroEventLoopEventFlagEdge and QoroEventLoopEventFlagOnce. An object has at
 * most one subscription per loop, and one In and one Out watcher overall.
 */
void qoro_event_loop_subscribe_message_queue(QoroEventLoop* instance,
                                             QoroMessageQueue* message_queue,
                                             QoroEventLoopEvent event,
                                             QoroEventLoopEventCallback callback, void* context);
void qoro_event_loop_subscribe_stream_buffer(QoroEventLoop* instance,
                                             QoroStreamBuffer* stream_buffer,
                                             QoroEventLoopEvent event,
                                             QoroEventLoopEventCallback callback, void* context);
void qoro_event_loop_subscribe_semaphore(QoroEventLoop* instance, QoroSemaphore* semaphore,
                                         QoroEventLoopEvent event,
                                         QoroEventLoopEventCallback callback, void* context);
void qoro_event_loop_object_subscribe(QoroEventLoop* instance, QoroEventLoopObject* object,
                                      const QoroEventLoopContract* contract,
                                      QoroEventLoopEvent event, QoroEventLoopEventCallback callback,
                                      void* context);
/* May be called from any callback of the loop, the object's own included. */
void qoro_event_loop_unsubscribe(QoroEventLoop* instance, QoroEventLoopObject* object);
bool qoro_event_loop_is_subscribed(QoroEventLoop* instance, QoroEventLoopObject* object);

/* Owner only: runs `callback` in the loop's next pass, after the calls pended before it. */
void qoro_event_loop_pend_callback(QoroEventLoop* instance, QoroEventLoopPendingCallback callback,
                                   void* context);
void qoro_event_loop_set_custom_event_callback(QoroEventLoop* instance,
                                               QoroEventLoopCustomCallback callback, void* context);

/* Any thread or interrupt. */
void qoro_event_loop_stop(QoroEventLoop* instance);
/* The bits gather until the custom callback gets them, all in one call. */
void qoro_event_loop_set_custom_event(QoroEventLoop* instance, uint32_t events);

#ifdef __cplusplus
}
#endif
