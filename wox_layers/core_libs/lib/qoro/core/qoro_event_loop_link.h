/*
 * What a kernel object needs to be watched by an event loop: the link it
 * stores, the contract of its kind, and the notification after a transfer.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroEventLoopItem QoroEventLoopItem;
/* Any watchable object: a message queue, a stream buffer or a semaphore. */
typedef void QoroEventLoopObject;

typedef enum : uint32_t {
    QoroEventLoopEventIn = 0x00000001u,  /* something became available */
    QoroEventLoopEventOut = 0x00000002u, /* space became free */
    QoroEventLoopEventMask = 0x00000003u,
    QoroEventLoopEventFlagEdge = 0x00000004u,
    QoroEventLoopEventFlagOnce = 0x00000008u,
    QoroEventLoopEventFlagMask = 0xFFFFFFFCu,
    QoroEventLoopEventReserved = 0xFFFFFFFFu,
} QoroEventLoopEvent;

/* Stored in every watchable object: its In and Out watchers, null when none. */
typedef struct {
    QoroEventLoopItem* item_in;
    QoroEventLoopItem* item_out;
} QoroEventLoopLink;

typedef struct {
    QoroEventLoopLink* (*get_link)(QoroEventLoopObject* object);
    bool (*get_level)(QoroEventLoopObject* object, QoroEventLoopEvent event);
} QoroEventLoopContract;

/* After each successful transfer, from any thread or interrupt. */
void qoro_event_loop_link_notify(QoroEventLoopLink* instance, QoroEventLoopEvent event);

#ifdef __cplusplus
}
#endif
