/*
 * Runs the life of one BLE link through a state field: idle, advertising, connected, then back to
 * advertising after a disconnection. Stopping and forgetting a bond while connected take two
 * steps: the first call requests the disconnection and records the intent in the state, closing
 * the connection leaves that state alone, and a second call finishes the work. GATT reads and
 * writes find their characteristic through the registry by handle, while outgoing data is cut into
 * chunks that fit the MTU. The connection, receiver and peer pointers are replaced together under
 * link_lock, since senders on another thread read them.
 */
#include "ble_device.h"

#include <stdlib.h>
#include <string.h>

#include "ble_connection_update.h"
#include "ble_service.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "BleDevice"

namespace {
constexpr uint8_t kIoCapabilityNoInputNoOutput = 3;
constexpr uint8_t kMitmRequired = 1;
constexpr uint8_t kLtkReplyNegative = 0;
constexpr uint8_t kReadTypeBlob = 1;
constexpr uint8_t kAttOpcodeReadRequest = 0x0A;
constexpr uint8_t kAttOpcodeReadBlobRequest = 0x0C;
constexpr uint8_t kAttErrorInvalidHandle = 0x01;
constexpr uint8_t kAttErrorInvalidOffset = 0x07;
constexpr uint8_t kAttErrorUnlikely = 0x0E;

// Goes through uint32_t so that a negative status prints as eight hex digits even where long has
// 64 bits: -1 gives ffffffff, not sixteen f's.
unsigned long status_bits(int32_t status) {
    return (unsigned long)(uint32_t)status;
}

bool valid_address_type(BleDeviceAddressType type) {
    return type == BleDeviceAddressTypeOrigin || type == BleDeviceAddressTypeResolvable;
}

// Callers check device->peer first, or rely on the Connected state, since a null peer trips the
// assertion in the getter. The result points into the peer, so it is valid only as long as the
// connection is.
const uint8_t* peer_address(const BleDevice* device) {
    return ble_device_base_get_address(device->peer, BleDeviceAddressTypeOrigin);
}

// Holds link_lock for a scope, so early returns release it too. Copying is deleted because a
// second guard on the same mutex would release it twice.
class LinkGuard {
public:
    explicit LinkGuard(BleDevice* device) : lock_(device->link_lock) {
        qoro_check(qoro_mutex_acquire(lock_, QoroWaitForever) == QoroStatusOk);
    }
    ~LinkGuard() { qoro_mutex_release(lock_); }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

private:
    QoroMutex* lock_;
};

// In other states there is no running set to restart, and starting one here would overwrite a
// state such as Connected or Stopping.
void restart_advertising(BleDevice* device) {
    if (device->state != BleDeviceStateAdvertising) {
        return;
    }
    ble_device_stop_advertise(device);
    ble_device_start_advertise(device);
}

void restart_requested(QoroEventLoopObject*, void* context) {
    auto* device = static_cast<BleDevice*>(context);
    // Takes every pending token before restarting, so several name changes cost one restart. A
    // name set after this loop gives a new token and so brings another callback.
    while (qoro_semaphore_acquire(device->restart_sem, 0) == QoroStatusOk) {
    }
    restart_advertising(device);
}

// A bond whose keys have not arrived yet still names its peer: the
// encryption record's address stands in for the missing identity, so the
// accept list never holds a zero address.
const rsi_bt_event_le_security_keys_t* advertising_identity(
    const BleSecurityData* security, rsi_bt_event_le_security_keys_t* stand_in) {
    const rsi_bt_event_le_security_keys_t* keys = ble_security_get_rpa_data(security);
    if (ble_security_key_is_present(keys->Identity_addr, sizeof(keys->Identity_addr))) {
        return keys;
    }
    const rsi_bt_event_encryption_enabled_t* pairing = ble_security_get_pairing_data(security);
    memset(stand_in, 0, sizeof(*stand_in));
    memcpy(stand_in->Identity_addr, pairing->dev_addr, sizeof(stand_in->Identity_addr));
    stand_in->Identity_addr_type = pairing->dev_addr_type;
    return stand_in;
}

// Needs device->base to exist. Either failure sets the Error state, which makes ble_device_start
// refuse until ble_device_stop has put the state back to Idle.
void read_local_address(BleDevice* device) {
    uint8_t address[BLE_DEVICE_ADDRESS_SIZE] = {};
    int32_t status = rsi_bt_get_local_device_address(address);
    if (status == 0) {
        ble_device_base_set_address(device->base, BleDeviceAddressTypeOrigin, address);
    } else {
        QORO_LOG_W(TAG, "Get local device address failed = 0x%08lx", status_bits(status));
        device->state = BleDeviceStateError;
    }
    status = rsi_ble_set_random_address_with_value(address);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to set address: %08lX", status_bits(status));
        device->state = BleDeviceStateError;
    }
}

bool gatt_read_response(uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint16_t offset,
                        uint16_t length, const uint8_t* p_data) {
    int32_t status = rsi_ble_gatt_read_response(dev_addr, read_type, handle, offset, length, p_data);
    if (status != 0) {
        QORO_LOG_W(TAG, "Read response failed status: %08lX", status_bits(status));
        return false;
    }
    return true;
}

// Returns false even when the error response went out, so that a read handler can return this call
// directly: true is kept for a read answered with a value. An ATT error response names the request
// it refuses, hence the opcode chosen from the read type.
bool read_error(const uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint8_t error) {
    uint8_t opcode = read_type == kReadTypeBlob ? kAttOpcodeReadBlobRequest : kAttOpcodeReadRequest;
    int32_t status = rsi_ble_att_error_response(dev_addr, handle, opcode, error);
    if (status != 0) {
        QORO_LOG_W(TAG, "Read error response failed status: %08lX", status_bits(status));
    }
    return false;
}

bool send_encryption_resp(const uint8_t* addr, uint8_t response_type, const uint8_t* localltk) {
    int32_t status = rsi_ble_ltk_req_reply(addr, response_type, localltk);
    if (status != 0) {
        QORO_LOG_W(TAG, "Encryption response failed: %08lX", status_bits(status));
        return false;
    }
    return true;
}

}  // namespace

// Device base -------------------------------------------------------------

BleDeviceBase* ble_device_base_alloc(BleDeviceRole role) {
    // Only a concrete role is accepted; the Unknown and Count values stop here. The record starts
    // zeroed, so its addresses and features read as zero until they are set.
    qoro_assert(role == BleDeviceRoleRemote || role == BleDeviceRoleCentral);
    auto* base = static_cast<BleDeviceBase*>(calloc(1, sizeof(BleDeviceBase)));
    base->role = role;
    return base;
}

void ble_device_base_free(BleDeviceBase* base) {
    qoro_assert(base);
    free(base);
}

const uint8_t* ble_device_base_get_address(const BleDeviceBase* base, BleDeviceAddressType type) {
    qoro_assert(base);
    qoro_assert(valid_address_type(type));
    return type == BleDeviceAddressTypeOrigin ? base->dev_addr : base->resolvable_addr;
}

// Reads exactly BLE_DEVICE_ADDRESS_SIZE bytes from addr, in the stored order with the least
// significant byte first. The other address slot is left untouched.
void ble_device_base_set_address(BleDeviceBase* base, BleDeviceAddressType type,
                                 const uint8_t* addr) {
    qoro_assert(base);
    qoro_assert(addr);
    qoro_assert(valid_address_type(type));
    uint8_t* target = type == BleDeviceAddressTypeOrigin ? base->dev_addr : base->resolvable_addr;
    memcpy(target, addr, BLE_DEVICE_ADDRESS_SIZE);
}

void ble_device_base_format_address(const BleDeviceBase* base, BleDeviceAddressType type,
                                    QoroString* output) {
    qoro_assert(output);
    const uint8_t* address = ble_device_base_get_address(base, type);
    // Walks from the last byte down to index 1 and leaves index 0 for the line after the loop, so
    // no colon trails the text.
    for (int i = BLE_DEVICE_ADDRESS_SIZE - 1; i > 0; --i) {
        qoro_string_cat_printf(output, "%02X:", address[i]);
    }
    qoro_string_cat_printf(output, "%02X", address[0]);
}

void ble_device_base_set_features(BleDeviceBase* base, const uint8_t* features) {
    qoro_assert(base);
    qoro_assert(features);
    memcpy(base->features, features, BLE_DEVICE_FEATURES_SIZE);
}

// The enum value is a bit position in the feature bytes: BleDeviceFeaturesLEExtendedAdvertising is
// 12, so it is bit 4 of byte 1. The assertion limits positions to 0 to 63, the extent of the
// 8-byte array.
bool ble_device_base_is_feature_supported(const BleDeviceBase* base, BleDeviceFeatures feature) {
    qoro_assert(base);
    qoro_assert(feature / 8 < BLE_DEVICE_FEATURES_SIZE);
    return (base->features[feature / 8] >> (feature % 8)) & 1u;
}

// Creation ----------------------------------------------------------------

BleDevice* ble_device_alloc(BleTransmitter* transmitter) {
    qoro_assert(transmitter);
    auto* device = static_cast<BleDevice*>(calloc(1, sizeof(BleDevice)));
    // Must come before read_local_address, which may replace it with Error.
    device->state = BleDeviceStateIdle;
    device->transmitter = transmitter;
    device->base = ble_device_base_alloc(BleDeviceRoleRemote);
    device->registry = ble_service_registry_alloc();
    device->link_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    device->restart_sem = qoro_semaphore_alloc(1, 0);
    // Sets the payload limit as well; the zero left by calloc would let ble_device_send_data make
    // no progress.
    ble_device_set_mtu(device, BLE_DEVICE_INITIAL_MTU);
    device->security_data = ble_security_alloc();
    // Having no stored bond is a normal start: the device goes on and advertises as unpaired.
    if (!ble_security_init(device->security_data)) {
        QORO_LOG_W(TAG, "Device not paired");
    }
    read_local_address(device);
    device->advertise = ble_advertise_alloc();
    return device;
}

void ble_device_subscribe(BleDevice* device, QoroEventLoop* event_loop) {
    qoro_assert(device);
    qoro_assert(event_loop);
    qoro_event_loop_subscribe_semaphore(event_loop, device->restart_sem, QoroEventLoopEventIn,
                                        restart_requested, device);
    // Set after the subscription, because a non-null event_loop tells ble_device_set_name that
    // someone is waiting on the semaphore.
    device->event_loop = event_loop;
}

void ble_device_unsubscribe(BleDevice* device, QoroEventLoop* event_loop) {
    qoro_assert(device);
    qoro_assert(event_loop);
    // Cleared first, so that a later name change restarts advertising directly instead of
    // signalling a loop that no longer listens.
    device->event_loop = nullptr;
    qoro_event_loop_unsubscribe(event_loop, device->restart_sem);
    // A connection that outlives the loop (its disconnection refused) must not
    // leave the upgrade's timer on it.
    if (device->connection) {
        ble_connection_release_timer(device->connection);
    }
}

// Advertising -------------------------------------------------------------

bool ble_device_start_advertise(BleDevice* device) {
    qoro_assert(device);
    bool paired = ble_device_is_paired(device);
    rsi_bt_event_le_security_keys_t stand_in;
    const rsi_bt_event_le_security_keys_t* key =
        paired ? advertising_identity(device->security_data, &stand_in)
               : ble_security_get_rpa_data(device->security_data);
    bool started = ble_advertise_start(device->advertise, paired, key);
    device->state = started ? BleDeviceStateAdvertising : BleDeviceStateError;
    return started;
}

// Leaves device->state as it is, so callers that want to leave Advertising set the next state
// themselves. Outside Advertising nothing is sent to the processor: Connected counts as success,
// and the remaining states return false.
bool ble_device_stop_advertise(BleDevice* device) {
    qoro_assert(device);
    switch (device->state) {
        case BleDeviceStateAdvertising:
            return ble_advertise_stop(device->advertise);
        case BleDeviceStateConnected:
            QORO_LOG_W(TAG, "Skip stop advertising, device is connected");
            return true;
        default:
            return false;
    }
}

bool ble_device_start(BleDevice* device) {
    qoro_assert(device);
    if (device->state == BleDeviceStateIdle) {
        ble_device_start_advertise(device);
    } else {
        QORO_LOG_W(TAG, "BLE not in Idle state, skip start");
    }
    // Tests the state and not the call above, so starting a device that already advertises logs a
    // warning but still returns true.
    return device->state == BleDeviceStateAdvertising;
}

// Returns true only once the device is Idle. While connected, it requests the disconnection and
// returns false; ble_device_connection_close then keeps Stopping, and a further call lands in the
// lower part and finishes. A refused disconnection leaves Error instead of Stopping.
bool ble_device_stop(BleDevice* device) {
    qoro_assert(device);
    if (device->state == BleDeviceStateConnected) {
        // The call runs while the state is still Connected. With Stopping set beforehand,
        // ble_device_disconnect would return true without sending a request.
        device->state =
            ble_device_disconnect(device) ? BleDeviceStateStopping : BleDeviceStateError;
        return false;
    }
    ble_device_stop_advertise(device);
    device->state = BleDeviceStateIdle;
    return true;
}

BleDeviceState ble_device_get_state(BleDevice* device) {
    qoro_assert(device);
    return device->state;
}

bool ble_device_register_service(BleDevice* device, BleServiceObject* service) {
    qoro_assert(device);
    qoro_assert(service);
    return ble_service_registry_add_service_entry(device->registry, service);
}

void ble_device_set_name(BleDevice* device, const char* name) {
    qoro_assert(device);
    qoro_assert(name);
    // Stored before the semaphore is given, so the restart on the loop already finds the new name.
    ble_advertise_set_name(device->advertise, name);
    if (device->event_loop) {
        // The worker's loop restarts a running advertising set; a start
        // already under way there picks the new name up the same way.
        qoro_semaphore_release(device->restart_sem);
        return;
    }
    restart_advertising(device);
}

// Three bytes of each notification go to the ATT opcode and the handle, so an MTU of 240 leaves
// 237 for data. A value of 10 is raised to 23 and leaves 20. The lower bound also keeps the
// subtraction from wrapping and the payload limit above zero, which the send loop depends on.
void ble_device_set_mtu(BleDevice* device, uint16_t mtu) {
    qoro_assert(device);
    if (mtu < BLE_DEVICE_MIN_MTU) {
        mtu = BLE_DEVICE_MIN_MTU;
    }
    device->mtu_size = mtu;
    device->max_payload_size = static_cast<uint16_t>(mtu - 3);
    QORO_LOG_I(TAG, "MTU size: %u, max payload size: %u", (unsigned)device->mtu_size,
               (unsigned)device->max_payload_size);
}

bool ble_device_is_paired(BleDevice* device) {
    qoro_assert(device);
    return ble_security_pairing_present(device->security_data);
}

BleSecurityData* ble_device_get_security_data(BleDevice* device) {
    qoro_assert(device);
    return device->security_data;
}

// Null while no connection is open; the pointer must not be kept past ble_device_connection_close,
// which frees the context.
BleConnectionContext* ble_device_get_connection_context(BleDevice* device) {
    qoro_assert(device);
    return device->connection;
}

// Connections -------------------------------------------------------------

bool ble_device_connection_open(BleDevice* device, BleDeviceAddressType type,
                                const uint8_t* peer_addr) {
    qoro_assert(device);
    qoro_assert(peer_addr);
    if (device->state == BleDeviceStateConnected) {
        QORO_LOG_W(TAG, "Already connected with remote");
        return false;
    }
    // Both objects are allocated before the lock is taken, so front-end senders wait only for the
    // pointer assignments.
    BleConnectionContext* connection = ble_connection_alloc(type, peer_addr);
    BleReceiverContext* receiver = ble_receiver_alloc(peer_addr);
    LinkGuard guard(device);
    device->connection = connection;
    device->receiver = receiver;
    // Borrowed from the connection, not owned: it is never freed on its own and must be cleared
    // when the connection goes.
    device->peer = ble_connection_get_peer(connection);
    device->state = BleDeviceStateConnected;
    return true;
}

bool ble_device_connection_open_event(BleDevice* device,
                                      const rsi_ble_event_enhance_conn_status_t* event) {
    qoro_assert(device);
    qoro_assert(event);
    if (event->status != 0) {
        QORO_LOG_W(TAG, "Connection failed, status: 0x%04X", (unsigned)event->status);
        return false;
    }
    bool opened = ble_device_connection_open(device, BleDeviceAddressTypeOrigin, event->dev_addr);
    if (device->connection) {
        BleConnectionTimings timings = {event->conn_interval, event->conn_latency,
                                        event->supervision_timeout};
        ble_connection_set_timings(device->connection, &timings);
    }
    return opened;
}

// Called once the link is down. With a stop or forget pending it only tears down and returns true,
// leaving the state for the second call of ble_device_stop or ble_device_forget_paired. Otherwise
// it starts advertising again and returns whether that worked.
bool ble_device_connection_close(BleDevice* device) {
    qoro_assert(device);
    if (device->state == BleDeviceStateIdle || !device->connection) {
        QORO_LOG_W(TAG, "Already disconnected");
        return false;
    }
    ble_transmitter_reset(device->transmitter);
    BleConnectionContext* connection;
    BleReceiverContext* receiver;
    {
        // Detaches the pointers under the lock and frees the objects after it. A confirmation in
        // progress holds the lock until it is done with the receiver, and a later one finds null,
        // so neither can touch freed memory.
        LinkGuard guard(device);
        connection = device->connection;
        receiver = device->receiver;
        device->connection = nullptr;
        device->receiver = nullptr;
        device->peer = nullptr;
    }
    ble_connection_free(connection);
    ble_receiver_free(receiver);
    // Drops a pending update callback, so it cannot be called later on behalf of a link that is
    // gone.
    device->update_done_cb = nullptr;
    device->update_done_context = nullptr;
    ble_service_registry_reset_cccds(device->registry);
    if (device->state == BleDeviceStateStopping || device->state == BleDeviceStateForgetting) {
        return true;
    }
    // Through Advertising, so the stop request always reaches the processor.
    device->state = BleDeviceStateAdvertising;
    ble_device_stop_advertise(device);
    device->state = BleDeviceStateIdle;
    return ble_device_start(device);
}

void ble_device_connection_update(BleDevice* device, QoroEventLoop* event_loop,
                                  BleConnectionUpdateParametersDoneCallback update_done_cb,
                                  void* ctx) {
    qoro_assert(device);
    qoro_assert(event_loop);
    qoro_assert(update_done_cb);
    qoro_assert(ctx);
    // A second request during the same connection is ignored, and its callback is neither stored
    // nor called.
    if (!device->connection || ble_connection_update_started(device->connection)) {
        return;
    }
    // Stored before the update starts, so the completion finds them even if it comes during the
    // call below.
    device->update_done_cb = update_done_cb;
    device->update_done_context = ctx;
    ble_connection_start_update_parameters(device->connection, event_loop,
                                           ble_device_connection_update_done, device);
}

void ble_device_connection_update_done(void* context) {
    auto* device = static_cast<BleDevice*>(context);
    qoro_assert(device);
    // The receiver is null when the link has closed in the meantime.
    if (device->receiver) {
        ble_receiver_enable(device->receiver);
    }
    ble_transmitter_enable_notifications(device->transmitter);
    BleConnectionUpdateParametersDoneCallback callback = device->update_done_cb;
    void* callback_context = device->update_done_context;
    // Copied out and cleared before the call, so the callback runs once per request and anything
    // it stores in these fields is not wiped afterwards.
    device->update_done_cb = nullptr;
    device->update_done_context = nullptr;
    if (callback) {
        callback(callback_context);
    }
}

// True means that the request was accepted or that there was nothing to disconnect, not that the
// link is already down. The teardown follows in ble_device_connection_close.
bool ble_device_disconnect(BleDevice* device) {
    qoro_assert(device);
    if (device->state == BleDeviceStateError) {
        return false;
    }
    if (device->state != BleDeviceStateConnected) {
        return true;
    }
    int32_t status = rsi_ble_disconnect(peer_address(device));
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to disconnect, error code : 0x%08lx", status_bits(status));
        return false;
    }
    return true;
}

// While connected, an accepted disconnection request sets Forgetting and returns false with the
// bond still in place. After the close, a second call deletes it and starts advertising. False
// therefore means either not yet or a failed deletion; the state tells the two apart.
bool ble_device_forget_paired(BleDevice* device) {
    qoro_assert(device);
    if (device->state == BleDeviceStateConnected && ble_device_disconnect(device)) {
        QORO_LOG_I(TAG, "Disconnect before forget");
        device->state = BleDeviceStateForgetting;
        return false;
    }
    // Forgetting counts as well: the device was connected before the first call, so it has to
    // become discoverable again once the bond is gone.
    bool restart = device->state == BleDeviceStateAdvertising ||
                   device->state == BleDeviceStateForgetting;
    if (restart) {
        ble_device_stop_advertise(device);
    }
    ble_security_rpa_disable();
    bool deleted = ble_security_delete_data(device->security_data);
    if (restart) {
        // Has to follow the deletion, because ble_device_start_advertise reads the paired flag and
        // the keys at that moment.
        ble_device_start_advertise(device);
    }
    if (deleted) {
        QORO_LOG_I(TAG, "Security data removed");
    }
    return deleted;
}

// Pairing and encryption --------------------------------------------------

void ble_device_response_pairing_capabilities(BleDevice* device) {
    qoro_assert(device);
    if (!device->peer) {
        return;
    }
    int32_t status = rsi_ble_smp_pair_response(peer_address(device), kIoCapabilityNoInputNoOutput,
                                               kMitmRequired);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to send pairing capabilities: %lX", status_bits(status));
    }
}

void ble_device_request_pairing(BleDevice* device) {
    qoro_assert(device);
    if (!device->peer) {
        return;
    }
    QORO_LOG_I(TAG, "Request pairing...");
    int32_t status = rsi_ble_smp_pair_request(peer_address(device), kIoCapabilityNoInputNoOutput,
                                              kMitmRequired);
    if (status != 0) {
        QORO_LOG_W(TAG, "Request pairing failed: %08lX", status_bits(status));
    }
}

bool ble_device_send_encryption_response(BleDevice* device) {
    qoro_assert(device);
    if (!device->peer) {
        return false;
    }
    if (!ble_device_is_paired(device)) {
        QORO_LOG_I(TAG, "Not paired device");
        // Without a bond there is no key to offer, but the peer's request still gets a negative
        // reply.
        return send_encryption_resp(peer_address(device), kLtkReplyNegative, nullptr);
    }
    const rsi_bt_event_encryption_enabled_t* bond =
        ble_security_get_pairing_data(device->security_data);
    // Bit 0 is forced on, which keeps the reply distinct from the negative one, and bit 7 carries
    // sc_enable. With enabled 1 and sc_enable 1 the result is 0x81; with sc_enable 0 it is 0x01.
    auto type = static_cast<uint8_t>(bond->enabled | (bond->sc_enable << 7) | 1);
    return send_encryption_resp(peer_address(device), type, bond->localltk);
}

void ble_device_handle_encryption_start(BleDevice* device,
                                        rsi_bt_event_encryption_enabled_t* encryption_data) {
    qoro_assert(device);
    qoro_assert(encryption_data);
    // An existing bond is kept as it is; new keys are taken only after ble_device_forget_paired
    // has removed the old ones.
    if (ble_device_is_paired(device)) {
        QORO_LOG_I(TAG, "Encryption start with previously paired device");
        return;
    }
    ble_security_set_pairing_data(device->security_data, encryption_data);
    if (ble_security_save_data(device->security_data)) {
        QORO_LOG_I(TAG, "Security data saved");
    } else {
        // A failed save is only logged, and the current link carries on.
        QORO_LOG_W(TAG, "Failed to save Security");
    }
}

// Characteristic traffic --------------------------------------------------

void ble_device_send_data(BleDevice* device, uint16_t handle, uint16_t data_size,
                          const uint8_t* data, uint16_t cccd_value) {
    qoro_assert(device);
    uint8_t address[BLE_DEVICE_ADDRESS_SIZE];
    uint16_t chunk_limit;
    {
        // A copy: the worker may free the peer while the chunks go out.
        LinkGuard guard(device);
        // The peer is tested as well as the state, because a closing connection clears the
        // pointers under the lock but changes the state only later.
        if (device->state != BleDeviceStateConnected || !device->peer) {
            return;
        }
        memcpy(address, peer_address(device), sizeof(address));
        chunk_limit = device->max_payload_size;
    }
    // Comes before the assertion on data, so an empty send may pass a null pointer.
    if (data_size == 0) {
        return;
    }
    qoro_assert(data);
    for (uint16_t sent = 0; sent < data_size;) {
        // Never more than what remains, so sent ends exactly at data_size and cannot wrap its 16
        // bits.
        uint16_t chunk = static_cast<uint16_t>(data_size - sent);
        if (chunk > chunk_limit) {
            chunk = chunk_limit;
        }
        if (!ble_transmitter_send_chunk(device->transmitter, address, handle, chunk, data + sent,
                                        cccd_value)) {
            QORO_LOG_W(TAG, "[%04X] - Tx terminated!", (unsigned)handle);
            return;
        }
        sent = static_cast<uint16_t>(sent + chunk);
    }
}

void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value) {
    qoro_assert(device);
    // Held across the call into the receiver, not just the test, so the worker cannot free the
    // receiver while the confirmation is handled.
    LinkGuard guard(device);
    if (device->state != BleDeviceStateConnected || !device->receiver) {
        return;
    }
    ble_receiver_transfer_confirm(device->receiver, handle, cccd_value);
}

// Takes no link lock, because it runs on the worker thread, the same one that frees the receiver.
// An unknown handle or a missing receiver returns false before any data is read.
bool ble_device_process_write_request(BleDevice* device, const uint8_t* remote_addr,
                                      uint16_t handle, size_t data_size, const void* data) {
    qoro_assert(device);
    (void)remote_addr;
    const BleServiceRegistryEntry* entry =
        ble_service_registry_get_service_entry(device->registry, handle);
    if (!entry) {
        QORO_LOG_W(TAG, "Not found: %04X", (unsigned)handle);
        return false;
    }
    if (!device->receiver) {
        return false;
    }
    return ble_receiver_process_write_request(device->receiver, entry->service, entry->char_index,
                                              handle, data_size, static_cast<const uint8_t*>(data));
}

bool ble_device_process_read_request(BleDevice* device, uint8_t* addr, uint8_t type,
                                     uint16_t handle, uint16_t offset) {
    qoro_assert(device);
    qoro_assert(addr);
    const BleServiceRegistryEntry* entry =
        ble_service_registry_get_service_entry(device->registry, handle);
    if (!entry) {
        return read_error(addr, type, handle, kAttErrorInvalidHandle);
    }
    // From here on the service must be unlocked, so both outcomes below fall through to the single
    // unlock at the end. The lock covers the response too, since value can point to data the
    // characteristic holds.
    if (!ble_service_lock(entry->service)) {
        return read_error(addr, type, handle, kAttErrorUnlikely);
    }
    BleCharacteristicObject* characteristic = ble_service_get_char(entry->service, entry->char_index);
    uint8_t cccd[2] = {};
    const uint8_t* value;
    uint16_t size;
    if (ble_characteristic_is_cccd_handle(characteristic, handle)) {
        // A CCCD is a 16-bit value sent low byte first; the stored value fills the low byte and
        // the high byte stays zero.
        cccd[0] = ble_characteristic_get_cccd_value(characteristic);
        value = cccd;
        size = sizeof(cccd);
    } else {
        value = ble_characteristic_get_data(characteristic);
        size = ble_characteristic_get_data_size(characteristic);
    }
    bool answered;
    // For a 50-byte value, offset 22 answers with 28 bytes, offset 50 with none, and offset 51
    // gets the invalid offset error. The test also keeps size - offset from going negative before
    // the cast.
    if (offset <= size) {
        // At the end, an empty value: the peer's long read is complete.
        answered = gatt_read_response(addr, type, handle, offset,
                                      static_cast<uint16_t>(size - offset), value + offset);
    } else {
        QORO_LOG_W(TAG, "Wrong offset");
        answered = read_error(addr, type, handle, kAttErrorInvalidOffset);
    }
    ble_service_unlock(entry->service);
    return answered;
}
