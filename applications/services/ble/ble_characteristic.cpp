/*
 * Keeps one characteristic's value and runs its exchanges with the other side, one at a time. A
 * local write is stored by set_data, sent as a Request by encode, and ended by a decoded Response.
 * A remote Request arrives through decode, which stores the value and calls the update callback,
 * and the next encode answers it. The state tells encode and decode which step is due, while a
 * one-token semaphore protects the value between the steps, taken in one call and given back in a
 * later one. Both callbacks run inside the decode call.
 */
#include "ble_characteristic.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_semaphore.h"

#define TAG "BleChar"

namespace {
// How long a write waits for an exchange in progress to give the value back before it is refused.
constexpr QoroWait kLockWaitMs = 250;
}

struct BleCharacteristicObject {
    // A semaphore, as the call that ends an exchange differs from the one that began it and may
    // come from another thread.
    QoroSemaphore* lock;
    BleCharacteristicState state;
    // Advances when a Response is encoded or an awaited one is decoded, not when a Request is
    // sent, so a Request and its Response carry the same number while both sides are in step.
    uint32_t sequence_num;
    // Capacity of the data buffer. Once the buffer exists it is not resized, and data_size moves
    // below or up to this value.
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;
    // Zero stands for no CCCD handle assigned.
    uint16_t cccd_handle;
    uint16_t handle;
    uint8_t* data;
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    // Borrowed, not copied: the configuration must outlive the object, since its name and index
    // are read during each exchange.
    const BleCharacteristicConfig* config;
    BleServiceObject* service;
};

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicConfig* config,
                                                  BleServiceObject* service) {
    qoro_assert(config);
    auto* characteristic =
        static_cast<BleCharacteristicObject*>(malloc(sizeof(BleCharacteristicObject)));
    // One token, free at the start, so the first write gets it at once.
    characteristic->lock = qoro_semaphore_alloc(1, 1);
    characteristic->state = BleCharacteristicStateInit;
    characteristic->config = config;
    characteristic->service = service;
    // A configured size settles the capacity here: with 4, later values may have 1 to 4 bytes and
    // a fifth byte is refused.
    if (config->initial_data_size != 0) {
        characteristic->data = static_cast<uint8_t*>(malloc(config->initial_data_size));
        characteristic->max_data_size = config->initial_data_size;
        characteristic->data_size = config->initial_data_size;
    }
    return characteristic;
}

static void release_hold(BleCharacteristicObject* characteristic) {
    qoro_semaphore_release(characteristic->lock);
}

void ble_characteristic_reset(BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    if (characteristic->state == BleCharacteristicStateModifiedRemote ||
        characteristic->state == BleCharacteristicStateWaitResponse) {
        release_hold(characteristic);
    }
    characteristic->sequence_num = 0;
}

// Hands out the live buffer, not a copy, and takes no hold, so a later write changes what the
// pointer shows.
const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->data;
}

uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->data_size;
}

uint8_t ble_characteristic_get_capacity(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->max_data_size;
}

BleCharacteristicState ble_characteristic_get_state(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->state;
}

uint32_t ble_characteristic_get_sequence_num(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->sequence_num;
}

// On success the hold on the value stays taken until the exchange ends.
static bool set_data_common(BleCharacteristicObject* characteristic, const uint8_t* data,
                            size_t data_size) {
    qoro_assert(data);
    qoro_assert(data_size != 0);
    // The token is still out while an earlier exchange is open, so a write in that time waits up
    // to 250 ms and then fails with the old value untouched.
    if (qoro_semaphore_acquire(characteristic->lock, kLockWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG, "%s - Lock failed!", characteristic->config->name);
        return false;
    }
    // The first value sets the capacity for good. If it has 5 bytes, a later one of 3 fits and
    // sets data_size to 3, while one of 6 is refused.
    if (characteristic->data == nullptr && data_size <= BLE_CHARACTERISTIC_MAX_DATA_SIZE) {
        characteristic->data = static_cast<uint8_t*>(malloc(data_size));
        characteristic->max_data_size = static_cast<uint8_t>(data_size);
    }
    if (characteristic->data == nullptr || data_size > characteristic->max_data_size) {
        QORO_LOG_W(TAG, "%s - Unable to set data, wrong size!", characteristic->config->name);
        // No exchange begins on this path, so the token must go back here or later writes would
        // time out.
        release_hold(characteristic);
        return false;
    }
    memcpy(characteristic->data, data, data_size);
    characteristic->data_size = static_cast<uint8_t>(data_size);
    return true;
}

bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, const uint8_t* data,
                                 size_t data_size) {
    qoro_assert(characteristic);
    if (!set_data_common(characteristic, data, data_size)) {
        QORO_LOG_W(TAG, "%s - local set data failed!", characteristic->config->name);
        return false;
    }
    // Set only after the copy, with the hold taken; from here encode will send the value as a
    // Request.
    characteristic->state = BleCharacteristicStateModifiedLocal;
    return true;
}

bool ble_characteristic_set_data_from_remote(BleCharacteristicObject* characteristic,
                                             const uint8_t* data, size_t data_size) {
    qoro_assert(characteristic);
    if (!set_data_common(characteristic, data, data_size)) {
        return false;
    }
    // The hold stays taken after this returns, until encode has written the Response.
    characteristic->state = BleCharacteristicStateModifiedRemote;
    return true;
}

// The caller must have saved the state, value and size before the write, as nothing here keeps
// them. It works only before encode has sent the Request, because after that the state is
// WaitResponse and the check stops it. With size 0 the data pointer is not read.
void ble_characteristic_undo_local(BleCharacteristicObject* characteristic,
                                   BleCharacteristicState state, const uint8_t* data,
                                   uint8_t data_size) {
    qoro_assert(characteristic);
    qoro_assert(characteristic->state == BleCharacteristicStateModifiedLocal);
    if (data_size != 0) {
        memcpy(characteristic->data, data, data_size);
    }
    characteristic->data_size = data_size;
    characteristic->state = state;
    // Released last, so that a waiting writer cannot get in while the earlier value is being put
    // back.
    release_hold(characteristic);
}

bool ble_characteristic_is_modified(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->state == BleCharacteristicStateModifiedLocal ||
           characteristic->state == BleCharacteristicStateModifiedRemote;
}

// Unlike ble_characteristic_is_modified, this includes Init, for which encode writes a Response
// without data.
bool ble_characteristic_is_encodable(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->state != BleCharacteristicStateIdle &&
           characteristic->state != BleCharacteristicStateWaitResponse;
}

const BleCharacteristicConfig* ble_characteristic_get_config(
    const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->config;
}

void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
    qoro_assert(characteristic);
    // A handle can be assigned once; zero means not assigned yet.
    qoro_check(characteristic->handle == 0);
    characteristic->handle = handle;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
    qoro_assert(characteristic);
    qoro_check(characteristic->cccd_handle == 0);
    characteristic->cccd_handle = handle;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* characteristic,
                                       uint16_t handle) {
    qoro_assert(characteristic);
    // The test against zero keeps a characteristic without a CCCD from matching a lookup for
    // handle 0.
    return characteristic->cccd_handle != 0 && characteristic->cccd_handle == handle;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value) {
    qoro_assert(characteristic);
    characteristic->cccd_value = value;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* characteristic) {
    qoro_assert(characteristic);
    return characteristic->cccd_value;
}

// Copies the header bytewise because records follow one another in the buffer and may start at any
// address. A Response passes no data and size 0, so its record is the header alone.
static size_t write_record(uint8_t* out, const BleCharacteristicDataHeader& header,
                           const uint8_t* data) {
    memcpy(out, &header, sizeof(header));
    if (data != nullptr && header.data_size != 0) {
        memcpy(out + sizeof(header), data, header.data_size);
    }
    return sizeof(header) + header.data_size;
}

size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* out) {
    qoro_assert(characteristic);
    qoro_assert(out);
    BleCharacteristicDataHeader header = {};
    header.index = characteristic->config->intercom_index;
    // Read before any increment below: with the counter at 4, a Response carries 4 and the counter
    // then moves to 5.
    header.seq_num = characteristic->sequence_num;
    switch (characteristic->state) {
        case BleCharacteristicStateModifiedLocal:
            header.data_size = characteristic->data_size;
            header.frame_type = BleIntercomFrameTypeRequest;
            // The hold is kept, so the value cannot change between the Request and its Response.
            characteristic->state = BleCharacteristicStateWaitResponse;
            return write_record(out, header, characteristic->data);
        case BleCharacteristicStateModifiedRemote:
        case BleCharacteristicStateInit: {
            header.frame_type = BleIntercomFrameTypeResponse;
            // Init took no hold, so just the remote case may give one back; releasing in both
            // would hand back a token that was not taken. The state has to be looked at before it
            // becomes Idle.
            bool held = characteristic->state == BleCharacteristicStateModifiedRemote;
            characteristic->state = BleCharacteristicStateIdle;
            characteristic->sequence_num++;
            if (held) {
                release_hold(characteristic);
            }
            return write_record(out, header, nullptr);
        }
        default:
            return 0;
    }
}

// The other side owns the values: its Request ends an exchange of ours that
// crossed it, and the peer whose write started that exchange gets its answer.
static void drop_local_exchange(BleCharacteristicObject* characteristic) {
    QORO_LOG_I(TAG, "%s - remote value wins", characteristic->config->name);
    characteristic->state = BleCharacteristicStateIdle;
    release_hold(characteristic);
    if (characteristic->tx_done_cb) {
        characteristic->tx_done_cb(characteristic->tx_done_ctx);
    }
}

// Settles any local exchange first, then stores the value and reports it. False means the record
// did not suit the state; a value that could not be stored is logged and still returns true.
static bool decode_request(BleCharacteristicObject* characteristic,
                           const BleCharacteristicDataHeader* record, const uint8_t* data) {
    const char* name = characteristic->config->name;
    switch (characteristic->state) {
        case BleCharacteristicStateInit:
        case BleCharacteristicStateIdle:
            break;
        case BleCharacteristicStateModifiedLocal:
        case BleCharacteristicStateWaitResponse:
            drop_local_exchange(characteristic);
            break;
        // Reached in ModifiedRemote, when an earlier Request has not been answered by encode yet;
        // its value stays in place.
        default:
            QORO_LOG_W(TAG, "%s - DECODE_ERROR!", name);
            return false;
    }
    // A mismatch is logged but does not stop the value. With our counter at 5 and a record
    // numbered 7, the value is stored and the Response still carries 5.
    if (record->seq_num != characteristic->sequence_num) {
        QORO_LOG_W(TAG, "%s - sequence mismatch %ld != %ld", name, (long)record->seq_num,
                   (long)characteristic->sequence_num);
    }
    if (!ble_characteristic_set_data_from_remote(characteristic, data, record->data_size)) {
        QORO_LOG_W(TAG, "%s - remote set data failed!", name);
        return true;
    }
    // Runs with the hold taken, so the buffer is stable during the callback; writing the same
    // characteristic from inside it would time out.
    if (characteristic->update_cb) {
        characteristic->update_cb(characteristic->data_size, characteristic->data,
                                  characteristic->update_ctx);
    }
    return true;
}

static bool decode_response(BleCharacteristicObject* characteristic) {
    // Also catches a late Response to an exchange that a remote Request has already ended, so
    // tx_done_cb is not called twice for it.
    if (characteristic->state != BleCharacteristicStateWaitResponse) {
        QORO_LOG_W(TAG, "%s - response without request, skipped", characteristic->config->name);
        return true;
    }
    characteristic->state = BleCharacteristicStateIdle;
    characteristic->sequence_num++;
    // The callback comes before the release, so it still sees the acknowledged value and must not
    // write this characteristic itself.
    if (characteristic->tx_done_cb) {
        characteristic->tx_done_cb(characteristic->tx_done_ctx);
    }
    release_hold(characteristic);
    return true;
}

bool ble_characteristic_decode(BleCharacteristicObject* characteristic,
                               const BleCharacteristicDataHeader* record, const uint8_t* data) {
    qoro_assert(characteristic);
    qoro_assert(record);
    if (record->frame_type == BleIntercomFrameTypeRequest) {
        return decode_request(characteristic, record, data);
    }
    if (record->frame_type == BleIntercomFrameTypeResponse) {
        return decode_response(characteristic);
    }
    QORO_LOG_W(TAG, "%s - DECODE_ERROR!", characteristic->config->name);
    return false;
}

void ble_characteristic_register_update_callback(BleCharacteristicObject* characteristic,
                                                 BleDataUpdatedCallback callback, void* context) {
    qoro_assert(characteristic);
    if (callback == nullptr) {
        characteristic->update_cb = nullptr;
        characteristic->update_ctx = nullptr;
    } else if (characteristic->update_cb == nullptr) {
        characteristic->update_cb = callback;
        characteristic->update_ctx = context;
    }
}

void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* characteristic,
                                                  BleDataTransmitDoneCallback callback,
                                                  void* context) {
    qoro_assert(characteristic);
    characteristic->tx_done_cb = callback;
    characteristic->tx_done_ctx = callback ? context : nullptr;
}
