/*
 * Answers a peer's write requests one at a time. ble_receiver_process_write_request() takes a
 * semaphore and passes the data to the service, whose verdict decides what follows: a stored write
 * is confirmed at once, a refused one gets an ATT error, and a pending one keeps the semaphore. A
 * pending write is confirmed later by ble_receiver_transfer_confirm(), or by ble_receiver_enable()
 * if it was waiting at that moment. Both go through ble_receiver_send_confirm(), which lets the
 * next write in.
 */
#include "ble_receiver.h"

#include <stdlib.h>
#include <string.h>

#include "ble_service.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_semaphore.h"
#include "rsi_ble_apis.h"

#define TAG "BleReceiver"

namespace {
constexpr QoroWait kReceiveWaitMs = 10000;
// Bit 1 of a CCCD value; bit 0 stands for notifications.
constexpr uint8_t kCccdIndications = 0x02;
}  // namespace

struct BleReceiverContext {
    // Taken from the start of a write until it is answered.
    QoroSemaphore* receive_sem;
    // 0 means that no write is waiting, as ATT never uses 0 as a handle.
    uint16_t rx_pending_handle;
    // The value of a confirmation that came before enabling, kept to choose the handler then.
    uint16_t rx_pending_cccd;
    uint8_t peer_addr[6];
    bool enabled;
};

BleReceiverContext* ble_receiver_alloc(const uint8_t peer_addr[6]) {
    qoro_assert(peer_addr);
    auto* context = static_cast<BleReceiverContext*>(malloc(sizeof(BleReceiverContext)));
    // Starts with its single token free, so the first write does not wait.
    context->receive_sem = qoro_semaphore_alloc(1, 1);
    memcpy(context->peer_addr, peer_addr, sizeof(context->peer_addr));
    return context;
}

void ble_receiver_free(BleReceiverContext* context) {
    qoro_assert(context);
    qoro_semaphore_free(context->receive_sem);
    free(context);
}

void ble_receiver_confirm_write(const uint8_t* peer_addr, uint8_t type) {
    int32_t status = rsi_ble_gatt_write_response(peer_addr, type);
    if (status != 0) {
        QORO_LOG_W(TAG, "Write request confirm fail %08lX", (unsigned long)(uint32_t)status);
    }
}

// The unnamed parameter is there only to fit the handler type.
void ble_receiver_confirm_indicate(const uint8_t* peer_addr, uint8_t) {
    int32_t status = rsi_ble_indicate_confirm(peer_addr);
    if (status != 0) {
        QORO_LOG_W(TAG, "Indicate request confirm fail %08lX", (unsigned long)(uint32_t)status);
    }
}

void ble_receiver_send_confirm(BleReceiverContext* context, BleReceiverConfirmHandler handler,
                               uint8_t type) {
    qoro_assert(context);
    qoro_assert(handler);
    handler(context->peer_addr, type);
    // Cleared before the release, or the next write could have its own pending handle wiped.
    context->rx_pending_handle = 0;
    context->rx_pending_cccd = 0;
    qoro_semaphore_release(context->receive_sem);
}

bool ble_receiver_process_write_request(BleReceiverContext* context, BleServiceObject* service,
                                        uint16_t char_index, uint16_t handle, size_t data_size,
                                        const uint8_t* data) {
    qoro_assert(context);
    qoro_assert(service);
    if (qoro_semaphore_acquire(context->receive_sem, kReceiveWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG, "receive_sem timeout!");
        // The service has not seen the data, and no response is sent.
        return false;
    }
    uint8_t att_error = 0;
    switch (ble_service_write_char_data_or_cccd_by_handle(service, char_index, handle, data,
                                                          data_size, &att_error)) {
        case BleServiceWriteStored:
            ble_receiver_send_confirm(context, ble_receiver_confirm_write, 0);
            break;
        case BleServiceWritePending:
            // The semaphore stays taken until the confirmation.
            context->rx_pending_handle = handle;
            break;
        case BleServiceWriteRefused:
            rsi_ble_att_error_response(context->peer_addr, handle, BLE_ATT_OPCODE_WRITE_REQUEST,
                                       att_error);
            qoro_semaphore_release(context->receive_sem);
            break;
    }
    // A refused write counts as processed too.
    return true;
}

static BleReceiverConfirmHandler handler_for(uint16_t cccd_value) {
    // 0x0002 picks the indication confirm, 0x0001 or 0 the write response.
    return (cccd_value & kCccdIndications) ? ble_receiver_confirm_indicate
                                           : ble_receiver_confirm_write;
}

void ble_receiver_transfer_confirm(BleReceiverContext* context, uint16_t handle,
                                   uint8_t cccd_value) {
    qoro_assert(context);
    if (!context->enabled) {
        context->rx_pending_cccd = cccd_value;
        return;
    }
    // One that finds no such write waiting was answered already (at enabling).
    if (context->rx_pending_handle == 0 || context->rx_pending_handle != handle) {
        return;
    }
    ble_receiver_send_confirm(context, handler_for(cccd_value), 0);
}

void ble_receiver_enable(BleReceiverContext* context) {
    qoro_assert(context);
    context->enabled = true;
    QORO_LOG_I(TAG, "Enabled");
    if (context->rx_pending_handle != 0) {
        ble_receiver_send_confirm(context, handler_for(context->rx_pending_cccd), 0);
    }
}

uint16_t ble_receiver_pending_handle(const BleReceiverContext* context) {
    qoro_assert(context);
    return context->rx_pending_handle;
}
