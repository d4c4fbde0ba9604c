/*
 * One characteristic's value and its exchange with the other side: who
 * changed it last, and whether that change has been acknowledged.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_gatt_db.h"
#include "ble_intercom_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,
    BleCharacteristicStateModifiedRemote = 3,
    BleCharacteristicStateWaitResponse = 4,
} BleCharacteristicState;

typedef void (*BleDataUpdatedCallback)(uint8_t size, const uint8_t* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct BleCharacteristicObject BleCharacteristicObject;

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicConfig* config,
                                                  BleServiceObject* service);
/* Ends a pending exchange's hold on the value and restarts numbering. */
void ble_characteristic_reset(BleCharacteristicObject* characteristic);

const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* characteristic);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* characteristic);
/* 0 until the first value fixes it, for a characteristic without an initial value. */
uint8_t ble_characteristic_get_capacity(const BleCharacteristicObject* characteristic);
BleCharacteristicState ble_characteristic_get_state(const BleCharacteristicObject* characteristic);
uint32_t ble_characteristic_get_sequence_num(const BleCharacteristicObject* characteristic);

/* A peer's value: ModifiedLocal, the value held until the other side answers. */
bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, const uint8_t* data,
                                 size_t data_size);
bool ble_characteristic_set_data_from_remote(BleCharacteristicObject* characteristic,
                                             const uint8_t* data, size_t data_size);
/* Puts a refused peer write back: the earlier value and state, the hold released. */
void ble_characteristic_undo_local(BleCharacteristicObject* characteristic,
                                   BleCharacteristicState state, const uint8_t* data,
                                   uint8_t data_size);
bool ble_characteristic_is_modified(const BleCharacteristicObject* characteristic);
/* Whether it can go into a record now (Idle and WaitResponse cannot). */
bool ble_characteristic_is_encodable(const BleCharacteristicObject* characteristic);

const BleCharacteristicConfig* ble_characteristic_get_config(
    const BleCharacteristicObject* characteristic);
void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* characteristic);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* characteristic,
                                       uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* characteristic);

/* Writes the record into `out` (room for 9 + the value); returns its length, 0 if not encodable. */
size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* out);
/* Applies one record of a checked pack. */
bool ble_characteristic_decode(BleCharacteristicObject* characteristic,
                               const BleCharacteristicDataHeader* record, const uint8_t* data);

/* The first registration stays; null clears. */
void ble_characteristic_register_update_callback(BleCharacteristicObject* characteristic,
                                                 BleDataUpdatedCallback callback, void* context);
/* Null clears, anything else replaces. */
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* characteristic,
                                                  BleDataTransmitDoneCallback callback,
                                                  void* context);

#ifdef __cplusplus
}
#endif
