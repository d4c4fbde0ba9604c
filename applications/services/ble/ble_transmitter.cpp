/*
 * Sends values to a connected peer by one of two routes behind a table of function pointers,
 * picked per call from the peer's CCCD value. An indication runs on the caller's thread and blocks
 * it until the outcome is known. A notification is copied to the heap and queued, and the event
 * loop's thread empties the queue into the radio once notifications are enabled. Subscribing comes
 * before enabling, since enabling posts its first drain to the loop saved then. Confirmations and
 * buffer-space events wake waiting senders through semaphores, and a reset clears both routes when
 * a connection closes.
 */
#include "ble_transmitter.h"

#include <stdlib.h>
#include <string.h>

#include "ble_debug_canary.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_kernel.h"
#include "rsi_ble_apis.h"

#define TAG "BleTransmitter"
#define TAG_INDICATE "BleTransmitterIndicate"
#define TAG_SET "BleTransmitterSet"

namespace {
// Four attempts have three pauses of 100 ms between them, so a busy stack adds about 300 ms before
// the send fails.
constexpr int kIndicateAttempts = 4;
constexpr uint32_t kIndicateRetryMs = 100;
constexpr QoroWait kIndicateConfirmMs = 1000;
constexpr uint32_t kTxQueueLength = 20;
constexpr QoroWait kTxQueuePutMs = 300;
constexpr QoroWait kMoreDataWaitMs = 500;
constexpr uint16_t kCccdIndications = 0x02;
}  // namespace

struct BleTransmitter {
    void* context[BleTransmitterTypeCount];
};

struct BleTransmitterIndicateContext {
    // Zero means no indication awaits confirmation, which works because ATT reserves handle 0. The
    // sender sets it, and the confirmation clears it.
    uint16_t tx_pending_handle;
    QoroSemaphore* indication_sem;
    BleDebugCanary* indicate_error_canary;
};

struct BleTransmitterSetContext {
    // Holds pointers, not the items themselves, so whoever takes one out must free it.
    QoroMessageQueue* tx_queue;
    QoroSemaphore* more_data_sem;
    // Set when a wait for buffer space runs out. While it is set, drain_queue frees items unsent,
    // so a stalled radio costs one 500 ms wait and not one per queued item.
    bool send_buffer_error;
    bool enabled;
    // Kept from subscribing so that enabling can post work to the loop; null again after
    // unsubscribing.
    QoroEventLoop* event_loop;
};

// Indication -------------------------------------------------------------

static void* ble_transmitter_indicate_alloc(void) {
    auto* context =
        static_cast<BleTransmitterIndicateContext*>(malloc(sizeof(BleTransmitterIndicateContext)));
    context->indication_sem = qoro_semaphore_alloc(1, 0);
    context->indicate_error_canary = ble_debug_canary_alloc(BleCanaryTypeHitOnce);
    return context;
}

static void ble_transmitter_indicate_free(void* context) {
    auto* indicate = static_cast<BleTransmitterIndicateContext*>(context);
    qoro_semaphore_free(indicate->indication_sem);
    ble_debug_canary_free(indicate->indicate_error_canary);
    free(indicate);
}

// Tries again only while the stack reports an ATT command in progress; success and other errors
// leave the loop at once. The last attempt leaves before the delay, as no further try would follow
// it.
static int32_t indicate_with_retries(BleTransmitterIndicateContext* indicate,
                                     const uint8_t* dev_addr, uint16_t handle, uint16_t data_size,
                                     const uint8_t* data) {
    int32_t status = 0;
    for (int attempt = 0; attempt < kIndicateAttempts; ++attempt) {
        status = rsi_ble_indicate_value(dev_addr, handle, data_size, data);
        if (status != RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS || attempt + 1 == kIndicateAttempts) {
            break;
        }
        qoro_delay_ms(kIndicateRetryMs);
        // The canary lets this through once until ble_transmitter_indicate_reset rearms it, so
        // repeated retries on one connection give a single log line.
        ble_debug_canary_test_log(indicate->indicate_error_canary, TAG_INDICATE,
                                  "Indicate retry: %04X", handle);
    }
    return status;
}

// Returns true once the semaphore is released, by a confirmation or by a reset. The context has
// one handle and one semaphore, so only one indication may be in flight at a time.
static bool ble_transmitter_indicate_chunk(void* context, const uint8_t* dev_addr, uint16_t handle,
                                           uint16_t data_size, const uint8_t* data) {
    auto* indicate = static_cast<BleTransmitterIndicateContext*>(context);
    // A confirmation left over from an earlier indication must not count for this one.
    while (qoro_semaphore_acquire(indicate->indication_sem, 0) == QoroStatusOk) {
    }
    // Must be set before the send: the confirmation can arrive before that call returns, and it is
    // ignored while the handle is 0.
    indicate->tx_pending_handle = handle;
    int32_t status = indicate_with_retries(indicate, dev_addr, handle, data_size, data);
    if (status != 0) {
        QORO_LOG_W(TAG_INDICATE, "Indication failed: %08lX", (unsigned long)(uint32_t)status);
        indicate->tx_pending_handle = 0;
        return false;
    }
    if (qoro_semaphore_acquire(indicate->indication_sem, kIndicateConfirmMs) != QoroStatusOk) {
        QORO_LOG_W(TAG_INDICATE, "Indicate timeout expired");
        // From here a late confirmation finds 0 and releases nothing. One that slipped in just
        // before this line leaves a permit, which the loop at the top of the next send removes.
        indicate->tx_pending_handle = 0;
        return false;
    }
    return true;
}

static void ble_transmitter_indicate_done(void* context) {
    auto* indicate = static_cast<BleTransmitterIndicateContext*>(context);
    if (indicate->tx_pending_handle != 0) {
        // Cleared before the release, so a repeated confirmation does not release the semaphore a
        // second time.
        indicate->tx_pending_handle = 0;
        qoro_semaphore_release(indicate->indication_sem);
    }
}

static void ble_transmitter_indicate_reset(void* context) {
    auto* indicate = static_cast<BleTransmitterIndicateContext*>(context);
    // Wakes a sender still blocked on its confirmation, so that closing the connection does not
    // leave it waiting out the rest of its 1000 ms.
    ble_transmitter_indicate_done(indicate);
    ble_debug_canary_reset(indicate->indicate_error_canary);
}

// Notification (Set) -----------------------------------------------------

static void* ble_transmitter_set_alloc(void) {
    auto* set = static_cast<BleTransmitterSetContext*>(malloc(sizeof(BleTransmitterSetContext)));
    set->tx_queue = qoro_message_queue_alloc(kTxQueueLength, sizeof(BleDataItem*));
    set->more_data_sem = qoro_semaphore_alloc(1, 0);
    return set;
}

static void free_queued_items(BleTransmitterSetContext* set) {
    BleDataItem* item = nullptr;
    while (qoro_message_queue_get(set->tx_queue, &item, 0) == QoroStatusOk) {
        free(item);
    }
}

static void ble_transmitter_set_free(void* context) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    // The queue knows only pointers, so the items must be freed before it goes.
    free_queued_items(set);
    qoro_message_queue_free(set->tx_queue);
    qoro_semaphore_free(set->more_data_sem);
    free(set);
}

// Copies address and value into one heap block, so the caller may reuse its buffers on return.
// True means queued, not sent.
static bool ble_transmitter_set_chunk(void* context, const uint8_t* dev_addr, uint16_t handle,
                                      uint16_t data_size, const uint8_t* data) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    auto* item = static_cast<BleDataItem*>(malloc(sizeof(BleDataItem) + data_size));
    item->header.handle = handle;
    item->header.data_size = data_size;
    memcpy(item->header.remote_dev_address, dev_addr, sizeof(item->header.remote_dev_address));
    // A zero-length value may come with a null pointer, which memcpy must not be given.
    if (data_size != 0) {
        memcpy(item->data, data, data_size);
    }
    if (qoro_message_queue_put(set->tx_queue, &item, kTxQueuePutMs) != QoroStatusOk) {
        QORO_LOG_W(TAG_SET, "[%04X] - failed to put in queue", handle);
        // Ownership passes to the queue only when the put succeeds; after 300 ms without a free
        // slot the item is still ours.
        free(item);
        return false;
    }
    return true;
}

// Resends the same item for as long as the radio reports full buffers, which keeps notifications
// in order. Any other error gives the item up. It does not free the item; drain_queue does.
static void ble_transmitter_send_item(BleTransmitterSetContext* set, const BleDataItem* item) {
    for (;;) {
        int32_t status = rsi_ble_notify_value(item->header.remote_dev_address, item->header.handle,
                                              item->header.data_size, item->data);
        if (status == 0) {
            return;
        }
        if (status != RSI_ERROR_BLE_DEV_BUF_FULL) {
            QORO_LOG_W(TAG_SET, "Notify error: %08lX", (unsigned long)(uint32_t)status);
            return;
        }
        // Blocks the thread that drains the queue, so the wake-up has to come from another thread.
        // A permit left from an earlier event costs just one extra attempt before the real wait.
        if (qoro_semaphore_acquire(set->more_data_sem, kMoreDataWaitMs) != QoroStatusOk) {
            QORO_LOG_W(TAG_SET, "Notify timeout");
            set->send_buffer_error = true;
            return;
        }
    }
}

// Items wait while notifications are off; the queue is watched by edge, so
// waiting items cost nothing until enabling runs the handler again.
static void drain_queue(BleTransmitterSetContext* set) {
    if (!set->enabled) {
        return;
    }
    BleDataItem* item = nullptr;
    while (qoro_message_queue_get(set->tx_queue, &item, 0) == QoroStatusOk) {
        if (!set->send_buffer_error) {
            ble_transmitter_send_item(set, item);
        }
        // Freed whether it was sent, refused or skipped, since taking it from the queue made this
        // function its owner.
        free(item);
    }
}

static void ble_transmitter_tx_queue_handler(QoroEventLoopObject*, void* context) {
    drain_queue(static_cast<BleTransmitterSetContext*>(context));
}

static void ble_transmitter_set_more_data(void* context) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    qoro_semaphore_release(set->more_data_sem);
    if (set->send_buffer_error) {
        // Ends the dropping of items in drain_queue. Those already dropped are not sent again.
        set->send_buffer_error = false;
        QORO_LOG_W(TAG_SET, "Restore more data");
    }
}

static void ble_transmitter_set_reset(void* context) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    free_queued_items(set);
    set->enabled = false;
    // Otherwise the next connection would start by discarding its notifications.
    set->send_buffer_error = false;
}

static void ble_transmitter_set_subscribe(void* context, QoroEventLoop* event_loop, void*) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    set->event_loop = event_loop;
    qoro_event_loop_subscribe_message_queue(
        event_loop, set->tx_queue,
        static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventFlagEdge),
        ble_transmitter_tx_queue_handler, set);
}

static void ble_transmitter_set_unsubscribe(void* context, QoroEventLoop* event_loop) {
    auto* set = static_cast<BleTransmitterSetContext*>(context);
    qoro_event_loop_unsubscribe(event_loop, set->tx_queue);
    set->event_loop = nullptr;
}

// Items queued earlier have already used up their edge, so setting the flag alone would leave them
// waiting for the next put. The posted drain sends them from the loop's thread.
static void ble_transmitter_set_enable(BleTransmitterSetContext* set) {
    set->enabled = true;
    if (set->event_loop != nullptr) {
        qoro_event_loop_pend_callback(
            set->event_loop,
            [](void* context) { drain_queue(static_cast<BleTransmitterSetContext*>(context)); },
            set);
    }
}

// Indexed by BleTransmitterType, so the rows must keep the enum's order. Only the last two entries
// may be null; the others are called without a check.
const BleTransmitterContract ble_transmitters[BleTransmitterTypeCount] = {
    {ble_transmitter_indicate_alloc, ble_transmitter_indicate_free, ble_transmitter_indicate_chunk,
     ble_transmitter_indicate_done, ble_transmitter_indicate_reset, nullptr, nullptr},
    {ble_transmitter_set_alloc, ble_transmitter_set_free, ble_transmitter_set_chunk,
     ble_transmitter_set_more_data, ble_transmitter_set_reset, ble_transmitter_set_subscribe,
     ble_transmitter_set_unsubscribe},
};

BleTransmitter* ble_transmitter_alloc(void) {
    auto* transmitter = static_cast<BleTransmitter*>(malloc(sizeof(BleTransmitter)));
    for (size_t type = 0; type < BleTransmitterTypeCount; ++type) {
        qoro_assert(ble_transmitters[type].alloc);
        transmitter->context[type] = ble_transmitters[type].alloc();
    }
    return transmitter;
}

// The indication bit wins when both are set: 0x03 and 0x02 go out as indications, 0x01 and 0x00 as
// notifications. A true result therefore means a finished wait on the first route but only a
// queued item on the second.
bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* dev_addr,
                                uint16_t handle, uint16_t data_size, const uint8_t* data,
                                uint16_t cccd_value) {
    qoro_assert(transmitter);
    qoro_assert(dev_addr);
    size_t type =
        (cccd_value & kCccdIndications) ? BleTransmitterTypeIndication : BleTransmitterTypeSet;
    return ble_transmitters[type].send(transmitter->context[type], dev_addr, handle, data_size,
                                       data);
}

void ble_transmitter_indication_done(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    ble_transmitters[BleTransmitterTypeIndication].done(
        transmitter->context[BleTransmitterTypeIndication]);
}

// The shared "done" slot means "confirmed" for indications and "buffer space again" for
// notifications.
void ble_transmitter_need_more_data(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    ble_transmitters[BleTransmitterTypeSet].done(transmitter->context[BleTransmitterTypeSet]);
}

void ble_transmitter_reset(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    for (size_t type = 0; type < BleTransmitterTypeCount; ++type) {
        ble_transmitters[type].reset(transmitter->context[type]);
    }
}

void ble_transmitter_subscribe(BleTransmitter* transmitter, QoroEventLoop* event_loop,
                               void* context) {
    qoro_assert(transmitter);
    qoro_assert(event_loop);
    for (size_t type = 0; type < BleTransmitterTypeCount; ++type) {
        if (ble_transmitters[type].subscribe) {
            ble_transmitters[type].subscribe(transmitter->context[type], event_loop, context);
        }
    }
}

void ble_transmitter_unsubscribe(BleTransmitter* transmitter, QoroEventLoop* event_loop) {
    qoro_assert(transmitter);
    qoro_assert(event_loop);
    for (size_t type = 0; type < BleTransmitterTypeCount; ++type) {
        if (ble_transmitters[type].unsubscribe) {
            ble_transmitters[type].unsubscribe(transmitter->context[type], event_loop);
        }
    }
}

void ble_transmitter_enable_notifications(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    QORO_LOG_I(TAG, "Notifications enabled");
    ble_transmitter_set_enable(
        static_cast<BleTransmitterSetContext*>(transmitter->context[BleTransmitterTypeSet]));
}

// An item already taken out by drain_queue is not counted, even while it waits for buffer space.
uint32_t ble_transmitter_queued_notifications(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    auto* set = static_cast<BleTransmitterSetContext*>(transmitter->context[BleTransmitterTypeSet]);
    return qoro_message_queue_get_count(set->tx_queue);
}
