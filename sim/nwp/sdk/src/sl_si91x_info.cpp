// The SDK's information calls: each one command to the network processor.
#include <string.h>

#include "nwp_info_hif.h"
#include "rsi_bt_common_apis.h"
#include "sl_si91x_driver_i.h"
#include "sl_wifi.h"

extern "C" {

// Fetches one fixed-size value per call with an empty command and waits for the reply. The answer
// lands in a local first and reaches the caller only when the status is OK and the length is
// exact, so a failure leaves the caller's buffer untouched. Both calls need a successful
// sl_wifi_init before them.
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    const sl_status_t fault = nwp_fault_take("sl_wifi_get_firmware_version");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (version == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    sl_wifi_firmware_version_t answer = {};
    uint32_t length = 0;
    const sl_status_t status =
        sdk_command(static_cast<NwpCommand>(NWP_COMMAND_FIRMWARE_VERSION), nullptr, 0, &answer,
                    sizeof(answer), &length, kSdkCommandTimeoutMs);
    if (status == SL_STATUS_OK && length != sizeof(answer)) {
        return SL_STATUS_FAIL;
    }
    if (status == SL_STATUS_OK) {
        *version = answer;
    }
    return status;
}

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    const sl_status_t fault = nwp_fault_take("rsi_bt_get_local_device_address");
    if (fault != SL_STATUS_OK) {
        // This interface returns int32_t, so SDK status codes pass through as they are, with 0 for
        // success.
        return static_cast<int32_t>(fault);
    }
    if (resp == nullptr) {
        return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    }
    uint8_t address[6] = {};
    uint32_t length = 0;
    const sl_status_t status =
        sdk_command(static_cast<NwpCommand>(NWP_COMMAND_BT_LOCAL_ADDRESS), nullptr, 0, address,
                    sizeof(address), &length, kSdkCommandTimeoutMs);
    // An address needs all 6 bytes; a reply of 5 is a failure and nothing is copied out.
    if (status == SL_STATUS_OK && length != sizeof(address)) {
        return static_cast<int32_t>(SL_STATUS_FAIL);
    }
    if (status == SL_STATUS_OK) {
        memcpy(resp, address, sizeof(address));
    }
    return static_cast<int32_t>(status);
}

}  // extern "C"
