// The SDK's Wi-Fi calls: each checks its arguments, then is one command to
// the network processor.
#include <string.h>

#include "sl_si91x_driver_i.h"
#include "sl_wifi.h"

namespace {

// Maps the Wi-Fi calls onto processor commands, with sl_wifi_init opening the way for the rest: it
// starts the driver's threads, boots the processor, sends the configuration and only then sets the
// ready flag that sdk_command checks. Calls that begin with nwp_fault_take return its status
// before looking at their arguments if it is not OK. Scanning takes two steps, a start command and
// a later fetch of the stored results. Apart from the ready flag, which the driver holds, nothing
// is remembered between calls.
constexpr uint32_t kBootTimeoutMs = 3000;
constexpr uint32_t kMaxFrameLength = 1600;

// Tests one bit, so a combined interface value that includes the client passes.
bool is_client(sl_wifi_interface_t interface) {
    return (interface & SL_WIFI_CLIENT_INTERFACE) != 0;
}

}  // namespace

extern "C" {

// sl_wifi_start_scan sends only the scan type from this; the other fields do not reach the
// processor.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
     0xFFFFFFFFu},
    0,
};

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}

// The last two arguments are ignored, the event handler included; callbacks are registered through
// sli_wifi_set_callback. The call can block for up to 3000 ms of boot and then for the whole
// command timeout.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void*,
                         sl_wifi_event_handler_t) {
    sl_status_t status = nwp_fault_take("sl_wifi_init");
    if (status != SL_STATUS_OK) {
        return status;
    }
    if (configuration == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (sdk_wifi_ready()) {
        return SL_STATUS_ALREADY_INITIALIZED;
    }
    // The threads must run before the boot, since the ready report is delivered by one of them.
    sdk_start_threads();
    status = sdk_boot(kBootTimeoutMs);
    if (status == SL_STATUS_OK) {
        status = sdk_command(NwpCommandInit, configuration, sizeof(*configuration), nullptr, 0,
                             nullptr, kSdkCommandTimeoutMs);
    }
    // Set only after the init command, which sdk_command lets through without it. A failure at
    // either step leaves the flag false, so the call may be tried again.
    sdk_set_wifi_ready(status == SL_STATUS_OK);
    return status;
}

sl_status_t sl_wifi_deinit(void) {
    // The flag falls before the power does, so new commands are refused with
    // SL_STATUS_NOT_INITIALIZED. The threads and queues stay for the next sl_wifi_init.
    sdk_set_wifi_ready(false);
    nwp_hif_power(false);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_set_advanced_client_configuration");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (configuration == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    return sdk_command(NwpCommandSetAdvancedClientConfig, configuration, sizeof(*configuration),
                       nullptr, 0, nullptr, kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_get_mac_address");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (mac == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // The reply is written straight into the caller's structure, limited to the size of octet.
    return sdk_command(NwpCommandGetMacAddress, nullptr, 0, mac->octet, sizeof(mac->octet),
                       nullptr, kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_start_scan");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (configuration == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    // A scan for one named network is not supported, so optional_ssid must be null.
    if (!is_client(interface) || optional_ssid != nullptr) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    const uint8_t type = static_cast<uint8_t>(configuration->type);
    // The status is that of the command; the scan's end is announced separately, through the
    // callback of SL_WIFI_SCAN_RESULT_EVENTS.
    return sdk_command(NwpCommandScan, &type, sizeof(type), nullptr, 0, nullptr,
                       kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_get_stored_scan_results");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (parameters == nullptr || parameters->scan_results == nullptr ||
        parameters->result_count == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // The array's size in records is both the request and the limit on the reply, so the processor
    // knows how many fit and the driver copies no more than that.
    const uint16_t most = parameters->array_length;
    // Starts at 0 and stays there if the command is refused or times out, so result_count is then
    // 0. Otherwise the byte count is divided by the record size, and a partial record at the end
    // is not counted.
    uint32_t length = 0;
    const sl_status_t status = sdk_command(
        NwpCommandGetScanResults, &most, sizeof(most), parameters->scan_results,
        most * static_cast<uint32_t>(sizeof(sl_wifi_extended_scan_result_t)), &length,
        kSdkCommandTimeoutMs);
    *parameters->result_count =
        static_cast<uint16_t>(length / sizeof(sl_wifi_extended_scan_result_t));
    return status;
}

// Does nothing before sl_wifi_init, and gives the caller no sign if the command fails.
void sli_wifi_flush_scan_results_database(void) {
    if (sdk_wifi_ready()) {
        sdk_command(NwpCommandFlushScanResults, nullptr, 0, nullptr, 0, nullptr,
                    kSdkCommandTimeoutMs);
    }
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_connect");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (access_point == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    // The length bound keeps the copy below within the SSID's own array. An interface other than
    // the client is an invalid parameter here, where most calls answer SL_STATUS_NOT_SUPPORTED.
    if (!is_client(interface) || access_point->ssid.length > sizeof(access_point->ssid.value)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    NwpJoinRequest join = {};
    memcpy(join.ssid, access_point->ssid.value, access_point->ssid.length);
    join.ssid_length = access_point->ssid.length;
    join.security = static_cast<uint8_t>(access_point->security);
    uint32_t length = 0;
    // Id 0 means no credential. When it is 0 or nothing is stored under the id, the join still
    // goes out, with passphrase_length 0.
    if (access_point->credential_id != 0 &&
        sdk_credential_get(access_point->credential_id, join.passphrase, sizeof(join.passphrase),
                           &length)) {
        join.passphrase_length = static_cast<uint8_t>(length);
    }
    // Waits for the caller's own timeout_ms instead of the usual kSdkCommandTimeoutMs.
    const sl_status_t status =
        sdk_command(NwpCommandJoin, &join, sizeof(join), nullptr, 0, nullptr, timeout_ms);
    // Clears the passphrase from the stack whatever the outcome; the queued copy is wiped by the
    // command engine.
    memset(&join, 0, sizeof(join));
    return status;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_disconnect");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    return sdk_command(NwpCommandDisconnect, nullptr, 0, nullptr, 0, nullptr,
                       kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface,
                                       sl_wifi_interface_info_t* info) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_get_interface_info");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (info == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // The reply is taken as the raw bytes of the structure, so the processor's side must use the
    // same layout.
    return sdk_command(NwpCommandGetInterfaceInfo, nullptr, 0, info, sizeof(*info), nullptr,
                       kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_get_signal_strength");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (rssi == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface)) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    return sdk_command(NwpCommandGetSignalStrength, nullptr, 0, rssi, sizeof(*rssi), nullptr,
                       kSdkCommandTimeoutMs);
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_send_raw_data_frame");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    // An empty frame is reported as a null pointer too, not as an invalid parameter.
    if (data == nullptr || data_length == 0) {
        return SL_STATUS_NULL_POINTER;
    }
    // A frame of 1600 bytes passes and one of 1601 is refused.
    if (!is_client(interface) || data_length > kMaxFrameLength) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // The frame is copied before it is queued, so the caller may reuse data once this returns,
    // even after a timeout.
    return sdk_command(NwpCommandSendFrame, data, data_length, nullptr, 0, nullptr,
                       kSdkCommandTimeoutMs);
}

}
