/*
 * Moves stack events from the thread that reports them to an event loop. Spawning copies the
 * record into a heap event and queues its pointer; the loop's handler takes pointers out, calls
 * the function listed for the type and frees the event. When the queue stays full, most events are
 * dropped, but a few types wait in a small held list that goes in ahead of anything newer. One
 * lock covers the run flag, the held list and the order of puts. Subscribing opens the processor
 * for events; unsubscribing closes it and discards what is left.
 */
#include "ble_nwp_event_processor.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"

#define TAG "BleEvent"

struct BleIncomingNwpEventProcessor {
    // Read and written under the lock; while it is false, spawned events are discarded.
    bool run;
    QoroMutex* lock;
    QoroEventLoop* event_loop;
    // Carries pointers, so whoever takes one out owns the event and must free it.
    QoroMessageQueue* event_queue;
    void* context;
    /* Events that found the queue full but must not be lost, in order: a
     * disconnection (or the device would believe the peer is there for
     * ever), and a stop or a forget, whose callers wait for them. */
    BleIncomingNwpEvent* held[BLE_INCOMING_NWP_EVENT_HELD_MAX];
    // Entries 0 to held_count - 1 are valid, the oldest at 0.
    size_t held_count;
};

namespace {

// Both end markers are excluded, because the type is used as an index into the handler table.
bool event_type_is_valid(BleIncomingNwpEventType type) {
    return type > BleIncomingNwpEventTypeUnknown && type < BleIncomingNwpEventTypeCount;
}

// Holds the lock for a scope, so early returns release it too. Copying is deleted because a second
// object would release the same lock again.
class ProcessorLock {
  public:
    explicit ProcessorLock(QoroMutex* lock) : lock_(lock) {
        qoro_check(qoro_mutex_acquire(lock_, QoroWaitForever) == QoroStatusOk);
    }
    ~ProcessorLock() { qoro_mutex_release(lock_); }
    ProcessorLock(const ProcessorLock&) = delete;
    ProcessorLock& operator=(const ProcessorLock&) = delete;

  private:
    QoroMutex* lock_;
};

// The queue stores the pointer itself, hence the address of the local variable. On failure the
// event still belongs to the caller.
bool queue_put(BleIncomingNwpEventProcessor* processor, BleIncomingNwpEvent* event,
               QoroWait timeout) {
    return qoro_message_queue_put(processor->event_queue, &event, timeout) == QoroStatusOk;
}

bool must_be_kept(BleIncomingNwpEventType type) {
    return type == BleIncomingNwpEventTypeDisconnected || type == BleIncomingNwpEventTypeExit ||
           type == BleIncomingNwpEventTypeForgetPaired;
}

/* Under the lock: held events go in, oldest first, before anything later. */
bool release_held(BleIncomingNwpEventProcessor* processor, QoroWait timeout) {
    while (processor->held_count != 0) {
        // A failed put leaves the event at the front, so the order survives until the next
        // attempt.
        if (!queue_put(processor, processor->held[0], timeout)) {
            return false;
        }
        // Lowered first so that it equals the number of entries to shift: with 3 held, it becomes
        // 2 and entries 1 and 2 move to 0 and 1.
        --processor->held_count;
        memmove(&processor->held[0], &processor->held[1],
                processor->held_count * sizeof(processor->held[0]));
    }
    return true;
}

void hold(BleIncomingNwpEventProcessor* processor, BleIncomingNwpEvent* event) {
    // The list is bounded: once it is full, even an event of a kept type is logged and freed.
    if (processor->held_count == BLE_INCOMING_NWP_EVENT_HELD_MAX) {
        QORO_LOG_W(TAG, "Queue full, drop event: %d", event->type);
        ble_incoming_nwp_event_free(event);
        return;
    }
    QORO_LOG_W(TAG, "Queue full, event %d kept until there is room", event->type);
    processor->held[processor->held_count++] = event;
}

void free_held(BleIncomingNwpEventProcessor* processor) {
    for (size_t i = 0; i < processor->held_count; ++i) {
        ble_incoming_nwp_event_free(processor->held[i]);
    }
    processor->held_count = 0;
}

void queue_event(BleIncomingNwpEventProcessor* processor, BleIncomingNwpEvent* event) {
    const QoroWait timeout = BLE_INCOMING_NWP_EVENT_SPAWN_TIMEOUT_MS;
    // The new event is tried only once nothing is held; otherwise it could overtake an older
    // disconnection. The lock stays taken during these waits, which apply to each put separately.
    if (release_held(processor, timeout) && queue_put(processor, event, timeout)) {
        return;
    }
    if (must_be_kept(event->type)) {
        hold(processor, event);
        return;
    }
    QORO_LOG_W(TAG, "Queue full, drop event: %d", event->type);
    ble_incoming_nwp_event_free(event);
}

}  // namespace

// The event owns a private copy, so the caller's buffer may go away at once. With size 0 the data
// stays null, whatever pointer was passed.
BleIncomingNwpEvent* ble_incoming_nwp_event_alloc(BleIncomingNwpEventType type, size_t data_size,
                                                  const void* data) {
    qoro_assert(event_type_is_valid(type));
    auto* event = static_cast<BleIncomingNwpEvent*>(malloc(sizeof(BleIncomingNwpEvent)));
    event->type = type;
    event->data_size = data_size;
    event->data = nullptr;
    if (data_size != 0) {
        qoro_assert(data != nullptr);
        event->data = malloc(data_size);
        memcpy(event->data, data, data_size);
    }
    return event;
}

void ble_incoming_nwp_event_free(BleIncomingNwpEvent* event) {
    qoro_assert(event != nullptr);
    if (event->data != nullptr) {
        /* Records carry keys (LTK, IRKs): none outlives its event. */
        memset(event->data, 0, event->data_size);
        free(event->data);
    }
    free(event);
}

// The zeroed memory matters: run starts false and the held list empty, so events that arrive
// before subscribing are discarded.
BleIncomingNwpEventProcessor* ble_incoming_nwp_event_processor_alloc(void* context) {
    auto* processor = static_cast<BleIncomingNwpEventProcessor*>(
        calloc(1, sizeof(BleIncomingNwpEventProcessor)));
    processor->lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    processor->event_queue =
        qoro_message_queue_alloc(BLE_INCOMING_NWP_EVENT_QUEUE_SIZE, sizeof(BleIncomingNwpEvent*));
    processor->context = context;
    return processor;
}

void ble_incoming_nwp_event_processor_subscribe(BleIncomingNwpEventProcessor* processor,
                                                QoroEventLoop* event_loop) {
    qoro_assert(processor != nullptr);
    qoro_assert(event_loop != nullptr);
    processor->event_loop = event_loop;
    qoro_event_loop_subscribe_message_queue(event_loop, processor->event_queue,
                                            QoroEventLoopEventIn,
                                            ble_incoming_nwp_event_processor_queue_handler,
                                            processor);
    // Opened last, when the loop already watches the queue, so no accepted event waits without a
    // reader.
    ble_incoming_nwp_event_processor_set_run_guard(processor, true);
}

void ble_incoming_nwp_event_processor_unsubscribe(BleIncomingNwpEventProcessor* processor,
                                                  QoroEventLoop* event_loop) {
    qoro_assert(processor != nullptr);
    qoro_assert(event_loop != nullptr);
    // Closing comes first. It waits for the lock, so a spawner already inside finishes its put and
    // the flush then finds that event too; later ones are turned away.
    ble_incoming_nwp_event_processor_set_run_guard(processor, false);
    ble_incoming_nwp_event_processor_flush_pending(processor);
    qoro_event_loop_unsubscribe(processor->event_loop, processor->event_queue);
    processor->event_loop = nullptr;
}

void ble_incoming_nwp_event_processor_spawn_event(BleIncomingNwpEventProcessor* processor,
                                                  BleIncomingNwpEventType type, size_t data_size,
                                                  const void* data) {
    qoro_assert(processor != nullptr);
    ProcessorLock guard(processor->lock);
    // Tested under the same lock that covers the put, so the flag cannot change between the test
    // and the queueing.
    if (!processor->run) {
        QORO_LOG_W(TAG, "Processor stopped, discard event: %d", type);
        return;
    }
    queue_event(processor, ble_incoming_nwp_event_alloc(type, data_size, data));
}

void ble_incoming_nwp_event_processor_set_run_guard(BleIncomingNwpEventProcessor* processor,
                                                    bool run) {
    qoro_assert(processor != nullptr);
    ProcessorLock guard(processor->lock);
    processor->run = run;
}

// Spawning must be closed beforehand, or new events could arrive while the queue is being emptied.
// Discarded events never reach a handler.
void ble_incoming_nwp_event_processor_flush_pending(BleIncomingNwpEventProcessor* processor) {
    qoro_assert(processor != nullptr);
    BleIncomingNwpEvent* event = nullptr;
    while (qoro_message_queue_get(processor->event_queue, &event, 0) == QoroStatusOk) {
        ble_incoming_nwp_event_free(event);
    }
    ProcessorLock guard(processor->lock);
    free_held(processor);
}

static void dispatch(BleIncomingNwpEventProcessor* processor, BleIncomingNwpEvent* event) {
    qoro_assert(event_type_is_valid(event->type));
    // A false result is only logged; there is no retry. The event is freed in both cases, so a
    // handler must copy whatever it wants to keep.
    if (!event_handlers[event->type](event->data_size, event->data, processor->context)) {
        QORO_LOG_W(TAG, "Failed event: %d, sz: %d", event->type,
                   static_cast<int>(event->data_size));
    }
    ble_incoming_nwp_event_free(event);
}

/* A slot just came free: a held event takes it, unless a spawner holds the
 * lock, which then puts it in before its own event. */
static void make_room_for_held(BleIncomingNwpEventProcessor* processor) {
    // Never waits: a spawner may hold the lock while it waits for room that only this thread can
    // make, and blocking here would stall both until that wait times out.
    if (qoro_mutex_acquire(processor->lock, 0) != QoroStatusOk) {
        return;
    }
    // A zero timeout for the same reason: this thread is the queue's reader and cannot wait for
    // itself. What does not fit stays held.
    release_held(processor, 0);
    qoro_mutex_release(processor->lock);
}

void ble_incoming_nwp_event_processor_queue_handler(QoroEventLoopObject* object, void* context) {
    qoro_assert(context != nullptr);
    auto* processor = static_cast<BleIncomingNwpEventProcessor*>(context);
    qoro_assert(object == reinterpret_cast<QoroEventLoopObject*>(processor->event_queue));
    BleIncomingNwpEvent* event = nullptr;
    while (qoro_message_queue_get(processor->event_queue, &event, 0) == QoroStatusOk) {
        // Done before the dispatch, so a held event gets the free slot without waiting for the
        // handler to finish. The loop then takes it out in this same run.
        make_room_for_held(processor);
        dispatch(processor, event);
    }
}

// Counts neither held events nor the one being dispatched.
uint32_t ble_incoming_nwp_event_processor_queued(BleIncomingNwpEventProcessor* processor) {
    qoro_assert(processor != nullptr);
    return qoro_message_queue_get_count(processor->event_queue);
}

size_t ble_incoming_nwp_event_processor_held(BleIncomingNwpEventProcessor* processor) {
    qoro_assert(processor != nullptr);
    ProcessorLock guard(processor->lock);
    return processor->held_count;
}
