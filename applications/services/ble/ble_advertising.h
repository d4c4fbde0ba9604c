/*
 * The advertising set: the advertised name, the advertising and scan
 * response data, and the processor's one legacy, connectable, scannable
 * extended advertising set, open (anyone, name published) or bonded
 * (private address, accept list, no name).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_mutex.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The manufacturer's Bluetooth company identifier in the open-mode data. */
#ifndef BLE_ADVERTISE_COMPANY_ID
#define BLE_ADVERTISE_COMPANY_ID 0xFFFFu
#endif

#define BLE_ADVERTISE_NAME_MAX 29u

typedef struct __attribute__((packed)) {
    uint8_t length;
    uint8_t type;
} BleAdvertiseHeader;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint8_t data;
} BleAdvertiseByteData;
static_assert(sizeof(BleAdvertiseByteData) == 3, "byte AD structure is 3 bytes");

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint16_t data;
} BleAdvertiseWordData;
static_assert(sizeof(BleAdvertiseWordData) == 4, "word AD structure is 4 bytes");

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint16_t data;
} BleAdvertiseServiceClassUUID;
static_assert(sizeof(BleAdvertiseServiceClassUUID) == 4, "service class AD structure is 4 bytes");

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    char data[BLE_ADVERTISE_NAME_MAX];
} BleAdvertiseLocalName;
static_assert(sizeof(BleAdvertiseLocalName) == 31, "the name block fills a legacy PDU");

typedef struct __attribute__((packed)) {
    BleAdvertiseByteData flags;
    BleAdvertiseServiceClassUUID service_class;
} BleAdvertiseConfigAnonymous;
static_assert(sizeof(BleAdvertiseConfigAnonymous) == 7, "bonded advertising data is 7 bytes");

typedef struct __attribute__((packed)) {
    BleAdvertiseConfigAnonymous anonymous;
    BleAdvertiseWordData appearance;
    BleAdvertiseWordData manufacturer;
} BleAdvertiseConfigPublic;
static_assert(sizeof(BleAdvertiseConfigPublic) == 15, "open advertising data is 15 bytes");

typedef enum : uint8_t {
    BleAdvertiseAeDataTypeAdvertise = RSI_BLE_AE_DATA_TYPE_ADVERTISE,
    BleAdvertiseAeDataTypeScanResponse = RSI_BLE_AE_DATA_TYPE_SCAN_RESPONSE,
} BleAdvertiseAeDataType;

typedef struct {
    QoroMutex* lock;
    BleAdvertiseLocalName* local_name;
} BleAdvertiseContext;

extern const BleAdvertiseConfigPublic advertise_config_template;

BleAdvertiseContext* ble_advertise_alloc(void);
/* Takes effect at the next start; longer than 29 characters: 26 and "...". */
void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name);
/* `key` is the bond's key record, read only in bonded mode. True when enabled. */
bool ble_advertise_start(BleAdvertiseContext* instance, bool advertise_to_paired_only,
                         const rsi_bt_event_le_security_keys_t* key);
bool ble_advertise_stop(BleAdvertiseContext* instance);

void ble_advertise_refresh_data(BleAdvertiseContext* instance, bool paired);
void ble_advertise_set_ae_data(BleAdvertiseAeDataType type, uint8_t size, const void* data);
void ble_advertise_set_extended_params(const rsi_bt_event_le_security_keys_t* key,
                                       bool advertise_to_paired_only);
void ble_advertise_set_scan_params(void);
int32_t ble_advertise_nwp_start_stop(bool start);

#ifdef __cplusplus
}
#endif
