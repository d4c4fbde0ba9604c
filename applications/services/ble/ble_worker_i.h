/* The worker's inside, for its handlers and tests. */
#pragma once

#include "ble_device.h"
#include "ble_nwp_event_processor.h"
#include "ble_transmitter.h"
#include "ble_worker.h"
#include "qoro/core/qoro_api_lock.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_WORKER_STACK_SIZE 3072u
#define BLE_WORKER_DEFAULT_NAME "Zorvik"
/* The text of an address: 17 characters and the NUL. */
#define BLE_WORKER_ADDRESS_TEXT_SIZE 18u

typedef struct {
    QoroApiLock api_lock;
    bool result;
} BleWorkerCmdEventData;

struct BleWorker {
    QoroThread* thread;
    QoroEventLoop* event_loop;
    QoroApiLock api_lock;
    BleIncomingNwpEventProcessor* event_proc;
    BleTransmitter* transport;
    BleDevice* device;
    BleWorkerCmdEventData* pending_command;
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;
    /* The front end heard of this connection: only then of its end. */
    bool connection_reported;
    /* Encryption has started on this connection: the serial services open. */
    bool link_encrypted;
};

extern BleWorker* ble_worker_instance;

int32_t ble_worker_thread_callback(void* context);
void ble_worker_invoke_connect_callback(void* context);
void ble_worker_invoke_disconnect_callback(BleWorker* worker);

#ifdef __cplusplus
}
#endif
