/*
 * Runs one thread's dispatcher: the owner sleeps on a task notification whose bits each name a
 * kind of work. Subscribing enters an item in the loop's map and in the object's link slot, from
 * where a notification can put it in the waiting list. A pass of the run loop takes at most one
 * waiting item, then timer requests, pended calls, custom events and expired timers. State shared
 * with notifiers is changed under the critical section, while callbacks run outside it and may
 * even unsubscribe the item being processed.
 */
#include "qoro/core/qoro_event_loop.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop_i.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "si91x_device.h"
#include "task.h"

namespace {

constexpr const char* kTag = "QoroEventLoop";

QoroEventLoopEvent direction_of(const QoroEventLoopItem* item) {
    // Masks off the edge and once flags, so that an event carrying them still compares equal to
    // plain In or Out.
    return static_cast<QoroEventLoopEvent>(item->event & QoroEventLoopEventMask);
}

// The object's link slot for the item's direction.
QoroEventLoopItem** link_slot(QoroEventLoopItem* item) {
    QoroEventLoopLink* link = item->contract->get_link(item->object);
    switch (direction_of(item)) {
        case QoroEventLoopEventIn:
            return &link->item_in;
        case QoroEventLoopEventOut:
            return &link->item_out;
        default:
            // An event that is neither In nor Out has no slot to live in, so it is fatal.
            qoro_crash();
    }
}

// Under the critical section.
void waiting_list_remove(QoroEventLoop* loop, QoroEventLoopItem* item) {
    // In a list A, B, C, removing A makes B the head with a null previous; removing a lone item
    // leaves head and tail null.
    if (item->previous != nullptr) {
        item->previous->next = item->next;
    } else {
        loop->waiting_list.head = item->next;
    }
    if (item->next != nullptr) {
        item->next->previous = item->previous;
    } else {
        loop->waiting_list.tail = item->previous;
    }
    // Both links must be null again, because qoro_event_loop_item_is_waiting takes a non-null
    // previous to mean that the item is still queued.
    item->next = nullptr;
    item->previous = nullptr;
}

bool waiting_list_empty(QoroEventLoop* loop) {
    qoro::CriticalSection section;
    return loop->waiting_list.head == nullptr;
}

void process_waiting_item(QoroEventLoop* loop) {
    QoroEventLoopItem* item = nullptr;
    {
        qoro::CriticalSection section;
        item = loop->waiting_list.head;
        if (item == nullptr) {
            return;
        }
        waiting_list_remove(loop, item);
    }
    // From here on, unsubscribing this object only clears the item's owner, so the item stays
    // valid until its processing ends.
    loop->current_item = item;
    // Ending a once subscription before the callback empties the map entry and the link slot, so
    // the callback can subscribe the same object again.
    if ((item->event & QoroEventLoopEventFlagOnce) != 0) {
        // Only marked for release while it is current.
        qoro_event_loop_unsubscribe(loop, item->object);
    }
    QoroEventLoopProcessStatus status = QoroEventLoopProcessStatusComplete;
    // An edge item is delivered for the notification itself. A level item is asked again, since
    // another thread may have drained the object between the wake and this pass.
    if ((item->event & QoroEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction_of(item))) {
        item->callback(item->object, item->callback_context);
        // The owner is tested first: a callback that unsubscribed may also have freed the object,
        // whose level must then not be read.
        if (item->owner != nullptr && item->contract->get_level(item->object, direction_of(item))) {
            status = QoroEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    if (item->owner == nullptr) {
        status = QoroEventLoopProcessStatusFreeLater;
    }
    switch (status) {
        case QoroEventLoopProcessStatusComplete:
            break;
        case QoroEventLoopProcessStatusIncomplete:
            // Requeued at the back, so with A still ready and B already waiting, B gets the next
            // pass.
            qoro_event_loop_item_notify(item);
            break;
        case QoroEventLoopProcessStatusFreeLater:
            free(item);
            break;
    }
    // One object per wake: the next one gets the next pass.
    if (!waiting_list_empty(loop)) {
        // The wait cleared the event bit for the whole list, so without raising it again the
        // remaining items would sit until some new notification.
        qoro_event_loop_raise(loop, QoroEventLoopFlagEvent);
    }
}

void run_pending_calls(QoroEventLoop* loop) {
    // A call pended by a pended call runs in this pass too.
    while (QoroEventLoopPendingQueueItem* node = loop->pending_queue.head) {
        // The node stays at the head while its callback runs, so a call pended from inside is
        // linked behind it and found through node->next afterwards.
        node->callback(node->context);
        loop->pending_queue.head = node->next;
        if (loop->pending_queue.head == nullptr) {
            loop->pending_queue.tail = nullptr;
        }
        free(node);
    }
}

void deliver_custom_events(QoroEventLoop* loop) {
    if (loop->custom.callback == nullptr) {
        return;  // kept until a callback is set
    }
    uint32_t events = 0;
    {
        qoro::CriticalSection section;
        events = loop->custom.events;
        // Taken and cleared in one step: bits raised after this belong to the next delivery and
        // are not lost.
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

}  // namespace

void qoro_event_loop_check_owner(QoroEventLoop* instance) {
    qoro_check(instance != nullptr);
    // An interrupt reports the task it interrupted as current: not the owner either.
    qoro_check(__get_IPSR() == 0 && instance->thread_id == qoro_thread_get_current_id());
}

extern "C" {

// Also clears the state and value of the caller's notification slot, so bits left there from
// earlier use cannot wake the new loop.
QoroEventLoop* qoro_event_loop_alloc(void) {
    qoro_check(__get_IPSR() == 0 && qoro_thread_get_current() != nullptr);
    auto* instance = static_cast<QoroEventLoop*>(malloc(sizeof(QoroEventLoop)));
    instance->thread_id = qoro_thread_get_current_id();
    instance->state = QoroEventLoopStateStopped;
    instance->tree.init();
    (void)xTaskNotifyStateClearIndexed(nullptr, kQoroEventLoopNotifyIndex);
    (void)ulTaskNotifyValueClearIndexed(nullptr, kQoroEventLoopNotifyIndex, 0xFFFFFFFFu);
    return instance;
}

void qoro_event_loop_free(QoroEventLoop* instance) {
    qoro_event_loop_check_owner(instance);
    qoro_check(instance->state == QoroEventLoopStateStopped);
    // Timers freed earlier are released here.
    qoro_event_loop_timer_process_requests(instance);
    // Checked only after the queued requests have been handled, since they can still take timers
    // off this list.
    qoro_check(instance->timer_list.head == nullptr);
    qoro_check(waiting_list_empty(instance));
    // Leftover subscriptions are the caller's fault; their items stay where they are.
    instance->tree.clear();
    // Calls still pended are dropped without being run, and their contexts are not released.
    while (QoroEventLoopPendingQueueItem* node = instance->pending_queue.head) {
        instance->pending_queue.head = node->next;
        free(node);
    }
    uint32_t flags = 0;
    // A wait of zero ticks never blocks; it only fetches and clears the bits that no pass has
    // handled.
    if (xTaskNotifyWaitIndexed(kQoroEventLoopNotifyIndex, 0, QoroEventLoopFlagAll, &flags, 0) ==
            pdTRUE &&
        (flags & QoroEventLoopFlagAll) != 0) {
        QORO_LOG_D(kTag, "Some events were not processed: 0x%lx",
                   static_cast<unsigned long>(flags & QoroEventLoopFlagAll));
    }
    free(instance);
}

void qoro_event_loop_run(QoroEventLoop* instance) {
    qoro_event_loop_check_owner(instance);
    instance->state = QoroEventLoopStateRunning;
    for (;;) {
        // Worked out anew on each pass, because callbacks may have started or stopped timers since
        // the last one.
        const QoroWait wait = qoro_event_loop_timer_get_wait(instance);
        uint32_t flags = 0;
        if (xTaskNotifyWaitIndexed(kQoroEventLoopNotifyIndex, 0, QoroEventLoopFlagAll, &flags,
                                   wait) == pdTRUE) {
            // Stop is looked at first, so the other work announced by the same wake is not done
            // before returning.
            if ((flags & QoroEventLoopFlagStop) != 0) {
                instance->state = QoroEventLoopStateStopped;
                return;
            }
            if ((flags & QoroEventLoopFlagEvent) != 0) {
                process_waiting_item(instance);
            }
            if ((flags & QoroEventLoopFlagTimer) != 0) {
                qoro_event_loop_timer_process_requests(instance);
            }
            if ((flags & QoroEventLoopFlagPending) != 0) {
                run_pending_calls(instance);
            }
            if ((flags & QoroEventLoopFlagCustom) != 0) {
                deliver_custom_events(instance);
            }
        }
        // Reached after a wake as well as after a timeout, so a steady stream of events does not
        // hold back the timers.
        qoro_event_loop_timer_process_expired(instance);
    }
}

// Only sets a bit: the loop leaves at its next wait, after the callback now running. A stop raised
// before the run stays in the slot and ends that run on its first pass.
void qoro_event_loop_stop(QoroEventLoop* instance) {
    qoro_check(instance != nullptr);
    qoro_event_loop_raise(instance, QoroEventLoopFlagStop);
}

void qoro_event_loop_object_subscribe(QoroEventLoop* instance, QoroEventLoopObject* object,
                                      const QoroEventLoopContract* contract,
                                      QoroEventLoopEvent event, QoroEventLoopEventCallback callback,
                                      void* context) {
    qoro_event_loop_check_owner(instance);
    qoro_check(object != nullptr && contract != nullptr && callback != nullptr);
    // One subscription per object and loop, whatever the direction.
    qoro_check(!instance->tree.contains(object));
    auto* item = static_cast<QoroEventLoopItem*>(malloc(sizeof(QoroEventLoopItem)));
    *item = {instance, event, object, contract, callback, context, nullptr, nullptr};
    instance->tree.insert(object, item);
    {
        qoro::CriticalSection section;
        QoroEventLoopItem** slot = link_slot(item);
        // A filled slot means that another loop already watches this object in the same direction,
        // which is fatal.
        qoro_check(*slot == nullptr);
        *slot = item;
    }
    // An object that is ready already may never signal a change, so a level item is queued right
    // away; edge items wait for a later notification. The slot is filled before the level is read,
    // so a change in between is not missed.
    if ((event & QoroEventLoopEventFlagEdge) == 0 &&
        contract->get_level(object, direction_of(item))) {
        qoro_event_loop_item_notify(item);
    }
}

// The three typed subscribe functions differ only in the contract, which supplies the object's
// link slot and its level.
void qoro_event_loop_subscribe_message_queue(QoroEventLoop* instance,
                                             QoroMessageQueue* message_queue,
                                             QoroEventLoopEvent event,
                                             QoroEventLoopEventCallback callback, void* context) {
    qoro_event_loop_object_subscribe(
        instance, message_queue, &qoro_message_queue_event_loop_contract, event, callback, context);
}

void qoro_event_loop_subscribe_stream_buffer(QoroEventLoop* instance,
                                             QoroStreamBuffer* stream_buffer,
                                             QoroEventLoopEvent event,
                                             QoroEventLoopEventCallback callback, void* context) {
    qoro_event_loop_object_subscribe(
        instance, stream_buffer, &qoro_stream_buffer_event_loop_contract, event, callback, context);
}

void qoro_event_loop_subscribe_semaphore(QoroEventLoop* instance, QoroSemaphore* semaphore,
                                         QoroEventLoopEvent event,
                                         QoroEventLoopEventCallback callback, void* context) {
    qoro_event_loop_object_subscribe(instance, semaphore, &qoro_semaphore_event_loop_contract,
                                     event, callback, context);
}

void qoro_event_loop_unsubscribe(QoroEventLoop* instance, QoroEventLoopObject* object) {
    qoro_event_loop_check_owner(instance);
    QoroEventLoopItem* item = nullptr;
    bool release_now = false;
    {
        qoro::CriticalSection section;
        // Fatal if the object has no subscription in this loop, so a second unsubscribe ends here
        // too.
        qoro_check(instance->tree.erase(object, &item));
        qoro_check(item != nullptr && item->owner == instance);
        QoroEventLoopItem** slot = link_slot(item);
        qoro_check(*slot == item);
        *slot = nullptr;
        // The item may have been notified and not yet processed; left in the list, it would be
        // used after its release.
        if (qoro_event_loop_item_is_waiting(instance, item)) {
            waiting_list_remove(instance, item);
        }
        if (item == instance->current_item) {
            // Its processing releases it.
            item->owner = nullptr;
        } else {
            release_now = true;
        }
    }
    if (release_now) {
        free(item);
    }
}

bool qoro_event_loop_is_subscribed(QoroEventLoop* instance, QoroEventLoopObject* object) {
    qoro_event_loop_check_owner(instance);
    qoro::CriticalSection section;
    return instance->tree.contains(object);
}

void qoro_event_loop_pend_callback(QoroEventLoop* instance, QoroEventLoopPendingCallback callback,
                                   void* context) {
    // With the owner as the only user, the pending queue needs no critical section.
    qoro_event_loop_check_owner(instance);
    qoro_check(callback != nullptr);
    auto* node =
        static_cast<QoroEventLoopPendingQueueItem*>(malloc(sizeof(QoroEventLoopPendingQueueItem)));
    node->callback = callback;
    node->context = context;
    if (instance->pending_queue.tail != nullptr) {
        instance->pending_queue.tail->next = node;
    } else {
        instance->pending_queue.head = node;
    }
    instance->pending_queue.tail = node;
    qoro_event_loop_raise(instance, QoroEventLoopFlagPending);
}

void qoro_event_loop_set_custom_event_callback(QoroEventLoop* instance,
                                               QoroEventLoopCustomCallback callback,
                                               void* context) {
    qoro_event_loop_check_owner(instance);
    qoro_check(callback != nullptr);
    bool pending = false;
    {
        qoro::CriticalSection section;
        instance->custom.callback = callback;
        instance->custom.context = context;
        // Bits raised before a callback existed were kept, but their wake was used up, so the loop
        // has to be woken again.
        pending = instance->custom.events != 0;
    }
    if (pending) {
        qoro_event_loop_raise(instance, QoroEventLoopFlagCustom);
    }
}

void qoro_event_loop_set_custom_event(QoroEventLoop* instance, uint32_t events) {
    qoro_check(instance != nullptr);
    {
        qoro::CriticalSection section;
        // Bits add up: raising 0x1 and then 0x4 before the loop runs gives one callback with 0x5.
        instance->custom.events |= events;
    }
    qoro_event_loop_raise(instance, QoroEventLoopFlagCustom);
}

}  // extern "C"
