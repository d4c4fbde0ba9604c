/*
 * The one bond: its record, kept byte for byte under NVM key 0x10001 (a
 * format devices already hold), and the processor's privacy set-up.
 */
#pragma once

#include <stdint.h>

#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_SECURITY_DATA_VERSION 1u

typedef struct __attribute__((packed)) {
    uint8_t version;
    uint8_t padding;
    rsi_bt_event_le_security_keys_t irk;
    rsi_bt_event_encryption_enabled_t ltk;
} BleSecurityData;
static_assert(sizeof(BleSecurityData) == 118, "the stored bond record is 118 bytes");

BleSecurityData* ble_security_alloc(void);
/* Loads the bond and sets up privacy; true when a bond was loaded. */
bool ble_security_init(BleSecurityData* data);
bool ble_security_load_data(BleSecurityData* data);
bool ble_security_save_data(const BleSecurityData* data);
/* Deletes the stored bond; the record in memory is reset whatever the result. */
bool ble_security_delete_data(BleSecurityData* data);
bool ble_security_pairing_present(const BleSecurityData* data);
bool ble_security_key_is_present(const uint8_t* key, uint32_t size);

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* data);
void ble_security_set_pairing_data(BleSecurityData* data,
                                   const rsi_bt_event_encryption_enabled_t* pairing);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* data);
void ble_security_set_rpa_data(BleSecurityData* data, const rsi_bt_event_le_security_keys_t* keys);

void ble_security_rpa_init(BleSecurityData* data);
bool ble_security_rpa_enable(BleSecurityData* data);
bool ble_security_rpa_disable(void);
void ble_security_generate_and_set_irk(void);

#ifdef __cplusplus
}
#endif
