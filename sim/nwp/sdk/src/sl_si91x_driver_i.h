// Inside the vendor SDK: the command path, the threads and the callbacks.
#pragma once

#include <stdint.h>

#include "nwp_hif.h"
#include "sl_wifi.h"

// Sends one command and blocks the caller until the processor answers or
// `timeout_ms` passes (SL_STATUS_TIMEOUT). `answer` takes at most
// `answer_capacity` bytes of the reply; `answer_length` may be null.
sl_status_t sdk_command(NwpCommand id, const void* payload, uint32_t payload_length, void* answer,
                        uint32_t answer_capacity, uint32_t* answer_length, uint32_t timeout_ms);
// Makes the SDK's threads (once).
void sdk_start_threads(void);
// Powers the processor and waits until it reports ready.
sl_status_t sdk_boot(uint32_t timeout_ms);
bool sdk_wifi_ready(void);
void sdk_set_wifi_ready(bool ready);
// The stored credential of `id`: false when none.
bool sdk_credential_get(uint32_t id, uint8_t* data, uint32_t capacity, uint32_t* length);

// Runs the registered Bluetooth LE callback of one NWP_EVENT_BLE event.
void sdk_ble_deliver_event(const uint8_t* data, uint32_t length);

constexpr uint32_t kSdkCommandTimeoutMs = 5000;
