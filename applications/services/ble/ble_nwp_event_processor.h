/*
 * The events the network processor's callbacks hand over to the worker
 * thread, the queue that carries them and its dispatcher.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleIncomingNwpEventTypeUnknown = 0,
    BleIncomingNwpEventTypeExit = 1,
    BleIncomingNwpEventTypeForgetPaired = 2,
    BleIncomingNwpEventTypeConnected = 3,
    BleIncomingNwpEventTypeDisconnected = 4,
    BleIncomingNwpEventTypePhyUpdateComplete = 5,
    BleIncomingNwpEventTypeConnUpdate = 6,
    BleIncomingNwpEventTypeDataLengthChange = 7,
    BleIncomingNwpEventTypeReceiveRemoteFeatures = 8,
    BleIncomingNwpEventTypeReadRequest = 9,
    BleIncomingNwpEventTypeWrite = 10,
    BleIncomingNwpEventTypeDataTransmit = 11,
    BleIncomingNwpEventTypeMtu = 12,
    BleIncomingNwpEventTypeSmpResponse = 13,
    BleIncomingNwpEventTypeSmpEncryptStarted = 14,
    BleIncomingNwpEventTypeSmpLtkRequest = 15,
    BleIncomingNwpEventTypeSmpSecurityKeys = 16,
    BleIncomingNwpEventTypeSmpPairingFailed = 17,
    BleIncomingNwpEventTypeCount = 18,
} BleIncomingNwpEventType;

typedef struct {
    BleIncomingNwpEventType type;
    size_t data_size;
    void* data;
} BleIncomingNwpEvent;

typedef struct BleIncomingNwpEventProcessor BleIncomingNwpEventProcessor;

/* Items of the processor's queue. */
#define BLE_INCOMING_NWP_EVENT_QUEUE_SIZE 20u
/* How long a callback may wait for room in the queue. */
#define BLE_INCOMING_NWP_EVENT_SPAWN_TIMEOUT_MS 100u
/* Disconnections, stops and forgets are kept when the queue stays full. */
#define BLE_INCOMING_NWP_EVENT_HELD_MAX 4u

BleIncomingNwpEvent* ble_incoming_nwp_event_alloc(BleIncomingNwpEventType type, size_t data_size,
                                                  const void* data);
void ble_incoming_nwp_event_free(BleIncomingNwpEvent* event);

/* `context` is handed to every handler. */
BleIncomingNwpEventProcessor* ble_incoming_nwp_event_processor_alloc(void* context);
void ble_incoming_nwp_event_processor_subscribe(BleIncomingNwpEventProcessor* processor,
                                                QoroEventLoop* event_loop);
void ble_incoming_nwp_event_processor_unsubscribe(BleIncomingNwpEventProcessor* processor,
                                                  QoroEventLoop* event_loop);
/* Any thread: copies `data_size` bytes of `data` into the queue, or discards the event. */
void ble_incoming_nwp_event_processor_spawn_event(BleIncomingNwpEventProcessor* processor,
                                                  BleIncomingNwpEventType type, size_t data_size,
                                                  const void* data);
void ble_incoming_nwp_event_processor_set_run_guard(BleIncomingNwpEventProcessor* processor,
                                                    bool run);
void ble_incoming_nwp_event_processor_flush_pending(BleIncomingNwpEventProcessor* processor);
void ble_incoming_nwp_event_processor_queue_handler(QoroEventLoopObject* object, void* context);

/* Events waiting in the queue, and those kept while it was full. */
uint32_t ble_incoming_nwp_event_processor_queued(BleIncomingNwpEventProcessor* processor);
size_t ble_incoming_nwp_event_processor_held(BleIncomingNwpEventProcessor* processor);

typedef bool (*BleWorkerEventHandler)(size_t data_size, void* data, void* context);

/* The handlers by event type; provided by the worker. */
extern const BleWorkerEventHandler event_handlers[BleIncomingNwpEventTypeCount];

#ifdef __cplusplus
}
#endif
