/*
 * A connected peer's writes: handed to the service object, and answered
 * only once the other side has acknowledged a new value.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_gatt_db.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleReceiverContext BleReceiverContext;

/* Answers the peer at `peer_addr`; `type` is the response type. */
typedef void (*BleReceiverConfirmHandler)(const uint8_t* peer_addr, uint8_t type);

#define BLE_ATT_OPCODE_WRITE_REQUEST 0x12u

BleReceiverContext* ble_receiver_alloc(const uint8_t peer_addr[6]);
void ble_receiver_free(BleReceiverContext* context);
/* Worker thread: false when the write could not be taken in (nothing answered). */
bool ble_receiver_process_write_request(BleReceiverContext* context, BleServiceObject* service,
                                        uint16_t char_index, uint16_t handle, size_t data_size,
                                        const uint8_t* data);
/* The other side acknowledged the value of `handle`. */
void ble_receiver_transfer_confirm(BleReceiverContext* context, uint16_t handle,
                                   uint8_t cccd_value);
void ble_receiver_enable(BleReceiverContext* context);

void ble_receiver_confirm_write(const uint8_t* peer_addr, uint8_t type);
void ble_receiver_confirm_indicate(const uint8_t* peer_addr, uint8_t type);
void ble_receiver_send_confirm(BleReceiverContext* context, BleReceiverConfirmHandler handler,
                               uint8_t type);
/* The handle of the write waiting for its acknowledgement, 0 if none. */
uint16_t ble_receiver_pending_handle(const BleReceiverContext* context);

#ifdef __cplusplus
}
#endif
