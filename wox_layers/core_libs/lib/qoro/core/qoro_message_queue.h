/* Message queues of fixed-size items, copied in and out; watchable by an event loop. */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_event_loop_link.h"
#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque, since the items follow the struct in the same heap block; create it only with
   qoro_message_queue_alloc. */
typedef struct QoroMessageQueue QoroMessageQueue;

/* Both arguments must be nonzero, and the call is fatal in an interrupt or with interrupts masked. */
QoroMessageQueue* qoro_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void qoro_message_queue_free(QoroMessageQueue* instance);
/* From an interrupt or with interrupts masked, the timeout must be 0; the same holds for get. */
QoroStatus qoro_message_queue_put(QoroMessageQueue* instance, const void* msg_ptr,
                                  QoroWait timeout);
QoroStatus qoro_message_queue_get(QoroMessageQueue* instance, void* msg_ptr, QoroWait timeout);
uint32_t qoro_message_queue_get_count(QoroMessageQueue* instance);
uint32_t qoro_message_queue_get_space(QoroMessageQueue* instance);
QoroStatus qoro_message_queue_reset(QoroMessageQueue* instance);

extern const QoroEventLoopContract qoro_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
