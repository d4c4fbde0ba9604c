/*
 * The Bluetooth LE service "BleSrv": channel 5's front end. System frames
 * (initialise, enable, disable, status, forget the bond, deinitialise) run
 * one at a time through the command engine; service frames go to their
 * service object. The radio side is the worker's.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_intercom_frame.h"
#include "ble_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ble Ble;

typedef enum : uint32_t {
    BleEventTypeFrameReceived = 1,
    BleEventTypeFrameLost = 2,
    BleEventTypeIntercomInit = 4,
    BleEventTypeIntercomDeinit = 8,
} BleEventType;

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result,
                                              void* context);

int32_t ble_srv(void* arg);
Ble* ble_alloc(void);

/* Channel 5's receive callback, in "IntercomRxSrv": checks, then copies or queues. */
void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context);

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);
void ble_check_invoke_service_process_result(Ble* ble, BleServiceObjectResult result);

/* The worker's connection report, in its thread: queued as a SetStatus. */
void ble_connection_changed_callback(void* context, bool connected,
                                     const uint8_t* remote_dev_address);

BleServiceStatus ble_get_status(const Ble* ble);
BleServiceObject* ble_get_service(Ble* ble, uint8_t index);
const char* ble_get_error(const Ble* ble);

#ifdef __cplusplus
}
#endif
