/*
 * Registers the service objects' services with the network processor's
 * GATT server and remembers which service and characteristic each value
 * and descriptor handle belongs to.
 */
#pragma once

#include <stdint.h>

#include "ble_gatt_db.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    BleServiceObject* service;
    uint16_t char_index;
} BleServiceRegistryEntry;

typedef struct BleServiceRegistry BleServiceRegistry;

BleServiceRegistry* ble_service_registry_alloc(void);
/* False, with nothing stored, when the processor refuses the service. */
bool ble_service_registry_add_service_entry(BleServiceRegistry* registry,
                                            BleServiceObject* service);
/* The entry of a value or descriptor handle, or null. */
const BleServiceRegistryEntry* ble_service_registry_get_service_entry(BleServiceRegistry* registry,
                                                                      uint16_t handle);
/* A disconnected peer's subscriptions end. */
void ble_service_registry_reset_cccds(BleServiceRegistry* registry);

void ble_service_registry_set_nwp_registration_info(BleServiceObject* service, uint16_t handle,
                                                    void* service_handler);
void ble_service_registry_prepare_uuid(const Char_UUID_t* stored, uint8_t size, uuid_t* out);
void ble_service_registry_prepare_128bit_uuid(const uint8_t stored[16], uuid_t* out);
uint16_t ble_service_registry_add_char_serv_att(void* serv_handler, uint16_t handle,
                                                uint8_t val_prop, uint16_t att_val_handle,
                                                uuid_t att_val_uuid);
uint16_t ble_service_registry_add_char_val_att(void* serv_handler, uint16_t handle,
                                               uuid_t att_type_uuid, uint8_t val_prop,
                                               const uint8_t* data, uint8_t data_len,
                                               uint8_t auth_read);

#ifdef __cplusplus
}
#endif
