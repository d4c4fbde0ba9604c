/*
 * Publish-subscribe hub: publishing passes a message pointer to every
 * subscriber, newest subscription first, in the publishing thread and under
 * the hub's mutex. Nothing is copied or queued. A callback must not use its
 * own hub (the mutex is not recursive). Not for interrupt handlers.
 */
#pragma once

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QoroPubSubCallback)(const void* message, void* context);

typedef struct QoroPubSub QoroPubSub;
/* A subscription's handle; valid until it is unsubscribed. */
typedef struct QoroPubSubSubscription QoroPubSubSubscription;

/* Hubs live for the whole run: there is no free. */
QoroPubSub* qoro_pubsub_alloc(void);
QoroPubSubSubscription* qoro_pubsub_subscribe(QoroPubSub* pubsub, QoroPubSubCallback callback,
                                              void* context);
void qoro_pubsub_unsubscribe(QoroPubSub* pubsub, QoroPubSubSubscription* subscription);
void qoro_pubsub_publish(QoroPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
