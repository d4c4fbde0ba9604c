/*
 * The worker's front-end operations that the service objects call. The
 * worker itself is its own module; these are the calls it answers.
 */
#pragma once

#include <stdint.h>

#include "ble_gatt_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True once a system Init has made the worker. */
bool ble_worker_exists(void);
bool ble_worker_register_service(BleServiceObject* service);
void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
void ble_worker_set_name(const char* new_name);

#ifdef __cplusplus
}
#endif
