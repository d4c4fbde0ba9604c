/*
 * Values the other side set, on their way to the connected peer: as
 * indications when the peer asked for them, else as notifications through
 * a queue that respects the processor's buffers.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleTransmitterTypeIndication = 0,
    BleTransmitterTypeSet = 1,
    BleTransmitterTypeCount = 2,
} BleTransmitterType;

typedef struct BleTransmitter BleTransmitter;

typedef struct {
    uint16_t handle;
    uint16_t data_size;
    uint8_t remote_dev_address[6];
} BleDataHeader;

typedef struct {
    BleDataHeader header;
    uint8_t data[];
} BleDataItem;

typedef struct {
    void* (*alloc)(void);
    void (*free)(void* context);
    bool (*send)(void* context, const uint8_t* dev_addr, uint16_t handle, uint16_t data_size,
                 const uint8_t* data);
    void (*done)(void* context);
    void (*reset)(void* context);
    void (*subscribe)(void* context, QoroEventLoop* event_loop, void* owner);
    void (*unsubscribe)(void* context, QoroEventLoop* event_loop);
} BleTransmitterContract;

extern const BleTransmitterContract ble_transmitters[BleTransmitterTypeCount];

BleTransmitter* ble_transmitter_alloc(void);
bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* dev_addr,
                                uint16_t handle, uint16_t data_size, const uint8_t* data,
                                uint16_t cccd_value);
/* The peer confirmed an indication. */
void ble_transmitter_indication_done(BleTransmitter* transmitter);
/* The processor has buffer space again. */
void ble_transmitter_need_more_data(BleTransmitter* transmitter);
/* At connection close: queued notifications dropped, a pending indication released. */
void ble_transmitter_reset(BleTransmitter* transmitter);
/* The notification queue on the worker's loop; enable runs on that loop's thread. */
void ble_transmitter_subscribe(BleTransmitter* transmitter, QoroEventLoop* event_loop,
                               void* context);
void ble_transmitter_unsubscribe(BleTransmitter* transmitter, QoroEventLoop* event_loop);
void ble_transmitter_enable_notifications(BleTransmitter* transmitter);
/* Queued notifications not yet handed to the processor. */
uint32_t ble_transmitter_queued_notifications(BleTransmitter* transmitter);

#ifdef __cplusplus
}
#endif
