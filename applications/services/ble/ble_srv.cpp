/*
 * Serves the Bluetooth LE channel from one event loop. The receive callback checks each frame,
 * copies a system frame into the single mailbox and hands a service frame straight to its object.
 * The loop then runs the mailbox through the command engine, whose handlers come from ble_commands
 * and turn the same frame into the reply. Service objects queue their messages back to this loop,
 * and after Init their results tell when all of them are ready. Connection reports and link errors
 * become commands of this side, so they too change the status through the engine.
 */
#include "ble_srv.h"

#include <stdlib.h>
#include <string.h>

#include "ble_command_engine.h"
#include "ble_gatt_db.h"
#include "ble_worker.h"
#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_state.h"
#include "qoro/core/qoro_string.h"

#define TAG "BLE"

namespace {
constexpr QoroWait kMailboxWaitMs = 100;
constexpr QoroWait kBleLockWaitMs = 100;
constexpr uint32_t kReplyTimeoutMs = 1000;
constexpr uint32_t kServiceQueueLength = BLE_SERVICE_COUNT;
}  // namespace

struct Ble {
    BleServiceStatus status;
    QoroMutex* ble_lock;
    // Count 1 means the mailbox is free. The receive callback takes it and the event loop gives it
    // back after the command; because these are different threads it is a semaphore and not a
    // mutex.
    QoroSemaphore* mailbox_lock;
    BleIntercomFrameGeneric mailbox;
    BleCommandEngine* engine;
    QoroMessageQueue* service_queue;
    QoroEventLoop* event_loop;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    QoroString* error;
    BleServiceObject* services[BLE_SERVICE_COUNT];
    char remote_device_address[BLE_ADDRESS_TEXT_SIZE];
    BleWorker* worker;
    BleServicePostProcessCallback service_post_process_callback;
};

static_assert(BleServiceIndexCount == BLE_SERVICE_COUNT, "one service object per GATT service");

// ---- replies

static bool ble_command_common_process(BleIntercomFrameGeneric* frame, Ble* ble,
                                       uint8_t frame_type) {
    // The reply is built in the request's own frame: header fields not set here, such as the
    // command and its number, go back as they came, which lets the other side match the reply.
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = frame_type;
    size_t size = sizeof(BleIntercomFrameHeader) + frame->header.data_size;
    return intercom_tx(ble->intercom_ch, frame, size, kReplyTimeoutMs) == size;
}

static bool ble_command_request_process(BleIntercomFrameGeneric* frame, Ble* ble) {
    return ble_command_common_process(frame, ble, BleIntercomFrameTypeRequest);
}

static bool ble_command_response_process(BleIntercomFrameGeneric* frame, Ble* ble) {
    return ble_command_common_process(frame, ble, BleIntercomFrameTypeResponse);
}

static bool reply_status_byte(BleIntercomFrameGeneric* frame, Ble* ble, bool result) {
    frame->header.result = result ? 1 : 0;
    frame->header.data_size = 1;
    frame->data[0] = ble->status;
    return ble_command_response_process(frame, ble);
}

static BleServiceStatus idle_status(void) {
    return ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

// ---- the system commands

static void ble_service_init_wait_callback(BleServiceObject*, bool, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // Every result triggers a look at all services, whichever one it came from, so they may
    // initialise in any order. With six services, five ready ones leave the status as it is and
    // the sixth moves it to Ready.
    for (BleServiceObject* service : ble->services) {
        if (service == nullptr || !ble_service_is_ready(service)) {
            return;
        }
    }
    ble->status = BleServiceStatusReady;
    // The callback removes itself; left in place, the next service message of a connected device
    // would set the status back to Ready.
    ble_set_service_post_process_callback(ble, nullptr);
}

static bool ble_command_init_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    // One worker for the run: a second one would register everything again.
    if (ble->worker == nullptr) {
        ble->worker = ble_worker_init(ble_connection_changed_callback, ble);
    }
    // Set again on a repeated Init, because after a Deinit the services are no longer ready and
    // Ready has to be reached anew. The reply does not wait for that: it goes out at once with the
    // request's data.
    ble_set_service_post_process_callback(ble, ble_service_init_wait_callback);
    return ble_command_response_process(frame, ble);
}

static void deinit_services(Ble* ble) {
    for (BleServiceObject* service : ble->services) {
        ble_service_deinit(service);
    }
}

// Commands this side starts run from the engine's own frame; the other
// side's run from the mailbox and are never the engine's current command.
static bool is_own_command(const BleIntercomFrameGeneric* frame, const Ble* ble) {
    return frame != &ble->mailbox;
}

// Ends in Error and sends no reply. The worker is stopped on each call, but the services are taken
// down only on the way into Error, so a repeated Deinit does not do it twice.
static bool ble_command_deinit_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    ble_worker_stop();
    if (ble->status != BleServiceStatusError) {
        qoro_string_set_str(ble->error, "Intercom error");
        ble->status = BleServiceStatusError;
        deinit_services(ble);
        if (is_own_command(frame, ble)) {
            // No response will come to finish a Deinit started here, so the handler finishes it
            // itself. For a frame from the mailbox this must not happen, since it would end
            // whatever command of this side is current.
            ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
        }
    }
    return true;
}

static bool ble_command_enable_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (ble->worker == nullptr) {
        QORO_LOG_W(TAG, "Enable before Init, refused");
        return reply_status_byte(frame, ble, false);
    }
    // The outcome is read from the worker's state after the start. Connected is asked first, so an
    // Enable during a connection answers Connected and not an idle status.
    ble_worker_start();
    bool result = true;
    if (ble_worker_is_connected()) {
        ble->status = BleServiceStatusConnected;
    } else if (ble_worker_is_advertising()) {
        ble->status = idle_status();
    } else {
        // Not advertising: the other side may Disable and Enable again.
        QORO_LOG_W(TAG, "Enable: the device does not advertise");
        ble->status = BleServiceStatusReady;
        result = false;
    }
    return reply_status_byte(frame, ble, result);
}

static bool ble_command_disable_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    ble_worker_stop();
    // In Error the worker has still been stopped, but the other side gets no reply and the status
    // stays Error.
    if (ble->status == BleServiceStatusError) {
        return true;
    }
    ble->status = BleServiceStatusReady;
    frame->header.result = 1;
    frame->header.data_size = 0;
    return ble_command_response_process(frame, ble);
}

static bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    BleState state = {};
    state.status = ble->status;
    memcpy(state.remote_device_address, ble->remote_device_address, BLE_ADDRESS_TEXT_SIZE);
    frame->header.result = 1;
    frame->header.data_size = sizeof(state);
    memcpy(frame->data, &state, sizeof(state));
    return ble_command_response_process(frame, ble);
}

// Serves both directions: the worker's connection reports come here as a command of this side, and
// the other side may send the same command. Either way the checked state is stored first and then
// sent out as a Request, so the stored status changes even if sending fails.
static bool ble_command_set_status_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (!ble_state_check(frame->data, frame->header.data_size)) {
        QORO_LOG_W(TAG, "SetStatus with bad data, dropped");
        return false;
    }
    BleState state;
    memcpy(&state, frame->data, sizeof(state));
    ble->status = static_cast<BleServiceStatus>(state.status);
    memcpy(ble->remote_device_address, state.remote_device_address, BLE_ADDRESS_TEXT_SIZE);
    frame->header.result = 1;
    bool sent = ble_command_request_process(frame, ble);
    if (is_own_command(frame, ble)) {
        // SetStatus has no response handler in ble_commands, so the command is finished here, with
        // the outcome of the send as its result.
        ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, sent);
    }
    return sent;
}

static bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    bool result = false;
    if (ble->worker == nullptr) {
        QORO_LOG_W(TAG, "ForgetPairing before Init, refused");
    } else {
        result = ble_worker_forget_pairing();
    }
    frame->header.result = result ? 1 : 0;
    return ble_command_response_process(frame, ble);
}

static bool ble_command_accept_response(BleIntercomFrameGeneric*, Ble*) {
    return true;
}

// Indexed by command code, so the order must follow the command enum; code 0 is no command. Each
// entry holds the request handler and then the response handler, which is null for Deinit and
// SetStatus because no response to them is expected.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_accept_response},
    {ble_command_deinit_request, nullptr},
    {ble_command_enable_request, ble_command_accept_response},
    {ble_command_disable_request, ble_command_accept_response},
    {ble_command_get_status_request, ble_command_accept_response},
    {ble_command_set_status_request, nullptr},
    {ble_command_forget_pairing_request, ble_command_accept_response},
};

// ---- receiving

void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    qoro_assert(ble);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The check comes before any use of the frame: the copy into the mailbox relies on its size
    // limit and the lookup in services on its index limit.
    BleIntercomFrameCheck check = ble_intercom_frame_check(bytes, data_size);
    if (check != BleIntercomFrameOk) {
        QORO_LOG_W(TAG, "Malformed frame (%u, %u bytes), dropped", check,
                   static_cast<unsigned>(data_size));
        return;
    }
    BleIntercomFrameHeader header;
    memcpy(&header, bytes, sizeof(header));
    if (header.source == BleIntercomFrameSourceSystem) {
        if (qoro_semaphore_acquire(ble->mailbox_lock, kMailboxWaitMs) != QoroStatusOk) {
            QORO_LOG_W(TAG, "Packet lost!");
            // The lost frame may have been the response that this side's current command waits
            // for, so the loop is told to end that command as failed.
            qoro_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameLost);
            return;
        }
        memcpy(&ble->mailbox, bytes, data_size);
        qoro_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
        return;
    }
    BleServiceObject* service = ble->services[header.service_index];
    // The channel opens before the services are allocated, so a service frame can arrive while its
    // slot is still empty.
    if (service == nullptr) {
        QORO_LOG_W(TAG, "Service %u not made yet, frame dropped", header.service_index);
        return;
    }
    ble_service_process_mailbox(service, reinterpret_cast<const BleIntercomFrameHeader*>(bytes));
}

static void ble_allocate_services(Ble* ble) {
    for (size_t i = 0; i < BLE_SERVICE_COUNT; ++i) {
        ble->services[i] =
            ble_service_alloc(&service_config[i], ble->service_queue, ble->intercom_ch);
    }
}

static void ble_custom_event_callback(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if (qoro_mutex_acquire(ble->ble_lock, kBleLockWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG, "Unable to lock BLE");
        return;
    }
    // Several event bits can arrive in one call, for example 5 for a frame and a link that came
    // up, so each is tested on its own. A link that recovers later finds the channel open and
    // keeps it and the services.
    if ((events & BleEventTypeIntercomInit) && ble->intercom_ch == nullptr) {
        ble->intercom_ch = intercom_channel_open(ble->intercom, IntercomChannelIdBle,
                                                 ble_backend_intercom_rx_callback, ble);
        ble_allocate_services(ble);
    }
    if (events & BleEventTypeIntercomDeinit) {
        // The current command is ended first, as its response can no longer be expected and Deinit
        // would wait behind it.
        ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
        ble_command_engine_put_command_no_wait(ble->engine, BleCommandDeinit, nullptr, 0);
    }
    if (events & BleEventTypeFrameReceived) {
        ble_command_engine_run(ble->engine, &ble->mailbox);
        // The handler has used the mailbox for its reply too, so it is freed only now; earlier,
        // the next frame could overwrite a reply being sent.
        qoro_semaphore_release(ble->mailbox_lock);
    }
    // The mailbox belongs to the frame that got in, not to the one that was lost.
    if (events & BleEventTypeFrameLost) {
        ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
    }
    qoro_mutex_release(ble->ble_lock);
}

static void ble_intercom_state_callback(const void* value, void* context) {
    auto* ble = static_cast<Ble*>(context);
    IntercomStatus status = *static_cast<const IntercomStatus*>(value);
    if (status == IntercomStatusOk) {
        qoro_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomInit);
    } else if (status != IntercomStatusUnknown) {
        qoro_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomDeinit);
    }
}

static void service_queue_handler(QoroEventLoopObject*, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObjectMessage* message = nullptr;
    while (qoro_message_queue_get(ble->service_queue, &message, 0) == QoroStatusOk) {
        ble_check_invoke_service_process_result(ble, ble_service_process(message));
    }
}

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
    qoro_assert(ble);
    ble->service_post_process_callback = callback;
}

void ble_check_invoke_service_process_result(Ble* ble, BleServiceObjectResult result) {
    qoro_assert(ble);
    if (ble->service_post_process_callback) {
        ble->service_post_process_callback(result.service, result.result, ble);
    }
}

void ble_connection_changed_callback(void* context, bool connected,
                                     const uint8_t* remote_dev_address) {
    auto* ble = static_cast<Ble*>(context);
    qoro_assert(ble);
    // The report leaves ble->status alone and queues the new state, so the change is made by the
    // SetStatus handler. Starting from zeros also clears the address on a disconnect.
    BleState state = {};
    if (connected) {
        qoro_assert(remote_dev_address);
        state.status = BleServiceStatusConnected;
        memcpy(state.remote_device_address, remote_dev_address, BLE_ADDRESS_TEXT_SIZE);
        state.remote_device_address[BLE_ADDRESS_TEXT_SIZE - 1] = 0;
    } else {
        state.status = idle_status();
    }
    ble_command_engine_put_command_no_wait(ble->engine, BleCommandSetStatus, &state, sizeof(state));
}

BleServiceStatus ble_get_status(const Ble* ble) {
    qoro_assert(ble);
    return ble->status;
}

BleServiceObject* ble_get_service(Ble* ble, uint8_t index) {
    qoro_assert(ble);
    qoro_assert(index < BLE_SERVICE_COUNT);
    return ble->services[index];
}

const char* ble_get_error(const Ble* ble) {
    qoro_assert(ble);
    return qoro_string_get_cstr(ble->error);
}

Ble* ble_alloc(void) {
    auto* ble = static_cast<Ble*>(malloc(sizeof(Ble)));
    ble->status = BleServiceStatusReset;
    ble->event_loop = qoro_event_loop_alloc();
    ble->mailbox_lock = qoro_semaphore_alloc(1, 1);
    ble->ble_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    ble->engine = ble_command_engine_alloc(ble, ble_commands, BleCommandCount, ble->event_loop);
    qoro_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    ble->service_queue = qoro_message_queue_alloc(kServiceQueueLength, sizeof(void*));
    qoro_event_loop_subscribe_message_queue(ble->event_loop, ble->service_queue,
                                            QoroEventLoopEventIn, service_queue_handler, ble);
    ble->intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    qoro_state_subscribe(intercom_get_state(ble->intercom), ble_intercom_state_callback, ble);
    ble->error = qoro_string_alloc();
    // Published last, so whoever opens the record gets a fully built object.
    qoro_record_create("ble", ble);
    return ble;
}

int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    qoro_event_loop_run(ble->event_loop);
    return 0;
}
