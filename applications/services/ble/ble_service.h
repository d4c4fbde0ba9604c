/*
 * Service objects: one per GATT service, holding its characteristics and
 * exchanging their values with the other side in channel-5 service frames,
 * stop-and-wait per characteristic.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_characteristic.h"
#include "ble_gatt_db.h"
#include "ble_intercom_frame.h"
#include "intercom.h"
#include "qoro/core/qoro_message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleServiceFrame BleServiceFrame;

typedef struct {
    bool result;
    BleServiceObject* service;
} BleServiceObjectResult;

/* A queued frame: its service, its size, then the whole channel-5 frame. */
typedef struct {
    BleServiceObject* service;
    size_t data_size;
    uint8_t data[];
} BleServiceObjectMessage;

/* What became of a peer's write. */
typedef enum : uint8_t {
    BleServiceWriteStored = 0,  /* a descriptor: answer the peer now */
    BleServiceWritePending = 1, /* a value: answer once the other side acknowledged it */
    BleServiceWriteRefused = 2, /* answer with the ATT error at once */
} BleServiceWriteResult;

#define BLE_ATT_ERROR_WRITE_NOT_PERMITTED 0x03u
#define BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH 0x0Du
#define BLE_ATT_ERROR_UNLIKELY 0x0Eu

BleServiceObject* ble_service_alloc(const BleServiceConfig* config, QoroMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch);

const BleServiceConfig* ble_service_get_config(const BleServiceObject* service);
BleCharacteristicObject* ble_service_get_char(BleServiceObject* service, uint16_t index);
uint32_t ble_service_get_sequence_num(const BleServiceObject* service);
const char* ble_service_get_error(const BleServiceObject* service);
uint16_t ble_service_get_handle(const BleServiceObject* service);
void* ble_service_get_service_handler(const BleServiceObject* service);
/* Set by the registry once the processor holds the service. */
void ble_service_set_registration(BleServiceObject* service, uint16_t handle,
                                  void* service_handler);

/* Receive thread: copies the frame into a message for the service queue. */
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameHeader* frame);
bool ble_service_enqueue_message(BleServiceObject* service, size_t size, const void* data);
BleServiceObjectResult ble_service_process(BleServiceObjectMessage* message);
bool ble_service_enqueue_run(BleServiceObject* service);

void ble_service_deinit(BleServiceObject* service);
bool ble_service_is_ready(const BleServiceObject* service);
void ble_service_set_error(BleServiceObject* service, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
bool ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);

bool ble_service_target_execute(BleServiceObject* service, uint8_t frame_type, uint8_t command,
                                size_t data_size, const uint8_t* data);
bool ble_service_send_data(BleServiceObject* service, uint8_t command, uint8_t frame_type,
                           bool modified_only);
bool ble_service_prepare_send_intercom_frame(BleServiceObject* service, uint8_t frame_type,
                                             uint8_t command, bool result, size_t data_size,
                                             const uint8_t* data);
size_t ble_service_count_characteristics_and_size(BleServiceObject* service, bool modified_only,
                                                  uint32_t* count);
uint8_t* ble_service_create_intercom_service_data_pack(BleServiceObject* service,
                                                       bool modified_only, size_t* size);
/* Applies a pack that passed the whole-pack check. */
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* pack);

/* A peer's write, in the worker thread; `att_error` is set when refused. */
BleServiceWriteResult ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service,
                                                                    uint16_t index, uint16_t handle,
                                                                    const uint8_t* data,
                                                                    size_t data_size,
                                                                    uint8_t* att_error);

/* Installed on every characteristic at service Init. */
void ble_characteristic_update_callback(uint8_t size, const uint8_t* data, void* context);
void ble_char_tx_done_cb(void* context);

#ifdef __cplusplus
}
#endif
