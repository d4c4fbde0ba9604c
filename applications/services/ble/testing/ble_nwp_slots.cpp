/*
 * Stands in for the host's four registration calls: each packs the function pointers it is given,
 * in parameter order, into its own vector of the shared NwpSlots, replacing what an earlier
 * registration left there. A test then picks a function by position with nwp_slot and calls it as
 * the processor would. The pointer's type is lost on the way, so the test has to name the matching
 * one.
 */
#include "testing/ble_nwp_slots.h"

#include "rsi_ble_apis.h"

namespace ble_testing {

NwpSlots& nwp_slots() {
    static NwpSlots instance;
    return instance;
}

}  // namespace ble_testing

using ble_testing::nwp_slots;

namespace {

// Drops the types of the callbacks but keeps their order; a null callback stays as a null entry,
// so the positions after it do not shift.
template <typename... Slot>
std::vector<void*> slot_list(Slot... slots) {
    return {reinterpret_cast<void*>(slots)...};
}

}  // namespace

void rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t a, rsi_ble_on_connect_t b, rsi_ble_on_disconnect_t c,
    rsi_ble_on_le_ping_payload_timeout_t d, rsi_ble_on_phy_update_complete_t e,
    rsi_ble_on_data_length_update_t f, rsi_ble_on_enhance_connect_t g,
    rsi_ble_on_directed_adv_report_event_t h, rsi_ble_on_conn_update_complete_t i,
    rsi_ble_on_remote_conn_params_request_t j) {
    // Only this registration is counted; the other three just replace their lists.
    ++nwp_slots().registrations;
    nwp_slots().gap = slot_list(a, b, c, d, e, f, g, h, i, j);
}

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t a,
                                             rsi_ble_on_le_more_data_req_t b) {
    nwp_slots().gap_ext = slot_list(a, b);
}

void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_client_resp_t a, rsi_ble_on_gatt_client_resp_t b,
    rsi_ble_on_gatt_client_resp_t c, rsi_ble_on_gatt_client_resp_t d,
    rsi_ble_on_gatt_client_resp_t e, rsi_ble_on_gatt_client_resp_t f,
    rsi_ble_on_gatt_client_resp_t g, rsi_ble_on_gatt_write_event_t h,
    rsi_ble_on_gatt_prepare_write_event_t i, rsi_ble_on_execute_write_event_t j,
    rsi_ble_on_read_req_event_t k, rsi_ble_on_mtu_event_t l, rsi_ble_on_gatt_error_resp_t m,
    rsi_ble_on_gatt_client_resp_t n, rsi_ble_on_gatt_client_resp_t o,
    rsi_ble_on_gatt_client_resp_t p, rsi_ble_on_gatt_client_resp_t q,
    rsi_ble_on_gatt_client_resp_t r, rsi_ble_on_gatt_client_resp_t s,
    rsi_ble_on_gatt_client_resp_t t, rsi_ble_on_gatt_client_resp_t u,
    rsi_ble_on_event_indication_confirmation_t v, rsi_ble_on_gatt_client_resp_t w) {
    // Indices run from 0 to 22: the write event sits at 7, the read request at 10 and the MTU
    // event at 11.
    nwp_slots().gatt =
        slot_list(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w);
}

void rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t a, rsi_ble_on_smp_response_t b,
                                    rsi_ble_on_smp_passkey_t c, rsi_ble_on_smp_failed_t d,
                                    rsi_ble_on_encrypt_started_t e,
                                    rsi_ble_on_smp_passkey_display_t f, rsi_ble_on_sc_passkey_t g,
                                    rsi_ble_on_le_ltk_req_event_t h,
                                    rsi_ble_on_le_security_keys_t i,
                                    rsi_ble_on_cli_smp_response_t j, rsi_ble_on_sc_method_t k) {
    // Indices run from 0 to 10, with encryption started at 4 and the LTK request at 7.
    nwp_slots().smp = slot_list(a, b, c, d, e, f, g, h, i, j, k);
}
