/*
 * Connects the RSI Bluetooth LE stack to the worker and the transmitter. A served event goes from
 * its handler through a common template, which hands the record and its size to the event
 * processor to be copied. Indication confirmations and buffer notices skip that queue and call the
 * transmitter directly, while unserved events end in a warning with the handler's name. The
 * handlers find their targets in two file-level pointers, so the configuration call stores both
 * before it registers anything.
 */
#include "ble_nwp_callbacks.h"

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "rsi_ble_apis.h"

#define TAG "BleNWP"

namespace {

// The stack's callbacks have no context argument, so the targets have to live at file level. The
// forwarders pass this one on unchecked, and the processor itself asserts that it is not null.
BleIncomingNwpEventProcessor* event_processor = nullptr;
// Null until configuration; the two handlers that use it test it first and do nothing without it.
BleTransmitter* transport = nullptr;

// Record is deduced from the handler's parameter, so the size follows the stack's own type. The
// processor copies sizeof(Record) bytes before it returns, so the record need only last for the
// call. That call can block the stack's thread while it waits for the processor's lock or for room
// in a full queue.
template <typename Record>
void forward(BleIncomingNwpEventType type, const Record* record) {
    ble_incoming_nwp_event_processor_spawn_event(event_processor, type, sizeof(Record), record);
}

// Callers pass __func__, so the warning names the very handler that was hit.
void not_implemented(const char* name) {
    QORO_LOG_W(TAG, "%s - not implemented!", name);
}

/* ---- GAP */

void rsi_ble_gap_on_adv_report_event(rsi_ble_event_adv_report_t*) {
    not_implemented(__func__);
}

// The status argument is not forwarded: the worker learns only what the record itself holds.
void rsi_ble_gap_on_disconnect_event(rsi_ble_event_disconnect_t* record, uint16_t) {
    forward(BleIncomingNwpEventTypeDisconnected, record);
}

void rsi_ble_gap_event_le_ping_time_expired_event_dummy(rsi_ble_event_le_ping_time_expired_t*) {
    not_implemented(__func__);
}

void rsi_ble_gap_on_phy_update_complete_event(rsi_ble_event_phy_update_t* record) {
    forward(BleIncomingNwpEventTypePhyUpdateComplete, record);
}

void rsi_ble_gap_on_data_length_update_event(rsi_ble_event_data_length_update_t* record) {
    forward(BleIncomingNwpEventTypeDataLengthChange, record);
}

void rsi_ble_gap_on_enhance_connect_event(rsi_ble_event_enhance_conn_status_t* record) {
    forward(BleIncomingNwpEventTypeConnected, record);
}

void rsi_ble_gap_on_directed_adv_report_event_dummy(rsi_ble_event_directedadv_report_t*) {
    not_implemented(__func__);
}

void rsi_ble_gap_on_conn_update_complete_event(rsi_ble_event_conn_update_t* record, uint16_t) {
    forward(BleIncomingNwpEventTypeConnUpdate, record);
}

void rsi_ble_gap_on_remote_conn_params_request_event_dummy(
    rsi_ble_event_remote_conn_param_req_t*, uint16_t) {
    not_implemented(__func__);
}

void rsi_ble_gap_ext_on_remote_features_event(rsi_ble_event_remote_features_t* record) {
    forward(BleIncomingNwpEventTypeReceiveRemoteFeatures, record);
}

// Skips the queue, so the transmitter runs on the stack's thread here. The record's contents are
// not used; the event alone is the signal.
void rsi_ble_gap_ext_on_le_more_data_request_event(rsi_ble_event_le_dev_buf_ind_t*) {
    if (transport != nullptr) {
        ble_transmitter_need_more_data(transport);
    }
}

/* ---- GATT */

void rsi_ble_gatt_on_write_event(uint16_t, rsi_ble_event_write_t* record) {
    // The whole fixed-size record is copied even for a short write, so the worker must take the
    // valid length from the record and not from the event's size.
    forward(BleIncomingNwpEventTypeWrite, record);
}

void rsi_ble_gatt_read_request_event(uint16_t, rsi_ble_read_req_t* record) {
    forward(BleIncomingNwpEventTypeReadRequest, record);
}

void rsi_ble_gatt_on_mtu_event(rsi_ble_event_mtu_t* record) {
    forward(BleIncomingNwpEventTypeMtu, record);
}

void rsi_ble_gatt_on_event_indicate_confirmation_event(uint16_t event_status,
                                                       rsi_ble_set_att_resp_t*) {
    // A failed confirmation is logged but still reported as done: the indication is over either
    // way, and the transmitter is not told which way it ended.
    if (event_status != 0) {
        QORO_LOG_W(TAG, "Indicate_CB: %d", event_status);
    }
    if (transport != nullptr) {
        ble_transmitter_indication_done(transport);
    }
}

void rsi_ble_gatt_on_prepare_write_event_dummy(uint16_t, rsi_ble_event_prepare_write_t*) {
    not_implemented(__func__);
}

void rsi_ble_gatt_on_execute_write_event_dummy(uint16_t, rsi_ble_execute_write_t*) {
    not_implemented(__func__);
}

void rsi_ble_gatt_on_error_resp_dummy(uint16_t, rsi_ble_event_error_resp_t*) {
    not_implemented(__func__);
}

/* Every GATT client answer: this side is never a client. */
#define BLE_NWP_CLIENT_RESPONSE_DUMMY(name)               \
    void name(uint16_t, rsi_ble_event_gatt_resp_t*) {      \
        not_implemented(__func__);                         \
    }

// Each slot gets a function of its own, not one shared stub, because __func__ expands inside the
// generated function and so tells the sixteen apart in the log.
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_profiles_list_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_profile_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_char_services_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_inc_services_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_att_desc_resp_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_read_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_write_resp_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_desc_val_event_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_profiles_list_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_profile_by_uuid_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_read_by_char_services_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_read_by_inc_services_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_read_att_value_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_read_resp_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_write_resp_dummy)
BLE_NWP_CLIENT_RESPONSE_DUMMY(rsi_ble_gatt_on_event_prepare_write_resp_dummy)

/* ---- SMP */

void rsi_ble_smp_on_request_dummy(rsi_bt_event_smp_req_t*) {
    not_implemented(__func__);
}

void rsi_ble_smp_on_response(rsi_bt_event_smp_resp_t* record) {
    forward(BleIncomingNwpEventTypeSmpResponse, record);
}

void rsi_ble_smp_on_passkey_dummy(rsi_bt_event_smp_passkey_t*) {
    not_implemented(__func__);
}

// The failure code is dropped here; the record carries only the peer's address.
void rsi_ble_smp_on_failed(uint16_t, rsi_bt_event_smp_failed_t* record) {
    forward(BleIncomingNwpEventTypeSmpPairingFailed, record);
}

/* A failed encryption is a failed pairing: its record holds no key worth
 * keeping, so the worker gets only the peer's address, as for a failure. */
void rsi_ble_smp_on_encrypt_started(uint16_t status, rsi_bt_event_encryption_enabled_t* record) {
    if (status != 0) {
        QORO_LOG_W(TAG, "Encryption failed: %d", status);
        // A local record is enough, since the event takes its own copy before forward returns.
        rsi_bt_event_smp_failed_t failed = {};
        // The bound is the size of the destination, whose elements are single bytes, so exactly
        // the address is copied and nothing of the key.
        for (size_t i = 0; i < sizeof(failed.dev_addr); ++i) {
            failed.dev_addr[i] = record->dev_addr[i];
        }
        forward(BleIncomingNwpEventTypeSmpPairingFailed, &failed);
        return;
    }
    // Only status 0 gets here, so this event type tells the worker that encryption is really on.
    forward(BleIncomingNwpEventTypeSmpEncryptStarted, record);
}

void rsi_ble_smp_on_passkey_display_dummy(rsi_bt_event_smp_passkey_display_t*) {
    not_implemented(__func__);
}

void rsi_ble_smp_on_sc_passkey_dummy(rsi_bt_event_sc_passkey_t*) {
    not_implemented(__func__);
}

void rsi_ble_smp_on_le_ltk_req_event(rsi_bt_event_le_ltk_request_t* record) {
    forward(BleIncomingNwpEventTypeSmpLtkRequest, record);
}

// This record holds key material; the event's copy of it is zeroed when the event is freed.
void rsi_ble_smp_on_le_security_keys(rsi_bt_event_le_security_keys_t* record) {
    forward(BleIncomingNwpEventTypeSmpSecurityKeys, record);
}

void rsi_ble_smp_on_cli_smp_response_event_dummy(rsi_bt_event_smp_resp_t*) {
    not_implemented(__func__);
}

void rsi_ble_smp_on_sc_method_dummy(rsi_bt_event_sc_method_t*) {
    not_implemented(__func__);
}

// The position of an argument decides which event it serves, so the order must follow the stack's
// declaration.
void register_gap(void) {
    /* Connections come only through the enhanced event: the plain slot stays empty. */
    rsi_ble_gap_register_callbacks(
        rsi_ble_gap_on_adv_report_event, nullptr, rsi_ble_gap_on_disconnect_event,
        rsi_ble_gap_event_le_ping_time_expired_event_dummy,
        rsi_ble_gap_on_phy_update_complete_event, rsi_ble_gap_on_data_length_update_event,
        rsi_ble_gap_on_enhance_connect_event, rsi_ble_gap_on_directed_adv_report_event_dummy,
        rsi_ble_gap_on_conn_update_complete_event,
        rsi_ble_gap_on_remote_conn_params_request_event_dummy);
    // Slot 0 queues the remote features, slot 1 signals the transmitter.
    rsi_ble_gap_extended_register_callbacks(rsi_ble_gap_ext_on_remote_features_event,
                                            rsi_ble_gap_ext_on_le_more_data_request_event);
}

void register_gatt(void) {
    // The sixteen client stubs share one signature, so swapping two of them still compiles and
    // only makes the log name the wrong event. The served slots, counted from 0, are 7 for writes,
    // 10 for reads, 11 for the MTU and 21 for indication confirmations.
    rsi_ble_gatt_register_callbacks(
        rsi_ble_gatt_profiles_list_resp_event_dummy, rsi_ble_gatt_profile_resp_event_dummy,
        rsi_ble_gatt_on_char_services_resp_event_dummy, rsi_ble_gatt_inc_services_resp_event_dummy,
        rsi_ble_gatt_on_att_desc_resp_dummy, rsi_ble_gatt_read_resp_event_dummy,
        rsi_ble_gatt_write_resp_event_dummy, rsi_ble_gatt_on_write_event,
        rsi_ble_gatt_on_prepare_write_event_dummy, rsi_ble_gatt_on_execute_write_event_dummy,
        rsi_ble_gatt_read_request_event, rsi_ble_gatt_on_mtu_event,
        rsi_ble_gatt_on_error_resp_dummy, rsi_ble_gatt_on_desc_val_event_dummy,
        rsi_ble_gatt_on_event_profiles_list_dummy, rsi_ble_gatt_on_event_profile_by_uuid_dummy,
        rsi_ble_gatt_on_event_read_by_char_services_dummy,
        rsi_ble_gatt_on_event_read_by_inc_services_dummy,
        rsi_ble_gatt_on_event_read_att_value_dummy, rsi_ble_gatt_on_event_read_resp_dummy,
        rsi_ble_gatt_on_event_write_resp_dummy, rsi_ble_gatt_on_event_indicate_confirmation_event,
        rsi_ble_gatt_on_event_prepare_write_resp_dummy);
}

void register_smp(void) {
    // Slots 1 and 9 take the same record type, so the compiler would not notice if the forwarder
    // and the stub changed places, and SMP responses would then be logged instead of queued.
    rsi_ble_smp_register_callbacks(
        rsi_ble_smp_on_request_dummy, rsi_ble_smp_on_response, rsi_ble_smp_on_passkey_dummy,
        rsi_ble_smp_on_failed, rsi_ble_smp_on_encrypt_started,
        rsi_ble_smp_on_passkey_display_dummy, rsi_ble_smp_on_sc_passkey_dummy,
        rsi_ble_smp_on_le_ltk_req_event, rsi_ble_smp_on_le_security_keys,
        rsi_ble_smp_on_cli_smp_response_event_dummy, rsi_ble_smp_on_sc_method_dummy);
}

}  // namespace

void ble_nwp_core_config_callbacks(BleIncomingNwpEventProcessor* event_processor_instance,
                                   BleTransmitter* transport_instance) {
    qoro_assert(event_processor_instance != nullptr);
    qoro_assert(transport_instance != nullptr);
    // Both pointers are set before the first registration, so a callback that fires straight away
    // already finds its targets.
    event_processor = event_processor_instance;
    transport = transport_instance;
    register_gap();
    register_gatt();
    register_smp();
}
