/*
 * Runs the Bluetooth LE device on one worker thread and turns the network processor's events into
 * calls on it. ble_worker_init builds a single BleWorker that the public functions reach through
 * ble_worker_instance, and ble_worker_start launches a thread that subscribes the event processor,
 * transmitter and device to an event loop. Events go through the event_handlers table, which also
 * serves the stop and forget requests queued by other threads. Those two may need a disconnect
 * first, so the disconnect handler queues them again once the link is closed. The front end hears
 * of a connection after encryption has started, not when the link opens.
 */
#include "ble_worker.h"

#include <stdlib.h>
#include <string.h>

#include "ble_connection_update.h"
#include "ble_nwp_callbacks.h"
#include "ble_security.h"
#include "ble_service.h"
#include "ble_service_registry.h"
#include "ble_worker_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_string.h"
#include "rsi_ble_apis.h"

#define TAG "BleWorker"
#define TAG_GAP "BleGAPEvent"
#define TAG_GATT "BleGATTEvent"
#define TAG_SMP "BleSMPEvent"

// Set once by ble_worker_init and not reset here. It outlives a stop, so a later start reuses the
// same thread object and device.
BleWorker* ble_worker_instance = nullptr;

namespace {

constexpr uint8_t kWritePacketCommand = 1;
constexpr uint8_t kWritePacketRequest = 2;
constexpr uint8_t kWritePacketNotification = 3;
constexpr uint8_t kWritePacketIndication = 4;
constexpr uint8_t kReadTypeBlob = 1;
// Attribute protocol codes from the Bluetooth specification. An error response repeats the opcode
// of the request it refuses, so a read and a blob read need different values.
constexpr uint8_t kAttOpcodeReadRequest = 0x0A;
constexpr uint8_t kAttOpcodeReadBlobRequest = 0x0C;
constexpr uint8_t kAttOpcodeWriteRequest = 0x12;
constexpr uint8_t kAttErrorInsufficientAuthentication = 0x05;
constexpr uint8_t kAttErrorInvalidAttributeValueLength = 0x0D;
// These two handles only choose a log line after a write; they have no part in access checks or in
// the result.
constexpr uint16_t kHandleUartRxCccd = 0x1D;
constexpr uint16_t kHandleUartSession = 0x1F;

BleWorker* worker_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<BleWorker*>(context);
}

// Checks an event's payload before it is read as a Record. The size must match exactly, so a
// payload queued under the wrong event type stops here instead of being misread. Nothing is
// copied: the result points into the event's own data.
template <typename Record>
const Record* record_of(size_t data_size, void* data) {
    qoro_assert(data != nullptr);
    qoro_assert(data_size == sizeof(Record));
    return static_cast<const Record*>(data);
}

bool thread_is_running(const BleWorker* worker) {
    return qoro_thread_get_state(worker->thread) == QoroThreadStateRunning;
}

// The format needs one %s, for the address. With no peer nothing is logged, so callers need no
// check of their own.
void log_peer_address(BleDevice* device, const char* tag, const char* format) {
    if (device->peer == nullptr) {
        return;
    }
    QoroString* text = qoro_string_alloc();
    ble_device_base_format_address(device->peer, BleDeviceAddressTypeOrigin, text);
    qoro_log_print_format(QoroLogLevelInfo, tag, format, qoro_string_get_cstr(text));
    qoro_string_free(text);
}

/* The link handlers need the connection: an event after it ended has nothing to act on. */
BleConnectionContext* connection_or_log(BleWorker* worker, const char* tag, const char* handler) {
    BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
    if (connection == nullptr) {
        QORO_LOG_W(tag, "%s - no connection, ignored", handler);
    }
    return connection;
}

void log_handler_name(const char* tag, const char* handler) {
    QORO_LOG_I(tag, "%s", handler);
}

/* The serial services carry the other side's data: not before encryption. */
bool handle_needs_encryption(BleWorker* worker, uint16_t handle) {
    const BleServiceRegistryEntry* entry =
        ble_service_registry_get_service_entry(worker->device->registry, handle);
    // A handle without a registered service is not held back here; the request goes on to the
    // device, which gives the answer.
    if (entry == nullptr) {
        return false;
    }
    BleServiceIndex index = ble_service_get_config(entry->service)->index;
    return index == BleServiceIndexNordicUart || index == BleServiceIndexHm10Uart;
}

// True means that the request has already been answered with an error and the caller must not
// process it. On an encrypted link the registry lookup is skipped.
bool refused_before_encryption(BleWorker* worker, const uint8_t* dev_addr, uint16_t handle,
                               uint8_t opcode) {
    if (worker->link_encrypted || !handle_needs_encryption(worker, handle)) {
        return false;
    }
    QORO_LOG_W(TAG_GATT, "[%04X] - not encrypted", handle);
    rsi_ble_att_error_response(dev_addr, handle, opcode, kAttErrorInsufficientAuthentication);
    return true;
}

// Releases the thread waiting in ble_worker_forget_pairing. The command lives on that thread's
// stack and may be gone as soon as the flag is set, so the pointer is cleared and the result
// written first. Without a waiting caller this does nothing.
void finish_pending_command(BleWorker* worker, bool result) {
    BleWorkerCmdEventData* command = worker->pending_command;
    worker->pending_command = nullptr;
    if (command != nullptr) {
        command->result = result;
        qoro_event_flag_set(command->api_lock, QORO_API_LOCK_EVENT);
    }
}

/* ---- Handlers, on the worker thread; the context is the worker. */

bool ble_event_handler_dummy(size_t, void*, void*) {
    qoro_crash("Unknown event!");
    return false;
}

/* The processor refused the disconnect: end the stop anyway, with the
 * connection dropped here, so that the caller's join returns. */
void stop_without_disconnect(BleWorker* worker) {
    QORO_LOG_W(TAG, "Disconnect refused, stopping anyway");
    ble_device_connection_close(worker->device);
    ble_device_stop(worker->device);
    // The front end gets no disconnect report on this path, just as in a stop that does go through
    // the disconnect event.
    worker->connection_reported = false;
    qoro_event_loop_stop(worker->event_loop);
}

// Handles a stop in one or two passes. If the device stops at once, the loop ends. If it goes to
// the stopping state, the loop keeps running until the disconnect handler queues this event again
// for a second pass. If it does neither, no disconnect event is to be expected and the stop is
// forced.
bool ble_event_handler_cmd_exit(size_t, void*, void* context) {
    BleWorker* worker = worker_of(context);
    if (ble_device_stop(worker->device)) {
        qoro_event_loop_stop(worker->event_loop);
    } else if (ble_device_get_state(worker->device) != BleDeviceStateStopping) {
        stop_without_disconnect(worker);
    }
    return true;
}

bool ble_event_handler_cmd_forget_paired(size_t, void*, void* context) {
    BleWorker* worker = worker_of(context);
    bool removed = ble_device_forget_paired(worker->device);
    // In the forgetting state the bond waits for the link to close. The command then stays
    // pending, and the disconnect handler queues this event again to finish it.
    if (ble_device_get_state(worker->device) != BleDeviceStateForgetting) {
        finish_pending_command(worker, removed);
        // Reports "not connected" whatever connection_reported says. The waiting caller has been
        // released by now, so ble_worker_forget_pairing may return before this callback has run.
        ble_worker_invoke_disconnect_callback(worker);
    }
    return true;
}

bool ble_event_handler_gap_connected(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_enhance_conn_status_t>(data_size, data);
    bool opened = ble_device_connection_open_event(worker->device, record);
    // Both flags describe the current link and must start false. An encrypted flag left from an
    // earlier link would open the serial services to a new peer before encryption.
    if (opened) {
        worker->connection_reported = false;
        worker->link_encrypted = false;
        log_peer_address(worker->device, TAG_GAP, "Connected, address : %s");
    }
    return opened;
}

bool ble_event_handler_gap_disconnected(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    (void)record_of<rsi_ble_event_disconnect_t>(data_size, data);
    // The address comes from device->peer, so it is logged before the connection is closed.
    log_peer_address(worker->device, TAG_GAP, "Disconnect, address : %s");
    bool closed = ble_device_connection_close(worker->device);
    worker->link_encrypted = false;
    // The state after the close tells why the link ended. A stop or forget in progress is resumed
    // by queuing its event again, which runs as a later turn of the loop and not inside this
    // handler.
    switch (ble_device_get_state(worker->device)) {
        case BleDeviceStateStopping:
            ble_incoming_nwp_event_processor_spawn_event(worker->event_proc,
                                                         BleIncomingNwpEventTypeExit, 0, nullptr);
            break;
        case BleDeviceStateForgetting:
            ble_incoming_nwp_event_processor_spawn_event(
                worker->event_proc, BleIncomingNwpEventTypeForgetPaired, 0, nullptr);
            break;
        default:
            // Only a connection the front end was told about is reported as ended. A central that
            // connects and leaves before the connect report causes no callback at all.
            if (worker->connection_reported) {
                ble_worker_invoke_disconnect_callback(worker);
            }
            break;
    }
    worker->connection_reported = false;
    return closed;
}

bool ble_event_handler_gap_phy_update_complete(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_phy_update_t>(data_size, data);
    log_handler_name(TAG_GAP, __func__);
    BleConnectionContext* connection = connection_or_log(worker, TAG_GAP, __func__);
    if (connection != nullptr) {
        ble_connection_set_phy(connection, record->TxPhy, record->RxPhy);
        QORO_LOG_I(TAG_GAP, "Tx Phy rate = 0x%x and Rx Phy rate = 0x%x", record->TxPhy,
                   record->RxPhy);
    }
    return true;
}

bool ble_event_handler_gap_connection_update(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_conn_update_t>(data_size, data);
    log_handler_name(TAG_GAP, __func__);
    BleConnectionContext* connection = connection_or_log(worker, TAG_GAP, __func__);
    if (connection != nullptr) {
        // The values are stored and logged just as the event carries them, with no conversion to
        // milliseconds.
        BleConnectionTimings timings = {record->conn_interval, record->conn_latency,
                                        record->timeout};
        ble_connection_set_timings(connection, &timings);
        QORO_LOG_I(TAG_GAP,
                   "Connection parameters update completed \r\n Connection interval = %d, "
                   "Latency = %d, Supervision Timeout = %d",
                   record->conn_interval, record->conn_latency, record->timeout);
    }
    return true;
}

bool ble_event_handler_gap_length_change(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_data_length_update_t>(data_size, data);
    log_handler_name(TAG_GAP, __func__);
    BleConnectionContext* connection = connection_or_log(worker, TAG_GAP, __func__);
    if (connection != nullptr) {
        // Filled by position, transmit pair first, so the order here must follow the fields of
        // BleConnectionDataLength.
        BleConnectionDataLength length = {record->MaxTxOctets, record->MaxTxTime,
                                          record->MaxRxOctets, record->MaxRxTime};
        ble_connection_set_data_length(connection, &length);
    }
    return true;
}

bool ble_event_handler_gap_receive_remote_features(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_remote_features_t>(data_size, data);
    log_handler_name(TAG_GAP, __func__);
    if (connection_or_log(worker, TAG_GAP, __func__) != nullptr) {
        ble_device_base_set_features(worker->device->peer, record->remote_features);
    }
    return true;
}

bool ble_event_handler_gatt_read_request_event(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    // This cast keeps the record writable, where record_of would give a const one. The record_of
    // call that follows serves only for its null and size checks, so it has to stay ahead of the
    // first field access.
    auto* record = static_cast<rsi_ble_read_req_t*>(data);
    (void)record_of<rsi_ble_read_req_t>(data_size, data);
    // The opcode is used only if the read is refused: type 1 gives 0x0C, any other type 0x0A.
    uint8_t opcode = record->type == kReadTypeBlob ? kAttOpcodeReadBlobRequest
                                                   : kAttOpcodeReadRequest;
    if (refused_before_encryption(worker, record->dev_addr, record->handle, opcode)) {
        return false;
    }
    return ble_device_process_read_request(worker->device, record->dev_addr, record->type,
                                           record->handle, record->offset);
}

// Checks a write in order: length, then encryption, then the device. A write refused by either
// check has been answered with an error and does not reach the device.
bool process_write_request(BleWorker* worker, const rsi_ble_event_write_t* record) {
    // The handle arrives as two bytes, low byte first: 0x1D, 0x00 becomes 0x001D, which equals
    // kHandleUartRxCccd.
    uint16_t handle = static_cast<uint16_t>(record->handle[0] | (record->handle[1] << 8));
    // The length comes from the event and is handed on with att_value, so it must not exceed that
    // array; otherwise the device would be told to read past its end.
    if (record->length > sizeof(record->att_value)) {
        QORO_LOG_W(TAG_GATT, "[%04X] - write too long: %u", handle, record->length);
        rsi_ble_att_error_response(record->dev_addr, handle, kAttOpcodeWriteRequest,
                                   kAttErrorInvalidAttributeValueLength);
        return false;
    }
    if (refused_before_encryption(worker, record->dev_addr, handle, kAttOpcodeWriteRequest)) {
        return false;
    }
    bool result = ble_device_process_write_request(worker->device, record->dev_addr, handle,
                                                   record->length, record->att_value);
    if (handle == kHandleUartRxCccd) {
        QORO_LOG_W(TAG_GATT, "Subscribed!");
    } else if (handle == kHandleUartSession) {
        QORO_LOG_W(TAG_GATT, "Session modified!");
    }
    return result;
}

// Only a write request reaches the device. The other packet types are at most logged, and return
// false.
bool ble_event_handler_gatt_write_event(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_write_t>(data_size, data);
    switch (record->pkt_type) {
        case kWritePacketRequest:
            return process_write_request(worker, record);
        case kWritePacketNotification:
            QORO_LOG_W(TAG_GATT, "Notification event");
            return false;
        case kWritePacketIndication:
            QORO_LOG_W(TAG_GATT, "Indication event");
            return false;
        case kWritePacketCommand:
            QORO_LOG_W(TAG_GATT, "CMD event");
            return false;
        default:
            return false;
    }
}

bool ble_event_handler_gatt_mtu(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_ble_event_mtu_t>(data_size, data);
    // A value below the minimum is raised to it; an equal or larger one passes unchanged, with no
    // upper limit applied here.
    uint16_t mtu = record->mtu_size < BLE_DEVICE_MIN_MTU ? BLE_DEVICE_MIN_MTU : record->mtu_size;
    ble_device_set_mtu(worker->device, mtu);
    return true;
}

bool ble_event_handler_smp_response(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    (void)record_of<rsi_bt_event_smp_resp_t>(data_size, data);
    log_handler_name(TAG_SMP, __func__);
    if (connection_or_log(worker, TAG_SMP, __func__) == nullptr) {
        return true;
    }
    // With a bond already held, no new pairing is negotiated: the link is dropped instead. Only an
    // unpaired device answers with its pairing capabilities.
    if (ble_device_is_paired(worker->device)) {
        QORO_LOG_W(TAG_SMP, "Device is paired, remove previous pairing!");
        ble_device_disconnect(worker->device);
    } else {
        ble_device_response_pairing_capabilities(worker->device);
    }
    return true;
}

bool ble_event_handler_smp_encrypt_started(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = static_cast<rsi_bt_event_encryption_enabled_t*>(data);
    (void)record_of<rsi_bt_event_encryption_enabled_t>(data_size, data);
    log_handler_name(TAG_SMP, __func__);
    if (connection_or_log(worker, TAG_SMP, __func__) == nullptr) {
        return true;
    }
    ble_device_handle_encryption_start(worker->device, record);
    // From here on refused_before_encryption lets requests for the serial services through. The
    // flag is set before the connection update is asked for, so it already holds when the front
    // end hears of the connection.
    worker->link_encrypted = true;
    // The connect report is handed over as a callback, with the worker as its context, instead of
    // being made here. Opening the link makes no report of its own.
    ble_device_connection_update(worker->device, worker->event_loop,
                                 ble_worker_invoke_connect_callback, worker);
    return true;
}

bool ble_event_handler_smp_ltk_request(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    (void)record_of<rsi_bt_event_le_ltk_request_t>(data_size, data);
    log_handler_name(TAG_SMP, __func__);
    if (connection_or_log(worker, TAG_SMP, __func__) == nullptr) {
        return true;
    }
    // The key request is answered first in either case. Pairing is requested only if that answer
    // succeeded and the device holds no bond.
    if (ble_device_send_encryption_response(worker->device) &&
        !ble_device_is_paired(worker->device)) {
        ble_device_request_pairing(worker->device);
    }
    return true;
}

bool ble_event_handler_smp_security_keys(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    auto* record = record_of<rsi_bt_event_le_security_keys_t>(data_size, data);
    log_handler_name(TAG_SMP, __func__);
    if (connection_or_log(worker, TAG_SMP, __func__) == nullptr) {
        return true;
    }
    BleSecurityData* security = ble_device_get_security_data(worker->device);
    // The received keys go into the security data before enabling is tried, and are saved only if
    // enabling succeeds. A failed save is logged and the link carries on.
    ble_security_set_rpa_data(security, record);
    if (ble_security_rpa_enable(security)) {
        if (ble_security_save_data(security)) {
            QORO_LOG_I(TAG_SMP, "RPA keys saved");
        } else {
            QORO_LOG_W(TAG_SMP, "Failed to save Security");
        }
    }
    return true;
}

bool ble_event_handler_smp_pairing_failed(size_t data_size, void* data, void* context) {
    BleWorker* worker = worker_of(context);
    (void)record_of<rsi_bt_event_smp_failed_t>(data_size, data);
    log_handler_name(TAG_SMP, __func__);
    if (connection_or_log(worker, TAG_SMP, __func__) == nullptr) {
        return true;
    }
    // A failed pairing ends the link; the disconnect event then does the cleanup. The result tells
    // whether the disconnect request was accepted.
    return ble_device_disconnect(worker->device);
}

}  // namespace

// Indexed by event type, so the order must follow the BleIncomingNwpEventType values; a swapped
// pair would still compile. Too few entries would leave null pointers at the end without an error.
// The dummy entries crash on purpose when their event arrives.
const BleWorkerEventHandler event_handlers[BleIncomingNwpEventTypeCount] = {
    ble_event_handler_dummy,
    ble_event_handler_cmd_exit,
    ble_event_handler_cmd_forget_paired,
    ble_event_handler_gap_connected,
    ble_event_handler_gap_disconnected,
    ble_event_handler_gap_phy_update_complete,
    ble_event_handler_gap_connection_update,
    ble_event_handler_gap_length_change,
    ble_event_handler_gap_receive_remote_features,
    ble_event_handler_gatt_read_request_event,
    ble_event_handler_gatt_write_event,
    ble_event_handler_dummy,
    ble_event_handler_gatt_mtu,
    ble_event_handler_smp_response,
    ble_event_handler_smp_encrypt_started,
    ble_event_handler_smp_ltk_request,
    ble_event_handler_smp_security_keys,
    ble_event_handler_smp_pairing_failed,
};

/* ---- The worker */

BleWorker* ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
    // Both the callback and its context are required, even for a repeated call that only replaces
    // them.
    qoro_assert(connect_callback != nullptr);
    qoro_assert(ctx != nullptr);
    if (ble_worker_instance != nullptr) {
        /* One thread, one set of callbacks with the processor: a repeated
         * Init only takes the new report target. */
        ble_worker_instance->on_connection_changed_cb = connect_callback;
        ble_worker_instance->on_connection_changed_ctx = ctx;
        return ble_worker_instance;
    }
    // The zeroed memory matters: no pending command, no event loop, and both link flags false
    // until the thread runs.
    auto* worker = static_cast<BleWorker*>(calloc(1, sizeof(BleWorker)));
    worker->thread = qoro_thread_alloc_ex("BleWorker", BLE_WORKER_STACK_SIZE,
                                          ble_worker_thread_callback, worker);
    worker->api_lock = qoro_api_lock_alloc();
    worker->on_connection_changed_cb = connect_callback;
    worker->on_connection_changed_ctx = ctx;
    worker->event_proc = ble_incoming_nwp_event_processor_alloc(worker);
    worker->transport = ble_transmitter_alloc();
    // The device is built on the transport, so the transport must exist first. The processor's
    // callbacks are configured after both, as they deliver into the event processor and the
    // transport.
    worker->device = ble_device_alloc(worker->transport);
    ble_device_set_name(worker->device, BLE_WORKER_DEFAULT_NAME);
    ble_nwp_core_config_callbacks(worker->event_proc, worker->transport);
    // Published last, so a function that finds the instance set finds a fully built worker. The
    // thread is not started here.
    ble_worker_instance = worker;
    return worker;
}

// Body of the worker thread, from one start to the matching stop. Everything is subscribed before
// the device starts, so that its first events find a listener.
int32_t ble_worker_thread_callback(void* context) {
    BleWorker* worker = worker_of(context);
    QORO_LOG_I(TAG, "Worker Thread Start");
    worker->event_loop = qoro_event_loop_alloc();
    ble_transmitter_subscribe(worker->transport, worker->event_loop, worker);
    ble_incoming_nwp_event_processor_subscribe(worker->event_proc, worker->event_loop);
    ble_device_subscribe(worker->device, worker->event_loop);
    ble_device_start(worker->device);
    // Lets ble_worker_start return. The device has been started by now, so its caller can query
    // the state straight away.
    qoro_event_flag_set(worker->api_lock, QORO_API_LOCK_EVENT);
    qoro_event_loop_run(worker->event_loop);
    // Reached once a handler has stopped the loop. All three are unsubscribed before the loop is
    // freed, so none is left attached to freed memory; the next start makes a new loop.
    ble_incoming_nwp_event_processor_unsubscribe(worker->event_proc, worker->event_loop);
    ble_device_unsubscribe(worker->device, worker->event_loop);
    ble_transmitter_unsubscribe(worker->transport, worker->event_loop);
    qoro_event_loop_free(worker->event_loop);
    worker->event_loop = nullptr;
    return 0;
}

void ble_worker_start(void) {
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr || thread_is_running(worker)) {
        return;
    }
    // Cleared before the thread starts. A flag left set by earlier use would end the wait below
    // before the device is up, and clearing it later could erase the thread's own signal.
    qoro_event_flag_clear(worker->api_lock, QORO_API_LOCK_EVENT);
    qoro_thread_start(worker->thread);
    qoro_event_flag_wait(worker->api_lock, QORO_API_LOCK_EVENT, QoroFlagWaitAny, QoroWaitForever);
}

// Blocks until the worker thread has ended, including the time a connected peer takes to
// disconnect. It must not be called from the worker thread, for example from the connection
// callback, because the thread would then wait for itself.
void ble_worker_stop(void) {
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr || !thread_is_running(worker)) {
        return;
    }
    ble_incoming_nwp_event_processor_spawn_event(worker->event_proc, BleIncomingNwpEventTypeExit,
                                                 0, nullptr);
    qoro_thread_join(worker->thread);
    QORO_LOG_I(TAG, "BLE Stopped");
}

bool ble_worker_forget_pairing(void) {
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr) {
        return false;
    }
    if (!thread_is_running(worker)) {
        /* No loop to serve it: the device is idle, so forgetting here touches
         * nothing the worker thread uses. */
        return ble_device_forget_paired(worker->device);
    }
    qoro_event_flag_clear(worker->api_lock, QORO_API_LOCK_EVENT);
    // The command can live on this stack because the function does not return before the handler
    // has set the flag. It is stored before the event is queued, or the handler could run and find
    // nobody to answer. There is one slot, so one request may be in progress at a time.
    BleWorkerCmdEventData command = {worker->api_lock, false};
    worker->pending_command = &command;
    ble_incoming_nwp_event_processor_spawn_event(worker->event_proc,
                                                 BleIncomingNwpEventTypeForgetPaired, 0, nullptr);
    qoro_event_flag_wait(worker->api_lock, QORO_API_LOCK_EVENT, QoroFlagWaitAny, QoroWaitForever);
    return command.result;
}

bool ble_worker_pairing_exists(void) {
    return ble_worker_instance != nullptr && ble_device_is_paired(ble_worker_instance->device);
}

// The state queries read the device directly in the caller's thread and answer false while there
// is no worker.
bool ble_worker_is_advertising(void) {
    return ble_worker_instance != nullptr &&
           ble_device_get_state(ble_worker_instance->device) == BleDeviceStateAdvertising;
}

bool ble_worker_is_connected(void) {
    return ble_worker_instance != nullptr &&
           ble_device_get_state(ble_worker_instance->device) == BleDeviceStateConnected;
}

bool ble_worker_exists(void) {
    return ble_worker_instance != nullptr;
}

bool ble_worker_register_service(BleServiceObject* service) {
    return ble_worker_instance != nullptr &&
           ble_device_register_service(ble_worker_instance->device, service);
}

// Without a worker the data is dropped silently; the caller gets no result either way.
void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data,
                     uint16_t cccd_value) {
    if (ble_worker_instance != nullptr) {
        ble_device_send_data(ble_worker_instance->device, handle, data_size, data, cccd_value);
    }
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    if (ble_worker_instance != nullptr) {
        ble_device_receive_confirm(ble_worker_instance->device, handle, cccd_value);
    }
}

// A null name asserts even when there is no worker. A name given before ble_worker_init is not
// kept, as init sets the default one.
void ble_worker_set_name(const char* new_name) {
    qoro_assert(new_name != nullptr);
    if (ble_worker_instance != nullptr) {
        ble_device_set_name(ble_worker_instance->device, new_name);
    }
}

void ble_worker_invoke_connect_callback(void* context) {
    BleWorker* worker = worker_of(context);
    BleDevice* device = worker->device;
    // With no peer there is no address to give, so nothing is reported and connection_reported
    // stays false, which also suppresses a later disconnect report.
    if (device->peer == nullptr) {
        return;
    }
    QoroString* text = qoro_string_alloc();
    ble_device_base_format_address(device->peer, BleDeviceAddressTypeOrigin, text);
    worker->connection_reported = true;
    // The text is freed right after the call, so the receiver must copy it if it needs the address
    // later.
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, true,
                                     reinterpret_cast<const uint8_t*>(qoro_string_get_cstr(text)));
    qoro_string_free(text);
}

void ble_worker_invoke_disconnect_callback(BleWorker* worker) {
    qoro_assert(worker != nullptr);
    // As large as a real address text, so the receiver can read the same number of bytes in both
    // cases.
    static const uint8_t kNoAddress[BLE_WORKER_ADDRESS_TEXT_SIZE] = {};
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, false, kNoAddress);
}
