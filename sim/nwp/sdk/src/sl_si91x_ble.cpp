// The SDK's Bluetooth LE calls: each one command to the network processor,
// answered with the call's int32 status; and the callbacks the application
// registered, which the event engine runs one at a time with the event's
// record (valid only during the call).
#include <stdlib.h>
#include <string.h>

#include "nwp_ble_hif.h"
#include "rsi_ble_apis.h"
#include "sl_si91x_driver_i.h"

namespace {

// The longest wait, in milliseconds, that send() gives each command.
constexpr uint32_t kBleCommandTimeoutMs = 2000;
// Sizes the handle table and is also the highest service number that rsi_ble_add_service accepts.
constexpr unsigned kMaxServices = 32;

// The registered callbacks, one array for each event group, indexed by the slot number in the
// event's header. The pointers have lost their types, so the deliver functions must cast each one
// back to the exact signature it was registered with.
struct Callbacks {
    void* gap[NwpBleGapSlots];
    void* gap_extended[NwpBleGapExtSlots];
    void* gatt[NwpBleGattSlots];
    void* smp[NwpBleSmpSlots];
};

Callbacks callbacks;

// The service handle objects the firmware keeps: one per registered service.
struct ServiceHandle {
    // The service number given by the network processor, counted from 1; it is 0 while the entry
    // has not been used.
    uint32_t id;
};
// Service number n lives at index n - 1. The application holds pointers into this array, so
// entries must not move.
ServiceHandle services[kMaxServices];

// One event at a time: the record is copied here, aligned, for the call.
alignas(8) uint8_t record_copy[NWP_BLE_CALL_DATA_MAX];

// Each call is built on the heap: firmware stacks are small, and two threads
// may call at once.
struct Call {
    // The block comes zeroed from calloc, so fields a call does not set travel as zero, and a null
    // address goes out as six zero bytes. An address that is given must have at least six readable
    // bytes.
    explicit Call(NwpBleCallId id, const uint8_t* addr = nullptr)
        : c(static_cast<NwpBleCall*>(calloc(1, sizeof(NwpBleCall)))) {
        c->call = static_cast<uint16_t>(id);
        if (addr != nullptr) {
            memcpy(c->addr, addr, 6);
        }
    }
    // Runs on early returns too, so a call that is refused after it was partly filled is also
    // wiped and freed.
    ~Call() {
        memset(c, 0, sizeof(*c));  // keys travel in some calls
        free(c);
    }
    // Copying is forbidden because the object owns its block: two copies would free it twice.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    NwpBleCall* operator->() { return c; }
    NwpBleCall* c;
};

// Appends bytes behind those already in the call and moves the length on. Two fields of 16 bytes
// land at offsets 0 and 16 and leave a length of 32. What does not fit is cut off without an
// error, so callers that must not lose bytes check the size first.
void put_data(Call& call, const void* data, uint32_t length) {
    const uint32_t room = NWP_BLE_CALL_DATA_MAX - call->length;
    if (length > room) {
        length = room;
    }
    // With null data the length still grows below, so the field keeps its place and is sent as the
    // zeros that calloc left there.
    if (data != nullptr && length != 0) {
        memcpy(call->data + call->length, data, length);
    }
    call->length = static_cast<uint16_t>(call->length + length);
}

// Sends the call and waits for its status. Calls that expect more than a status pass a buffer for
// the answer, and may ask how many bytes came back.
int32_t send(Call& call, void* answer = nullptr, uint32_t capacity = 0,
             uint32_t* answer_length = nullptr) {
    // Only the fixed fields and the data in use are sent, not the whole structure: a call with 16
    // data bytes is offsetof(NwpBleCall, data) + 16 long.
    const uint32_t length = static_cast<uint32_t>(offsetof(NwpBleCall, data)) + call->length;
    return static_cast<int32_t>(sdk_command(static_cast<NwpCommand>(NWP_COMMAND_BLE), call.c,
                                            length, answer, capacity, answer_length,
                                            kBleCommandTimeoutMs));
}

// Covers the calls that fit in the fixed fields and carry no data. What a, b, u16a and u16b mean
// depends on the call id, so each caller below must put its arguments in the order the receiver
// expects.
int32_t simple(NwpBleCallId id, const uint8_t* addr, uint8_t a = 0, uint8_t b = 0,
               uint16_t u16a = 0, uint16_t u16b = 0) {
    Call call(id, addr);
    call->u8a = a;
    call->u8b = b;
    call->u16a = u16a;
    call->u16b = u16b;
    return send(call);
}

// Runs a callback on the record in record_copy. Argument_first selects between the two signatures
// (argument, record) and (record); in the second case the header's argument is dropped. Record and
// flag must both match the registered type, because the compiler cannot check a call through
// void*.
template <typename Record>
void invoke(void* function, const NwpBleEvent& header, bool argument_first) {
    auto* record = reinterpret_cast<Record*>(record_copy);
    if (argument_first) {
        reinterpret_cast<void (*)(uint16_t, Record*)>(function)(header.argument, record);
    } else {
        reinterpret_cast<void (*)(Record*)>(function)(record);
    }
}

// The third callback shape: the record comes first and the header's argument follows as the
// status.
template <typename Record>
void invoke_with_status_after(void* function, const NwpBleEvent& header) {
    reinterpret_cast<void (*)(Record*, uint16_t)>(function)(
        reinterpret_cast<Record*>(record_copy), header.argument);
}

// Picks the record type and signature for a GAP slot. Disconnect, connection update and remote
// connection parameters take the status after the record; the others take the record alone. A
// changed callback type in the registration function has to be changed here as well.
void deliver_gap(void* f, const NwpBleEvent& h) {
    switch (h.slot) {
        case NwpBleGapAdvReport: invoke<rsi_ble_event_adv_report_t>(f, h, false); break;
        case NwpBleGapConnect: invoke<rsi_ble_event_conn_status_t>(f, h, false); break;
        case NwpBleGapDisconnect: invoke_with_status_after<rsi_ble_event_disconnect_t>(f, h); break;
        case NwpBleGapPingTimeout: invoke<rsi_ble_event_le_ping_time_expired_t>(f, h, false); break;
        case NwpBleGapPhyUpdate: invoke<rsi_ble_event_phy_update_t>(f, h, false); break;
        case NwpBleGapDataLength: invoke<rsi_ble_event_data_length_update_t>(f, h, false); break;
        case NwpBleGapEnhanceConnect: invoke<rsi_ble_event_enhance_conn_status_t>(f, h, false); break;
        case NwpBleGapDirectedAdv: invoke<rsi_ble_event_directedadv_report_t>(f, h, false); break;
        case NwpBleGapConnUpdate: invoke_with_status_after<rsi_ble_event_conn_update_t>(f, h); break;
        case NwpBleGapRemoteConnParams:
            invoke_with_status_after<rsi_ble_event_remote_conn_param_req_t>(f, h);
            break;
        default: break;
    }
}

// Picks the record type and signature for a GATT slot. Apart from the MTU event, which takes the
// record alone, the callbacks here get the header's argument first.
void deliver_gatt(void* f, const NwpBleEvent& h) {
    switch (h.slot) {
        case NwpBleGattWrite: invoke<rsi_ble_event_write_t>(f, h, true); break;
        case NwpBleGattPrepareWrite: invoke<rsi_ble_event_prepare_write_t>(f, h, true); break;
        case NwpBleGattExecuteWrite: invoke<rsi_ble_execute_write_t>(f, h, true); break;
        case NwpBleGattReadRequest: invoke<rsi_ble_read_req_t>(f, h, true); break;
        case NwpBleGattMtu: invoke<rsi_ble_event_mtu_t>(f, h, false); break;
        case NwpBleGattErrorResp: invoke<rsi_ble_event_error_resp_t>(f, h, true); break;
        case NwpBleGattIndicateConfirm: invoke<rsi_ble_set_att_resp_t>(f, h, true); break;
        // The remaining slots are the ones registered as rsi_ble_on_gatt_client_resp_t, so one
        // cast serves them all. A new slot with another callback type needs its own case, or it
        // would be called with the wrong record.
        default: invoke<rsi_ble_event_gatt_resp_t>(f, h, true); break;
    }
}

// Picks the record type and signature for a pairing slot. Only the failed and encryption started
// events carry the header's argument, ahead of the record.
void deliver_smp(void* f, const NwpBleEvent& h) {
    switch (h.slot) {
        case NwpBleSmpRequest: invoke<rsi_bt_event_smp_req_t>(f, h, false); break;
        case NwpBleSmpResponse: invoke<rsi_bt_event_smp_resp_t>(f, h, false); break;
        case NwpBleSmpPasskey: invoke<rsi_bt_event_smp_passkey_t>(f, h, false); break;
        case NwpBleSmpFailed: invoke<rsi_bt_event_smp_failed_t>(f, h, true); break;
        case NwpBleSmpEncryptStarted: invoke<rsi_bt_event_encryption_enabled_t>(f, h, true); break;
        case NwpBleSmpPasskeyDisplay: invoke<rsi_bt_event_smp_passkey_display_t>(f, h, false); break;
        case NwpBleSmpScPasskey: invoke<rsi_bt_event_sc_passkey_t>(f, h, false); break;
        case NwpBleSmpLtkRequest: invoke<rsi_bt_event_le_ltk_request_t>(f, h, false); break;
        case NwpBleSmpSecurityKeys: invoke<rsi_bt_event_le_security_keys_t>(f, h, false); break;
        case NwpBleSmpCliResponse: invoke<rsi_bt_event_smp_resp_t>(f, h, false); break;
        case NwpBleSmpScMethod: invoke<rsi_bt_event_sc_method_t>(f, h, false); break;
        default: break;
    }
}

// Finds the callback for an event. Group and slot come from the event itself, so each slot is
// checked against its array's size before it is used as an index. Null means that nothing is
// registered or that the numbers are unknown; the caller drops the event either way.
void* slot_function(uint8_t group, uint8_t slot) {
    switch (group) {
        case NwpBleGroupGap: return slot < NwpBleGapSlots ? callbacks.gap[slot] : nullptr;
        case NwpBleGroupGapExtended:
            return slot < NwpBleGapExtSlots ? callbacks.gap_extended[slot] : nullptr;
        case NwpBleGroupGatt: return slot < NwpBleGattSlots ? callbacks.gatt[slot] : nullptr;
        case NwpBleGroupSmp: return slot < NwpBleSmpSlots ? callbacks.smp[slot] : nullptr;
        default: return nullptr;
    }
}

// Builds a bit mask of the filled slots, bit i for slot i: callbacks in slots 0 and 2 alone give 1
// + 4 = 5. The count must not exceed 32, the width of the mask.
uint32_t mask_of(void* const* slots, unsigned count) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (slots[i] != nullptr) {
            mask |= 1u << i;
        }
    }
    return mask;
}

// Erases a callback's type so that it fits the table; the invoke templates put the type back.
template <typename F>
void* as_slot(F function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

// Takes one event, a NwpBleEvent header followed by the record, and runs the matching callback.
// The record lives in a single shared buffer, so calls must not overlap, and a callback that wants
// to keep data has to copy it before it returns.
void sdk_ble_deliver_event(const uint8_t* data, uint32_t length) {
    // Anything shorter than a header is dropped; this also keeps the subtraction for record_length
    // from wrapping below zero.
    if (length < sizeof(NwpBleEvent)) {
        return;
    }
    NwpBleEvent header;
    // The header is copied out rather than read in place, because data is a plain byte pointer
    // with no promised alignment.
    memcpy(&header, data, sizeof(header));
    void* function = slot_function(header.group, header.slot);
    if (function == nullptr) {
        return;
    }
    uint32_t record_length = length - static_cast<uint32_t>(sizeof(header));
    // A record longer than the buffer is cut to fit.
    if (record_length > sizeof(record_copy)) {
        record_length = sizeof(record_copy);
    }
    // Clearing first means that a record shorter than its type shows zeros in the missing fields,
    // not bytes from an earlier event.
    memset(record_copy, 0, sizeof(record_copy));
    memcpy(record_copy, data + sizeof(header), record_length);
    switch (header.group) {
        case NwpBleGroupGap: deliver_gap(function, header); break;
        case NwpBleGroupGapExtended:
            // This group has no deliver function of its own. Slots other than remote features are
            // handled as the buffer indication, after slot_function has already limited them to
            // the size of the table.
            if (header.slot == NwpBleGapExtRemoteFeatures) {
                invoke<rsi_ble_event_remote_features_t>(function, header, false);
            } else {
                invoke<rsi_ble_event_le_dev_buf_ind_t>(function, header, false);
            }
            break;
        case NwpBleGroupGatt: deliver_gatt(function, header); break;
        case NwpBleGroupSmp: deliver_smp(function, header); break;
        default: break;
    }
    // Key records pass through here: nothing of them stays.
    memset(record_copy, 0, sizeof(record_copy));
}

extern "C" {

int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr) {
    return simple(NwpBleCallSetRandomAddress, random_addr);
}

int32_t rsi_ble_clear_acceptlist(void) { return simple(NwpBleCallClearAcceptList, nullptr); }

// The address travels in the call's address field and its type in u8a.
int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type) {
    return simple(NwpBleCallAddToAcceptList, dev_address, dev_addr_type);
}

// Sends the parameters as raw bytes, so the structure's layout is part of the agreement with the
// receiver. The one-byte answer is the selected power.
int32_t rsi_ble_set_ae_params(const rsi_ble_ae_adv_params_t* params, int8_t* selected_tx_power) {
    Call call(NwpBleCallSetAeParams);
    put_data(call, params, sizeof(*params));
    int8_t power = 0;
    const int32_t status = send(call, &power, sizeof(power));
    // The caller's variable is written only on success; a caller that does not need the power may
    // pass null.
    if (status == 0 && selected_tx_power != nullptr) {
        *selected_tx_power = power;
    }
    return status;
}

int32_t rsi_ble_ae_set_scan_params(const rsi_ble_ae_set_scan_params_t* params) {
    Call call(NwpBleCallSetAeScanParams);
    put_data(call, params, sizeof(*params));
    return send(call);
}

int32_t rsi_ble_set_ae_data(const rsi_ble_ae_data_t* data) {
    Call call(NwpBleCallSetAeData);
    put_data(call, data, sizeof(*data));
    return send(call);
}

int32_t rsi_ble_start_ae_advertising(const rsi_ble_ae_adv_enable_t* adv_enable) {
    Call call(NwpBleCallStartAeAdvertising);
    put_data(call, adv_enable, sizeof(*adv_enable));
    return send(call);
}

// The key is 16 raw bytes in the call's data, and that copy is wiped when the call object goes out
// of scope.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    Call call(NwpBleCallSetLocalIrk);
    put_data(call, irk, 16);
    const int32_t status = send(call);
    return status;
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    Call call(NwpBleCallGetResolvingListSize);
    uint8_t answer = 0;
    const int32_t status = send(call, &answer, sizeof(answer));
    // As with the transmit power, the result is handed over only when the command succeeded.
    if (status == 0 && size != nullptr) {
        *size = answer;
    }
    return status;
}

// Sends one resolving list request. The operation goes in u8a, the address type in u8b, and both
// keys follow in the data.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_addr_type,
                           const uint8_t* remote_addr, const uint8_t* peer_irk,
                           const uint8_t* local_irk) {
    Call call(NwpBleCallResolvList, remote_addr);
    call->u8a = process_type;
    call->u8b = remote_addr_type;
    static const uint8_t zero[16] = {};
    // The peer key takes bytes 0 to 15 and the local key bytes 16 to 31. A missing key is filled
    // with zeros and not left out, so the second key stays at its offset and the data is 32 bytes
    // long in every case.
    put_data(call, peer_irk != nullptr ? peer_irk : zero, 16);
    put_data(call, local_irk != nullptr ? local_irk : zero, 16);
    const int32_t status = send(call);
    return status;
}

// The timeout goes in u16a; the 0 before it only fills the unused u8b.
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout) {
    return simple(NwpBleCallSetAddrResolution, nullptr, enable, 0, rpa_timeout);
}

// The address type goes in u8a and the mode in u8b, although the address stands between them in
// the parameter list.
int32_t rsi_ble_set_privacy_mode(uint8_t remote_addr_type, const uint8_t* remote_addr,
                                 uint8_t privacy_mode) {
    return simple(NwpBleCallSetPrivacyMode, remote_addr, remote_addr_type, privacy_mode);
}

int32_t rsi_ble_disconnect(const uint8_t* dev_address) {
    return simple(NwpBleCallDisconnect, dev_address);
}

int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy,
                       uint16_t coded_phy) {
    return simple(NwpBleCallSetPhy, remote_dev_address, tx_phy, rx_phy, coded_phy);
}

// Both values are 16 bits wide, so the two byte fields are passed as 0 to reach u16a and u16b.
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets,
                             uint16_t tx_time) {
    return simple(NwpBleCallSetDataLength, remote_dev_address, 0, 0, tx_octets, tx_time);
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode,
                                            uint8_t buf_cnt) {
    return simple(NwpBleCallSetNotifyBuffers, dev_addr, buf_mode, buf_cnt);
}

int32_t rsi_ble_smp_pair_request(const uint8_t* remote_dev_address, uint8_t io_capability,
                                 uint8_t mitm_req) {
    return simple(NwpBleCallPairRequest, remote_dev_address, io_capability, mitm_req);
}

int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability,
                                  uint8_t mitm_req) {
    return simple(NwpBleCallPairResponse, remote_dev_address, io_capability, mitm_req);
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type,
                              const uint8_t* ltk) {
    Call call(NwpBleCallLtkReply, remote_dev_address);
    call->u8a = reply_type;
    // Without a key no data is sent at all. The test is needed because put_data, given null, would
    // still add 16 zero bytes.
    if (ltk != nullptr) {
        put_data(call, ltk, 16);
    }
    const int32_t status = send(call);
    return status;
}

// Registers a service and gives the application a handle for it. The handle points into the static
// services array, so it stays valid for the life of the program and the application must not free
// it.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    Call call(NwpBleCallAddService);
    put_data(call, &service_uuid, sizeof(service_uuid));
    // Packed, so the answer is exactly 4 + 2 = 6 bytes. With normal padding it would be 8, and the
    // length check below would reject a 6-byte answer.
    struct __attribute__((packed)) {
        uint32_t service;
        uint16_t start;
    } answer = {};
    uint32_t length = 0;
    const int32_t status = send(call, &answer, sizeof(answer), &length);
    // A failed command returns its own status; a wrong answer length or a null response becomes
    // SL_STATUS_FAIL.
    if (status != 0 || length != sizeof(answer) || response == nullptr) {
        return status != 0 ? status : static_cast<int32_t>(SL_STATUS_FAIL);
    }
    // The number is used as an index just below, so only 1 to 32 may pass; 0 would reach in front
    // of the array.
    if (answer.service == 0 || answer.service > kMaxServices) {
        return static_cast<int32_t>(SL_STATUS_FAIL);
    }
    // Service 1 uses entry 0 and service 32 uses entry 31.
    services[answer.service - 1].id = answer.service;
    response->serv_handler = &services[answer.service - 1];
    response->start_handle = answer.start;
    return 0;
}

// Adds an attribute to a service made by rsi_ble_add_service. The data holds the attribute's UUID,
// followed directly by its initial value.
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* request) {
    if (request == nullptr) {
        return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    }
    Call call(NwpBleCallAddAttribute);
    const auto* handle = static_cast<const ServiceHandle*>(request->serv_handler);
    // The handle is read only if it points into the services array. Any other pointer, null
    // included, is not followed and is sent as service 0, a number that rsi_ble_add_service never
    // hands out.
    const bool known = handle >= services && handle < services + kMaxServices;
    call->service = known ? handle->id : 0;
    call->handle = request->handle;
    call->u16a = request->config_bitmap;
    call->u8a = request->property;
    put_data(call, &request->att_uuid, sizeof(request->att_uuid));
    // A value longer than the attribute limit is shortened to that limit, and the call still goes
    // ahead.
    const uint16_t length =
        request->data_len < RSI_BLE_ATT_MAX_DATA_LEN ? request->data_len : RSI_BLE_ATT_MAX_DATA_LEN;
    put_data(call, request->data, length);
    return send(call);
}

int32_t rsi_ble_gatt_read_response(const uint8_t* dev_addr, uint8_t read_type, uint16_t handle,
                                   uint16_t offset, uint16_t length, const uint8_t* data) {
    Call call(NwpBleCallReadResponse, dev_addr);
    call->u8a = read_type;
    call->handle = handle;
    call->u16a = offset;
    // Too long a response is refused here, before anything is sent. The call object already exists
    // at this point, and its destructor frees it on this return.
    if (length > RSI_BLE_ATT_MAX_DATA_LEN + 11) {
        return static_cast<int32_t>(SL_STATUS_INVALID_PARAMETER);
    }
    put_data(call, data, length);
    return send(call);
}

int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    return simple(NwpBleCallWriteResponse, dev_addr, type);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
    return simple(NwpBleCallIndicateConfirm, dev_addr);
}

// The opcode of the request goes in u8a and the error code in u8b.
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error) {
    Call call(NwpBleCallAttErrorResponse, dev_addr);
    call->handle = handle;
    call->u8a = opcode;
    call->u8b = error;
    return send(call);
}

// Shared by indications and notifications, which differ only in the call id. The length is checked
// before the call is built, because put_data would otherwise shorten the value and the peer would
// get part of it with no error reported.
static int32_t value_call(NwpBleCallId id, const uint8_t* dev_addr, uint16_t handle,
                          uint16_t data_len, const uint8_t* data) {
    if (data_len > NWP_BLE_CALL_DATA_MAX) {
        return static_cast<int32_t>(SL_STATUS_INVALID_PARAMETER);
    }
    Call call(id, dev_addr);
    call->handle = handle;
    put_data(call, data, data_len);
    return send(call);
}

int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data) {
    return value_call(NwpBleCallIndicateValue, dev_addr, handle, data_len, data);
}

int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    return value_call(NwpBleCallNotifyValue, dev_addr, handle, data_len, data);
}

// Replaces the whole GAP group at once; a null argument leaves its slot empty, and events for it
// are dropped. The position in the array is the slot number an event must carry: a goes to slot 0,
// c to slot 2 and j to slot 9.
void rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t a, rsi_ble_on_connect_t b, rsi_ble_on_disconnect_t c,
    rsi_ble_on_le_ping_payload_timeout_t d, rsi_ble_on_phy_update_complete_t e,
    rsi_ble_on_data_length_update_t f, rsi_ble_on_enhance_connect_t g,
    rsi_ble_on_directed_adv_report_event_t h, rsi_ble_on_conn_update_complete_t i,
    rsi_ble_on_remote_conn_params_request_t j) {
    void* slots[NwpBleGapSlots] = {as_slot(a), as_slot(b), as_slot(c), as_slot(d), as_slot(e),
                                   as_slot(f), as_slot(g), as_slot(h), as_slot(i), as_slot(j)};
    memcpy(callbacks.gap, slots, sizeof(slots));
    // The mask is made from the table after it has been filled, so it describes the new
    // registration and not the one before.
    nwp_ble_note_registration(NwpBleGroupGap, mask_of(callbacks.gap, NwpBleGapSlots));
}

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t a,
                                             rsi_ble_on_le_more_data_req_t b) {
    // Index 0 must be the remote features slot, since sdk_ble_deliver_event hands that slot a
    // different record type from the other one.
    callbacks.gap_extended[0] = as_slot(a);
    callbacks.gap_extended[1] = as_slot(b);
    nwp_ble_note_registration(NwpBleGroupGapExtended,
                              mask_of(callbacks.gap_extended, NwpBleGapExtSlots));
}

// Replaces the whole GATT group. The parameter numbers are the slot numbers: s7 to s12 and s21
// have callback types of their own, which deliver_gatt names in its cases, and the others share
// the client response type that its default case uses.
void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_client_resp_t s0, rsi_ble_on_gatt_client_resp_t s1,
    rsi_ble_on_gatt_client_resp_t s2, rsi_ble_on_gatt_client_resp_t s3,
    rsi_ble_on_gatt_client_resp_t s4, rsi_ble_on_gatt_client_resp_t s5,
    rsi_ble_on_gatt_client_resp_t s6, rsi_ble_on_gatt_write_event_t s7,
    rsi_ble_on_gatt_prepare_write_event_t s8, rsi_ble_on_execute_write_event_t s9,
    rsi_ble_on_read_req_event_t s10, rsi_ble_on_mtu_event_t s11,
    rsi_ble_on_gatt_error_resp_t s12, rsi_ble_on_gatt_client_resp_t s13,
    rsi_ble_on_gatt_client_resp_t s14, rsi_ble_on_gatt_client_resp_t s15,
    rsi_ble_on_gatt_client_resp_t s16, rsi_ble_on_gatt_client_resp_t s17,
    rsi_ble_on_gatt_client_resp_t s18, rsi_ble_on_gatt_client_resp_t s19,
    rsi_ble_on_gatt_client_resp_t s20, rsi_ble_on_event_indication_confirmation_t s21,
    rsi_ble_on_gatt_client_resp_t s22) {
    void* slots[NwpBleGattSlots] = {
        as_slot(s0),  as_slot(s1),  as_slot(s2),  as_slot(s3),  as_slot(s4),  as_slot(s5),
        as_slot(s6),  as_slot(s7),  as_slot(s8),  as_slot(s9),  as_slot(s10), as_slot(s11),
        as_slot(s12), as_slot(s13), as_slot(s14), as_slot(s15), as_slot(s16), as_slot(s17),
        as_slot(s18), as_slot(s19), as_slot(s20), as_slot(s21), as_slot(s22)};
    // The whole group is overwritten, so callbacks from an earlier registration do not remain in
    // slots that are now null.
    memcpy(callbacks.gatt, slots, sizeof(slots));
    nwp_ble_note_registration(NwpBleGroupGatt, mask_of(callbacks.gatt, NwpBleGattSlots));
}

// Replaces the whole pairing group, with s0 to s10 in slots 0 to 10. The order must agree with the
// slots in deliver_smp: swapping two entries would still compile, because as_slot removes the
// types, but events would reach a callback with the wrong signature.
void rsi_ble_smp_register_callbacks(
    rsi_ble_on_smp_request_t s0, rsi_ble_on_smp_response_t s1, rsi_ble_on_smp_passkey_t s2,
    rsi_ble_on_smp_failed_t s3, rsi_ble_on_encrypt_started_t s4,
    rsi_ble_on_smp_passkey_display_t s5, rsi_ble_on_sc_passkey_t s6,
    rsi_ble_on_le_ltk_req_event_t s7, rsi_ble_on_le_security_keys_t s8,
    rsi_ble_on_cli_smp_response_t s9, rsi_ble_on_sc_method_t s10) {
    void* slots[NwpBleSmpSlots] = {as_slot(s0), as_slot(s1), as_slot(s2), as_slot(s3),
                                   as_slot(s4), as_slot(s5), as_slot(s6), as_slot(s7),
                                   as_slot(s8), as_slot(s9), as_slot(s10)};
    memcpy(callbacks.smp, slots, sizeof(slots));
    nwp_ble_note_registration(NwpBleGroupSmp, mask_of(callbacks.smp, NwpBleSmpSlots));
}

}  // extern "C"
