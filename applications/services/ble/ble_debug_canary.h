/* A log guard: a warning that repeats is printed once until the guard is reset. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleCanaryTypeHitOnce = 0,
    BleCanaryTypeHitAlways = 1,
} BleCanaryType;

typedef struct BleDebugCanary BleDebugCanary;

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type);
void ble_debug_canary_free(BleDebugCanary* canary);
bool ble_debug_canary_hit(BleDebugCanary* canary);
void ble_debug_canary_reset(BleDebugCanary* canary);
void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));

#ifdef __cplusplus
}
#endif
