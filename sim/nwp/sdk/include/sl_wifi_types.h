/*
 * Types of the vendor's Wi-Fi interface: interfaces, security modes, the
 * device and client configurations, scans, the module-state record and the
 * callbacks. Host build; layouts the firmware reads are packed and fixed.
 */
#ifndef SL_WIFI_TYPES_H
#define SL_WIFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the data that crosses the Wi-Fi interface in both directions. The device configuration
   goes in at start, the client and scan configurations go in with their commands, and answers come
   back as filled records or through registered callbacks. Callbacks are registered per event
   group, and an event value tells in its top bit whether it reports a failure. The two packed
   records have fixed sizes checked at compile time, so a field cannot be added or widened
   unnoticed. */
typedef uint32_t sl_wifi_interface_t;
#define SL_WIFI_CLIENT_INTERFACE ((sl_wifi_interface_t)1)
#define SL_WIFI_AP_INTERFACE ((sl_wifi_interface_t)2)
#define SL_WIFI_2_4GHZ_INTERFACE ((sl_wifi_interface_t)4)
/* Interface values are bit flags: 1 | 4 gives 5, the client on the 2.4 GHz band. */
#define SL_WIFI_CLIENT_2_4GHZ_INTERFACE (SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE)

typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    /* Does not fit the one-byte security_mode of a scan result, where it would be cut to 0xFF. */
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
    SL_WIFI_BAND_MODE_5GHZ = 2,
    SL_WIFI_BAND_MODE_DUAL = 3,
} sl_wifi_band_mode_t;

typedef enum {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

typedef enum {
    SL_WIFI_CLIENT_MODE = 0,
    SL_WIFI_ACCESS_POINT_MODE = 6,
} sl_wifi_operation_mode_t;

typedef enum {
    SL_WIFI_SYSTEM_WLAN_MODE = 1,
    SL_WIFI_SYSTEM_WLAN_BLE_MODE = 13,
} sl_wifi_system_coex_mode_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint16_t oper_mode;
    uint16_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_buffer_configuration_t;

typedef struct {
    uint8_t boot_option;
    const sl_mac_address_t* mac_address; /* null: the processor's own */
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_buffer_configuration_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

/* The association tests use {0xFFFFFFFF, 5, 40, 0}; the 5 is what puts their failed rejoins 5000
   ms apart. */
typedef struct {
    uint32_t max_retry_attempts;
    uint32_t scan_interval; /* seconds between rejoin attempts */
    uint32_t beacon_missed_count;
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

/* A name of 32 bytes fills the array and leaves no room for a terminator, so read it by length and
   not as a C string. */
typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    SL_WIFI_SCAN_TYPE_PASSIVE = 1,
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

/* One stored scan result, 46 bytes. `rssi` is the magnitude of the dBm value. */
typedef struct __attribute__((packed)) {
    uint8_t rf_channel;
    uint8_t security_mode;
    uint8_t rssi;
    uint8_t network_type;
    /* Two bytes longer than the longest name, so a 32-byte name can still be followed by a zero. */
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_extended_scan_result_t;
#ifdef __cplusplus
/* 4 single bytes + 34 + 6 + 2 = 46. */
static_assert(sizeof(sl_wifi_extended_scan_result_t) == 46, "scan result layout");
#endif

/* The caller owns the array and the counter. array_length is the capacity in entries, not bytes;
   the number stored comes back through result_count. The scan test leaves all the filters null and
   gets networks of every security mode. */
typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;
    uint16_t* result_count;
    const uint8_t* channel_filter;
    const uint8_t* security_mode_filter;
    const uint8_t* rssi_filter;
    const uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
} sl_wifi_encryption_t;

typedef enum {
    SL_WIFI_BSS_TYPE_INFRASTRUCTURE = 0,
} sl_wifi_bss_type_t;

typedef uint32_t sl_wifi_credential_id_t;

/* credential_id refers to a secret stored beforehand with sl_net_set_credential; it is zero for an
   open network. */
typedef struct {
    sl_wifi_ssid_t ssid;
    uint8_t channel;
    sl_mac_address_t bssid;
    sl_wifi_bss_type_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

/* What the processor knows of the joined network. */
typedef struct {
    uint16_t wlan_state; /* 1 associated */
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;
    uint8_t bssid[6];
} sl_wifi_interface_info_t;

/* The module-state report of the statistics events, 14 bytes. */
typedef struct __attribute__((packed)) {
    uint32_t timestamp;
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi;
    uint8_t bssid[6];
} sl_wifi_module_state_stats_t;
#ifdef __cplusplus
/* 4 + 4 single bytes + 6 = 14. Without packing, the 32-bit timestamp would round the size up to 16
   and reports would no longer match by length. */
static_assert(sizeof(sl_wifi_module_state_stats_t) == 14, "module-state layout");
#endif

typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_STATS_RESPONSE_EVENTS = 4,
    /* Set apart from the listed groups, whose highest value is 4; it is not one more than the last
       of them. */
    SL_WIFI_EVENT_GROUP_COUNT = 8,
} sl_wifi_event_group_t;

typedef uint32_t sl_wifi_event_t;
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0)
/* The low 16 bits are 4, the value of SL_WIFI_STATS_RESPONSE_EVENTS, the group whose callback
   receives this event. */
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x50004)
/* Set in an event value when the event reports a failure; the status is then
 * the first 32-bit word of the event's data. */
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)0x80000000u)

/* This form has no status parameter: on a failure event the status must be read from the first
   word of data. The v2 form below receives it as an argument. */
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data,
                                                     uint32_t data_length, void* arg);
typedef sl_status_t (*sl_wifi_callback_function_v2_t)(sl_wifi_event_t event, sl_status_t status,
                                                        void* data, uint32_t data_length,
                                                        void* arg);

/* A received data frame: a 16-byte frame descriptor, then the frame. */
typedef struct sl_wifi_buffer_s sl_wifi_buffer_t;

#ifdef __cplusplus
}
#endif

#endif /* SL_WIFI_TYPES_H */
