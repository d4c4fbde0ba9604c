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

/* What the Bluetooth LE service drives: the worker's life and the bond. */
typedef struct BleWorker BleWorker;
/* `address`: the peer's address text (18 bytes with the NUL), or 18 zeros. */
typedef void (*BleConnectionStateChanged)(void* context, bool connected, const uint8_t* address);
BleWorker* ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx);
void ble_worker_start(void);
void ble_worker_stop(void);
bool ble_worker_pairing_exists(void);
/* Served on the idle device in the caller's thread while the worker thread is stopped. */
bool ble_worker_forget_pairing(void);
/* After a start: whether the device advertises, or holds a connection. */
bool ble_worker_is_advertising(void);
bool ble_worker_is_connected(void);

#ifdef __cplusplus
}
#endif
