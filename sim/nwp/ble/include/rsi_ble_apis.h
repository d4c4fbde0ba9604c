/*
 * The vendor SDK's Bluetooth LE host API as the firmware calls it: the GATT
 * server's service and attribute registration. Statuses are int32: 0 is
 * success. The network processor's Bluetooth LE host answers these calls.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_ERROR_BLE_DEV_BUF_FULL (-31)
#define RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS (-39)

/* The 128-bit form as the processor takes it; in memory little-endian. */
typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

typedef struct {
    uint8_t size; /* 2 or 16 */
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;
static_assert(sizeof(uuid_t) == 20, "the processor's UUID is 20 bytes");

typedef struct {
    void* serv_handler;
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

#define RSI_BLE_ATT_MAX_DATA_LEN 240u

typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;
    uuid_t att_uuid;
    uint8_t property;
    uint16_t data_len;
    uint8_t data[RSI_BLE_ATT_MAX_DATA_LEN];
} rsi_ble_req_add_att_t;

int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* request);

/* Answers to the peer, and values pushed to it; `dev_addr` is its 6-byte address. */
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error);
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data);
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data);

/* The security keys event's record, as the processor delivers it. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[6];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys record is 80 bytes");

/* The encryption-started event's record. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t reserved;
} rsi_bt_event_encryption_enabled_t;
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption record is 36 bytes");

/* Privacy: the local IRK, the resolving list, address resolution. */
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* size);
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_addr_type,
                           const uint8_t* remote_addr, const uint8_t* peer_irk,
                           const uint8_t* local_irk);
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_addr_type, const uint8_t* remote_addr,
                                 uint8_t privacy_mode);

static inline void rsi_uint16_to_2bytes(uint8_t* bytes, uint16_t value) {
    bytes[0] = (uint8_t)(value & 0xFFu);
    bytes[1] = (uint8_t)(value >> 8);
}

#ifdef __cplusplus
}
#endif
