/*
 * The command engine of "BleSrv": system commands one at a time, those the
 * other side sends (run at once from the mailbox) and those this side starts
 * (queued, then run as frames of their own).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_intercom_frame.h"
#include "qoro/core/qoro_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ble Ble;
typedef struct BleCommandEngine BleCommandEngine;

typedef bool (*BleCommandHandler)(BleIntercomFrameGeneric* frame, Ble* ble);

typedef struct {
    BleCommandHandler request;
    BleCommandHandler response;
} BleCommandItem;

typedef struct BleCommand BleCommand;

BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands,
                                           uint8_t commands_count, QoroEventLoop* event_loop);
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame);
/* False when the queue stayed full; a SetStatus is then kept, the latest one, for later. */
bool ble_command_engine_put_command_no_wait(BleCommandEngine* engine, uint8_t code,
                                            const void* data, size_t data_size);
void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data,
                                            size_t data_size, bool result);

BleCommand* ble_command_alloc(uint8_t code, size_t data_size, const void* data, bool sync);
void ble_command_free(BleCommand* command);

#ifdef __cplusplus
}
#endif
