/*
 * Carries a BLE service's values between the intercom and connected peers. Intercom frames are
 * copied into a message queue; `ble_service_process` takes each one under the service lock, runs
 * its command and frees it. A peer's write enters directly under the same lock, stores the value
 * and queues a Run message, whose processing sends the modified values to the other side as an
 * Update request. Init has to follow the creation of the worker, checks its whole pack before
 * changing anything, and registers the service only once. Outgoing frames share one buffer and one
 * sequence number, which advances after a complete send.
 */
#include "ble_service.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "ble_service_frame.h"
#include "ble_worker.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_string.h"

#define TAG_BASE "BleServiceBase"
#define TAG_SERVICE "BleService917"

namespace {
// A peer's write queues its message while holding the service lock, so this wait stays far below
// the 5000 ms others wait for that lock.
constexpr QoroWait kEnqueueWaitMs = 100;
constexpr QoroWait kServiceLockWaitMs = 5000;
// Sends also run under the service lock, so this too has to stay below the lock wait.
constexpr uint32_t kSendTimeoutMs = 1000;
// Every service has at most this many characteristics.
constexpr size_t kMaxChars = 8;
}  // namespace

struct BleServiceObject {
    // Set by an Init that got through registration; cleared by `ble_service_set_error` and by
    // deinit.
    bool ready;
    const BleServiceConfig* config;
    // Ordered by `intercom_index`, not by position in the config, so a record's index addresses
    // its characteristic directly.
    BleCharacteristicObject** chars;
    // Carries pointers to heap messages; whoever takes one out owns it.
    QoroMessageQueue* message_queue;
    QoroMutex* service_lock;
    IntercomChannel* intercom_ch;
    BleServiceFrame* output_frame;
    // Text of the latest error. A later success does not clear it.
    QoroString* error;
    void* context;
    // `handle_init` reads null as "not registered yet"; deinit leaves the field alone, so a
    // registration outlasts it.
    void* service_handler;
    uint16_t handle;
    // Number of the next frame. It moves on only after a complete send, so a failed frame's number
    // is used again.
    uint32_t sequence_num;
};

// The config is kept by pointer and has to outlive the service; so do the queue and the channel.
BleServiceObject* ble_service_alloc(const BleServiceConfig* config, QoroMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
    qoro_assert(config);
    qoro_assert(message_queue);
    qoro_assert(intercom_ch);
    // The checks on incoming packs use fixed arrays of `kMaxChars` marks, which a larger service
    // would overrun.
    qoro_check(config->char_count <= kMaxChars);
    auto* service = static_cast<BleServiceObject*>(malloc(sizeof(BleServiceObject)));
    service->config = config;
    service->message_queue = message_queue;
    service->intercom_ch = intercom_ch;
    service->error = qoro_string_alloc();
    service->service_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    service->output_frame = ble_service_frame_alloc();
    // With no characteristics one slot is still requested, as `malloc(0)` may return null.
    service->chars = static_cast<BleCharacteristicObject**>(
        malloc(sizeof(BleCharacteristicObject*) * (config->char_count ? config->char_count : 1)));
    for (uint8_t i = 0; i < config->char_count; ++i) {
        const BleCharacteristicConfig* char_config = &config->char_configs[i];
        // Keeps the slot within the array. The indexes also have to be distinct: with three
        // characteristics they must be 0, 1 and 2 in some order, or a slot would stay unfilled.
        qoro_check(char_config->intercom_index < config->char_count);
        service->chars[char_config->intercom_index] =
            ble_characteristic_alloc(char_config, service);
    }
    return service;
}

const BleServiceConfig* ble_service_get_config(const BleServiceObject* service) {
    qoro_assert(service);
    return service->config;
}

// `index` is the intercom index, the same one that records and peer writes use.
BleCharacteristicObject* ble_service_get_char(BleServiceObject* service, uint16_t index) {
    qoro_assert(service);
    qoro_assert(index < service->config->char_count);
    return service->chars[index];
}

uint32_t ble_service_get_sequence_num(const BleServiceObject* service) {
    qoro_assert(service);
    return service->sequence_num;
}

// Points into the service's own string, so the text may change with the next error.
const char* ble_service_get_error(const BleServiceObject* service) {
    qoro_assert(service);
    return qoro_string_get_cstr(service->error);
}

uint16_t ble_service_get_handle(const BleServiceObject* service) {
    qoro_assert(service);
    return service->handle;
}

void* ble_service_get_service_handler(const BleServiceObject* service) {
    qoro_assert(service);
    return service->service_handler;
}

void ble_service_set_registration(BleServiceObject* service, uint16_t handle,
                                  void* service_handler) {
    qoro_assert(service);
    // Null is how `handle_init` recognises an unregistered service, so it cannot be a valid
    // handler.
    qoro_assert(service_handler);
    service->handle = handle;
    service->service_handler = service_handler;
}

static const char* service_name(const BleServiceObject* service) {
    return service->config->name;
}

// Copies `data`, so the caller's buffer is free again on return. On success the message belongs to
// the queue and is freed by `ble_service_process`; on failure it is freed here.
bool ble_service_enqueue_message(BleServiceObject* service, size_t size, const void* data) {
    qoro_assert(service);
    auto* message =
        static_cast<BleServiceObjectMessage*>(malloc(sizeof(BleServiceObjectMessage) + size));
    message->service = service;
    message->data_size = size;
    memcpy(message->data, data, size);
    // The queued element is the pointer, hence the address of `message`; the contents stay in one
    // heap block.
    if (qoro_message_queue_put(service->message_queue, &message, kEnqueueWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG_BASE, "%s - unable to enqueue for processing", service_name(service));
        free(message);
        return false;
    }
    return true;
}

// `frame` has to be followed by its `data_size` bytes, as header and payload are copied in one
// piece. A full queue drops the frame, leaving only the log line from the enqueue.
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameHeader* frame) {
    qoro_assert(service);
    qoro_assert(frame);
    ble_service_enqueue_message(service, sizeof(BleIntercomFrameHeader) + frame->data_size, frame);
}

// Lets the service send its modified values later from its message processing, instead of in the
// caller's context.
bool ble_service_enqueue_run(BleServiceObject* service) {
    qoro_assert(service);
    BleIntercomFrameHeader header = {};
    // Without this mark `ble_service_process` would take the message for a reported error and
    // clear `ready`.
    header.result = 1;
    header.command = BleServiceCommandRun;
    header.service_index = service->config->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = BleIntercomFrameTypeRequest;
    return ble_service_enqueue_message(service, sizeof(header), &header);
}

bool ble_service_is_ready(const BleServiceObject* service) {
    qoro_assert(service);
    return service->ready;
}

// Recording an error also takes the service out of the ready state; paths that should keep it
// ready log a warning instead.
void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
    qoro_assert(service);
    va_list args;
    va_start(args, format);
    qoro_string_vprintf(service->error, format, args);
    va_end(args);
    service->ready = false;
}

// After false the lock is not held, so the caller must neither touch the service nor unlock it.
bool ble_service_lock(BleServiceObject* service) {
    qoro_assert(service);
    if (qoro_mutex_acquire(service->service_lock, kServiceLockWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG_BASE, "%s - service lock failed", service_name(service));
        return false;
    }
    return true;
}

void ble_service_unlock(BleServiceObject* service) {
    qoro_assert(service);
    if (qoro_mutex_release(service->service_lock) != QoroStatusOk) {
        QORO_LOG_W(TAG_BASE, "%s - service unlock failed", service_name(service));
    }
}

// Consumes the message on each path, including the one where the lock is not obtained. The message
// has to hold at least a whole header, since the payload size is found by subtracting it.
BleServiceObjectResult ble_service_process(BleServiceObjectMessage* message) {
    qoro_assert(message);
    BleServiceObject* service = message->service;
    BleServiceObjectResult result = {false, service};
    if (!ble_service_lock(service)) {
        free(message);
        return result;
    }
    BleIntercomFrameHeader header;
    // Copied out rather than cast, so the header's alignment inside the message does not matter.
    memcpy(&header, message->data, sizeof(header));
    const uint8_t* data = message->data + sizeof(header);
    size_t data_size = message->data_size - sizeof(header);
    // A zero result is a failure reported by the sender: the command is not run, and the service
    // stops being ready.
    if (!header.result) {
        ble_service_set_error(service, "Error, frame_type: %d, cmd: %d", header.frame_type,
                              header.command);
    } else {
        result.result =
            ble_service_target_execute(service, header.frame_type, header.command, data_size, data);
    }
    ble_service_unlock(service);
    free(message);
    return result;
}

// Returns the service to its state before Init but keeps its registration. Null is accepted; if
// the lock is not obtained, nothing is reset.
void ble_service_deinit(BleServiceObject* service) {
    if (service == nullptr) {
        return;
    }
    if (!ble_service_lock(service)) {
        return;
    }
    ble_service_target_execute(service, BleIntercomFrameTypeRequest, BleServiceCommandDeinit, 0,
                               nullptr);
    ble_service_frame_unlock(service->output_frame);
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        ble_characteristic_reset(service->chars[i]);
    }
    service->ready = false;
    ble_service_unlock(service);
}

// Returns the total of the value bytes alone; the record headers are left to the caller, who has
// the count for them.
size_t ble_service_count_characteristics_and_size(BleServiceObject* service, bool modified_only,
                                                  uint32_t* count) {
    qoro_assert(service);
    qoro_assert(count);
    *count = 0;
    size_t values = 0;
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        bool included = modified_only ? ble_characteristic_is_modified(characteristic)
                                      : ble_characteristic_is_encodable(characteristic);
        if (included) {
            ++*count;
            values += ble_characteristic_get_data_size(characteristic);
        }
    }
    return values;
}

// The caller frees the pack. Size and contents come from two separate passes, so no value may
// change in between. Two values of 1 and 4 bytes need the head, two record headers and 5 bytes.
uint8_t* ble_service_create_intercom_service_data_pack(BleServiceObject* service,
                                                       bool modified_only, size_t* size) {
    qoro_assert(service);
    qoro_assert(size);
    uint32_t count = 0;
    size_t values = ble_service_count_characteristics_and_size(service, modified_only, &count);
    *size = sizeof(BleIntercomServiceData) + sizeof(BleCharacteristicDataHeader) * count + values;
    auto* pack = static_cast<uint8_t*>(malloc(*size));
    BleIntercomServiceData head = {count};
    memcpy(pack, &head, sizeof(head));
    size_t offset = sizeof(head);
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        // Has to be the same choice as in the counting pass, or the records would not fit the size
        // allocated.
        bool included = modified_only ? ble_characteristic_is_modified(characteristic)
                                      : ble_characteristic_is_encodable(characteristic);
        if (included) {
            offset += ble_characteristic_encode(characteristic, pack + offset);
        }
    }
    return pack;
}

// Builds header and payload in the shared output frame and sends them as one block. A busy frame
// gives false without an error; an incomplete send records one.
bool ble_service_prepare_send_intercom_frame(BleServiceObject* service, uint8_t frame_type,
                                             uint8_t command, bool result, size_t data_size,
                                             const uint8_t* data) {
    qoro_assert(service);
    BleIntercomFrameHeader header = {};
    header.result = result ? 1 : 0;
    header.command = command;
    header.service_index = service->config->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.data_size = static_cast<uint32_t>(data_size);
    if (!ble_service_frame_lock(service->output_frame)) {
        return false;
    }
    ble_service_frame_append_data(service->output_frame, &header, sizeof(header));
    if (data_size != 0) {
        ble_service_frame_append_data(service->output_frame, data, data_size);
    }
    size_t size = ble_service_frame_get_data_size(service->output_frame);
    size_t sent =
        intercom_tx(service->intercom_ch, ble_service_frame_get_data_ptr(service->output_frame),
                    size, kSendTimeoutMs);
    // A partial send is a failure too, as the receiver would lack the end of the frame.
    bool ok = sent == size;
    if (ok) {
        service->sequence_num++;
    } else {
        ble_service_set_error(service, "Unable to send data via intercom");
    }
    ble_service_frame_unlock(service->output_frame);
    return ok;
}

// Returns true only when a frame went out completely.
bool ble_service_send_data(BleServiceObject* service, uint8_t command, uint8_t frame_type,
                           bool modified_only) {
    qoro_assert(service);
    uint32_t count = 0;
    ble_service_count_characteristics_and_size(service, modified_only, &count);
    // A Run that finds nothing modified ends here without a frame.
    if (count == 0) {
        return false;
    }
    size_t size = 0;
    uint8_t* pack = ble_service_create_intercom_service_data_pack(service, modified_only, &size);
    bool sent =
        ble_service_prepare_send_intercom_frame(service, frame_type, command, true, size, pack);
    free(pack);
    return sent;
}

namespace {

struct ParseContext {
    BleServiceObject* service;
};

// Uses the record's index without a bounds test, so the pack has to have passed `pack_is_valid`.
bool decode_record(const BleCharacteristicDataHeader* record, const uint8_t* data, void* context) {
    auto* parse = static_cast<ParseContext*>(context);
    return ble_characteristic_decode(parse->service->chars[record->index], record, data);
}

// The structural check, and no characteristic named twice: each record must
// be acknowledged on its own, so a repeat could not be.
bool pack_is_valid(const BleServiceObject* service, const uint8_t* pack, size_t size) {
    // Comes first because the walk below uses the records' own sizes and indexes.
    if (!ble_intercom_service_data_check(pack, size, service->config->char_count)) {
        return false;
    }
    struct Seen {
        bool index[kMaxChars];
    } seen = {};
    return ble_intercom_service_data_for_each(
        pack,
        [](const BleCharacteristicDataHeader* record, const uint8_t*, void* context) {
            auto* marks = static_cast<Seen*>(context);
            // For records with indexes 0, 2 and 0 the third finds its mark already set, and the
            // pack is refused.
            if (marks->index[record->index]) {
                return false;
            }
            marks->index[record->index] = true;
            return true;
        },
        &seen);
}

// The Init Response encodes every characteristic: one left Idle or waiting
// after this pack could not be, so such an Init is refused up front.
bool init_leaves_all_encodable(const BleServiceObject* service, const uint8_t* pack) {
    struct Requests {
        const BleServiceObject* service;
        bool covered[kMaxChars];
    } requests = {service, {}};
    // The result of this walk is not needed: its callback does not stop, and the pack was checked
    // before.
    ble_intercom_service_data_for_each(
        pack,
        [](const BleCharacteristicDataHeader* record, const uint8_t*, void* context) {
            auto* marks = static_cast<Requests*>(context);
            const BleCharacteristicObject* characteristic = marks->service->chars[record->index];
            uint8_t capacity = ble_characteristic_get_capacity(characteristic);
            // Capacity 0 means no limit of its own; with capacity 4 a record of 4 bytes fits and
            // one of 5 does not. An oversized record does not count as cover.
            bool fits = capacity == 0 || record->data_size <= capacity;
            if (record->frame_type == BleIntercomFrameTypeRequest && fits) {
                marks->covered[record->index] = true;
            }
            return true;
        },
        &requests);
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        // If characteristic 0 is encodable and 1 is not, the pack must bring a fitting Request for
        // 1; a value for 0 is optional.
        if (!ble_characteristic_is_encodable(service->chars[i]) && !requests.covered[i]) {
            return false;
        }
    }
    return true;
}

void install_standard_callbacks(BleServiceObject* service) {
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        // Each characteristic is its own callback context, so the shared functions at the end of
        // the file know which one they serve.
        ble_characteristic_register_tx_done_callback(characteristic, ble_char_tx_done_cb,
                                                     characteristic);
        ble_characteristic_register_update_callback(
            characteristic, ble_characteristic_update_callback, characteristic);
    }
}

// The checks come before the first change, so a refused pack leaves the values untouched. Missing
// or malformed data records an error and clears `ready`; the refusals that only log leave it as it
// was.
bool handle_init(BleServiceObject* service, size_t data_size, const uint8_t* data) {
    // Registration further down goes through the worker, so this is settled before the data is
    // looked at.
    if (!ble_worker_exists()) {
        QORO_LOG_W(TAG_SERVICE, "%s - init before the system init, refused", service_name(service));
        return false;
    }
    if (data_size == 0) {
        ble_service_set_error(service, "Empty init data");
        return false;
    }
    if (!pack_is_valid(service, data, data_size)) {
        ble_service_set_error(service, "Failed to parse service data");
        return false;
    }
    if (!init_leaves_all_encodable(service, data)) {
        QORO_LOG_W(TAG_SERVICE, "%s - init would leave a value unanswerable, refused",
                   service_name(service));
        return false;
    }
    // The service's own hook is optional and runs before the values are decoded.
    if (service->config->init && !service->config->init(service)) {
        QORO_LOG_W(TAG_SERVICE, "%s - init failed", service_name(service));
        return false;
    }
    if (!ble_service_parse_intercom_service_data(service, data)) {
        ble_service_set_error(service, "Failed to parse service data");
        return false;
    }
    install_standard_callbacks(service);
    // The processor keeps what was registered for the whole run.
    if (service->service_handler == nullptr && !ble_worker_register_service(service)) {
        ble_service_set_error(service, "Failed to register service");
        return false;
    }
    // Set before the response goes out: a failed send clears it again through
    // `ble_service_set_error`, which a later assignment would overwrite.
    service->ready = true;
    return ble_service_send_data(service, BleServiceCommandInit, BleIntercomFrameTypeResponse,
                                 false);
}

// Unlike Init, a bad pack here only logs, so a ready service stays ready. The response carries
// just the characteristics that count as modified after decoding.
bool handle_update(BleServiceObject* service, size_t data_size, const uint8_t* data) {
    if (!pack_is_valid(service, data, data_size) ||
        !ble_service_parse_intercom_service_data(service, data)) {
        QORO_LOG_W(TAG_SERVICE, "%s - update decode error", service_name(service));
        return false;
    }
    return ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse,
                                 true);
}

}  // namespace

// Decodes record by record, so a failure midway leaves the earlier records applied. `pack` has to
// be validated first, as no size is passed here.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* pack) {
    qoro_assert(service);
    qoro_assert(pack);
    ParseContext context = {service};
    return ble_intercom_service_data_for_each(pack, decode_record, &context);
}

// Runs with the service lock held by its callers here. True means that a response was sent; Run
// gives false even after its Update request went out.
bool ble_service_target_execute(BleServiceObject* service, uint8_t frame_type, uint8_t command,
                                size_t data_size, const uint8_t* data) {
    qoro_assert(service);
    (void)frame_type;
    switch (command) {
        case BleServiceCommandInit:
            return handle_init(service, data_size, data);
        // No work of its own: `ble_service_deinit` does the reset around this call.
        case BleServiceCommandDeinit:
            return false;
        case BleServiceCommandRun:
            ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest,
                                  true);
            return false;
        case BleServiceCommandUpdate:
            return handle_update(service, data_size, data);
        default:
            QORO_LOG_W(TAG_SERVICE, "%s - unknown command %u, refused", service_name(service),
                       command);
            return false;
    }
}

// Sets the ATT error and the result together, so that a refusal reaches the caller with its
// reason.
static BleServiceWriteResult refuse(uint8_t* att_error, uint8_t error) {
    *att_error = error;
    return BleServiceWriteRefused;
}

// Stores a peer's value and queues the Run that passes it on. Permission and length are checked
// before the value is touched.
static BleServiceWriteResult write_value(BleServiceObject* service,
                                         BleCharacteristicObject* characteristic,
                                         const uint8_t* data, size_t data_size,
                                         uint8_t* att_error) {
    const BleCharacteristicConfig* config = ble_characteristic_get_config(characteristic);
    if ((config->char_properties & BLE_CHAR_PROP_WRITE) == 0) {
        return refuse(att_error, BLE_ATT_ERROR_WRITE_NOT_PERMITTED);
    }
    uint8_t capacity = ble_characteristic_get_capacity(characteristic);
    // Both limits apply: without a capacity of its own a characteristic still takes no more than
    // the general maximum.
    if (data_size > BLE_CHARACTERISTIC_MAX_DATA_SIZE || (capacity != 0 && data_size > capacity)) {
        return refuse(att_error, BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH);
    }
    // Kept so that a write the service cannot carry on leaves the value as it was.
    BleCharacteristicState state_before = ble_characteristic_get_state(characteristic);
    uint8_t size_before = ble_characteristic_get_data_size(characteristic);
    uint8_t value_before[BLE_CHARACTERISTIC_MAX_DATA_SIZE];
    // A value may be empty, and then the size 0 alone describes it for the undo.
    if (size_before != 0) {
        memcpy(value_before, ble_characteristic_get_data(characteristic), size_before);
    }
    if (!ble_characteristic_set_data(characteristic, data, data_size)) {
        return refuse(att_error, BLE_ATT_ERROR_UNLIKELY);
    }
    if (!ble_service_enqueue_run(service)) {
        // Without a queued Run this write would not be passed on for acknowledgement. The lock is
        // still held, so others who take it do not see the short-lived new value.
        ble_characteristic_undo_local(characteristic, state_before, value_before, size_before);
        return refuse(att_error, BLE_ATT_ERROR_UNLIKELY);
    }
    // Stored and queued, but not yet acknowledged by the other side, so the peer's answer has to
    // wait.
    return BleServiceWritePending;
}

// Handles a peer's write to a value or to its subscription setting, the CCCD, told apart by
// `handle`. `att_error` is written only on a refusal.
BleServiceWriteResult ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service,
                                                                    uint16_t index, uint16_t handle,
                                                                    const uint8_t* data,
                                                                    size_t data_size,
                                                                    uint8_t* att_error) {
    qoro_assert(service);
    qoro_assert(att_error);
    qoro_assert(index < service->config->char_count);
    // A service's own attribute handle comes before those of its characteristics, so an equal or
    // lower one cannot be meant here.
    qoro_assert(handle > service->handle);
    // Applies to both kinds of write; the CCCD branch reads `data[0]` and so needs at least one
    // byte.
    if (data == nullptr || data_size == 0) {
        return refuse(att_error, BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH);
    }
    if (!ble_service_lock(service)) {
        return refuse(att_error, BLE_ATT_ERROR_UNLIKELY);
    }
    BleCharacteristicObject* characteristic = service->chars[index];
    BleServiceWriteResult result;
    if (ble_characteristic_is_cccd_handle(characteristic, handle)) {
        // The CCCD is 16 bits, low byte first, with notify and indicate in bits 0 and 1, so the
        // first byte is enough. It is settled locally, hence Stored and not Pending.
        ble_characteristic_set_cccd_value(characteristic, data[0]);
        result = BleServiceWriteStored;
    } else {
        result = write_value(service, characteristic, data, data_size, att_error);
    }
    ble_service_unlock(service);
    return result;
}

void ble_characteristic_update_callback(uint8_t size, const uint8_t* data, void* context) {
    auto* characteristic = static_cast<BleCharacteristicObject*>(context);
    qoro_assert(characteristic);
    // A peer that subscribed to neither gets nothing pushed.
    uint8_t cccd = ble_characteristic_get_cccd_value(characteristic);
    // Bit 0 is notify and bit 1 indicate: a CCCD of 2 passes as an indication, 0 ends here.
    if ((cccd & 0x03u) == 0) {
        return;
    }
    ble_worker_send(ble_characteristic_get_handle(characteristic), size, data, cccd);
}

// Tells the worker that the transfer of this value is done, naming it by handle. The CCCD goes
// along as it stands now, not as it was when the value was written.
void ble_char_tx_done_cb(void* context) {
    auto* characteristic = static_cast<BleCharacteristicObject*>(context);
    qoro_assert(characteristic);
    ble_worker_receive_confirm(ble_characteristic_get_handle(characteristic),
                               ble_characteristic_get_cccd_value(characteristic));
}
