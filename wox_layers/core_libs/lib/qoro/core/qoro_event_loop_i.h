/*
 * Inside the event loop: the loop and its items, shared by the loop, its
 * timers and the objects' notification path.
 */
#pragma once

#include <stdint.h>

#include "containers/ptr_map.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_kernel.h"

/* The wake bits in notification slot 2 of the owner. */
typedef enum : uint32_t {
    QoroEventLoopFlagEvent = 0x01u, /* items are waiting */
    QoroEventLoopFlagStop = 0x02u,
    QoroEventLoopFlagTimer = 0x04u, /* timer requests queued */
    QoroEventLoopFlagPending = 0x08u,
    QoroEventLoopFlagCustom = 0x10u,
    QoroEventLoopFlagAll = 0x1Fu,
} QoroEventLoopFlag;

/* Slots 0 and 1 belong to the stream buffers and the thread flags. */
constexpr uint32_t kQoroEventLoopNotifyIndex = 2;

typedef enum : uint8_t {
    QoroEventLoopProcessStatusComplete = 0,
    QoroEventLoopProcessStatusIncomplete = 1, /* level still true: queue again */
    QoroEventLoopProcessStatusFreeLater = 2,  /* unsubscribed during processing */
} QoroEventLoopProcessStatus;

/* One per subscription. */
struct QoroEventLoopItem {
    QoroEventLoop* owner; /* null once unsubscribed during its own processing */
    QoroEventLoopEvent event;
    QoroEventLoopObject* object;
    const QoroEventLoopContract* contract;
    QoroEventLoopEventCallback callback;
    void* callback_context;
    /* The waiting list, through the items; both null while not waiting. */
    QoroEventLoopItem* next;
    QoroEventLoopItem* previous;
};

struct QoroEventLoopItemList {
    QoroEventLoopItem* head;
    QoroEventLoopItem* tail;
};

struct QoroEventLoopTimerList {
    QoroEventLoopTimer* head;
    QoroEventLoopTimer* tail;
};

struct QoroEventLoopPendingQueueItem {
    QoroEventLoopPendingCallback callback;
    void* context;
    QoroEventLoopPendingQueueItem* next;
};

struct QoroEventLoopPendingQueue {
    QoroEventLoopPendingQueueItem* head;
    QoroEventLoopPendingQueueItem* tail;
};

struct QoroEventLoopCustom {
    uint32_t events; /* raised and not yet delivered; under the critical section */
    QoroEventLoopCustomCallback callback;
    void* context;
};

/*
 * The map and the pending queue are touched by the owner alone; the waiting
 * list, the items' links, the objects' link slots and the custom bits are
 * shared with notifiers and guarded by the critical section.
 */
struct QoroEventLoop {
    QoroThreadId thread_id;
    volatile QoroEventLoopState state;
    QoroEventLoopItem* volatile current_item;
    containers::PtrMap<QoroEventLoopItem*> tree;
    QoroEventLoopItemList waiting_list;
    QoroEventLoopTimerList timer_list;  /* active timers, soonest first */
    QoroEventLoopTimerList timer_queue; /* timers with a pending request, oldest first */
    QoroEventLoopPendingQueue pending_queue;
    QoroEventLoopCustom custom;
};

/* Whether the item is in its loop's waiting list; under the critical section. */
inline bool qoro_event_loop_item_is_waiting(const QoroEventLoop* loop,
                                            const QoroEventLoopItem* item) {
    return item->previous != nullptr || loop->waiting_list.head == item;
}

/* Fatal unless called by the loop's owner thread (not from an interrupt). */
void qoro_event_loop_check_owner(QoroEventLoop* instance);
/* Sets wake bits on the owner, from any thread or interrupt. */
void qoro_event_loop_raise(QoroEventLoop* instance, uint32_t flags);
/* Queues the item at the back of its loop's waiting list (once) and wakes the loop. */
void qoro_event_loop_item_notify(QoroEventLoopItem* item);

/* The timers' side of the loop. */
QoroWait qoro_event_loop_timer_get_wait(QoroEventLoop* instance);
void qoro_event_loop_timer_process_requests(QoroEventLoop* instance);
void qoro_event_loop_timer_process_expired(QoroEventLoop* instance);
