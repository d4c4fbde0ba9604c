/*
 * Supplies the one constant device configuration for the Wi-Fi client, as plain data with C
 * linkage.
 */
#include "wifi_config_client.h"

extern "C" {

// A namespace-scope const is private to its file in C++ unless declared extern first, which the
// included header does. The designated initialisers must keep the order of the structure's
// members, and members not named here are zero.
const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = SL_WIFI_CLIENT_MODE,
            .coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bit_map = 0x00600037u,
            .tcp_ip_feature_bit_map = 0x80000001u,
            .custom_feature_bit_map = 0x81001400u,
            .ext_custom_feature_bit_map = 0xA0402080u,
            .bt_feature_bit_map = 0xC0000000u,
            .ext_tcp_ip_feature_bit_map = 0x80000000u,
            .ble_feature_bit_map = 0xE81E1A50u,
            .ble_ext_feature_bit_map = 0x00186C14u,
            .config_feature_bit_map = 0x00000001u,
        },
    .ta_pool = {.tx_ratio_in_buffer_pool = 1, .rx_ratio_in_buffer_pool = 1,
                .global_ratio_in_buffer_pool = 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};
}
