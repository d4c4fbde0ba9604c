/* The buffer in which a service builds its outgoing frames, one at a time. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleServiceFrame BleServiceFrame;

BleServiceFrame* ble_service_frame_alloc(void);
bool ble_service_frame_lock(BleServiceFrame* frame);
/* Zeroes what was written and lets the next sender in; nothing if not locked. */
void ble_service_frame_unlock(BleServiceFrame* frame);
void ble_service_frame_append_data(BleServiceFrame* frame, const void* data, size_t size);
const uint8_t* ble_service_frame_get_data_ptr(const BleServiceFrame* frame);
size_t ble_service_frame_get_data_size(const BleServiceFrame* frame);

#ifdef __cplusplus
}
#endif
