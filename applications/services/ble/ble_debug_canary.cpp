/*
 * Decides under a mutex whether an event should be reported, and formats and logs the message when
 * it should. The direct query and the logging call share one decision helper, so both use up the
 * same single hit of a once-only guard.
 */
#include "ble_debug_canary.h"

#include <stdarg.h>
#include <stdlib.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_string.h"

struct BleDebugCanary {
    bool state;
    BleCanaryType type;
    uint32_t hit_count;
    QoroMutex* lock;
    void (*callback)(void* context);
};

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type) {
    auto* canary = static_cast<BleDebugCanary*>(malloc(sizeof(BleDebugCanary)));
    canary->type = type;
    canary->lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    return canary;
}

void ble_debug_canary_free(BleDebugCanary* canary) {
    qoro_assert(canary);
    qoro_mutex_free(canary->lock);
    free(canary);
}

// The caller must hold lock, because the test and the update of state have to be one step. After a
// reset, three calls return true, false, false for BleCanaryTypeHitOnce, with hit_count staying at
// 1; BleCanaryTypeHitAlways returns true each time and counts to 3.
static bool hit_locked(BleDebugCanary* canary) {
    if (canary->type == BleCanaryTypeHitOnce && canary->state) {
        return false;
    }
    canary->state = true;
    canary->hit_count++;
    return true;
}

bool ble_debug_canary_hit(BleDebugCanary* canary) {
    qoro_assert(canary);
    qoro_mutex_acquire(canary->lock, QoroWaitForever);
    bool hit = hit_locked(canary);
    qoro_mutex_release(canary->lock);
    return hit;
}

void ble_debug_canary_reset(BleDebugCanary* canary) {
    qoro_assert(canary);
    qoro_mutex_acquire(canary->lock, QoroWaitForever);
    canary->state = false;
    canary->hit_count = 0;
    qoro_mutex_release(canary->lock);
}

void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...) {
    qoro_assert(canary);
    qoro_assert(tag);
    qoro_assert(format);
    qoro_mutex_acquire(canary->lock, QoroWaitForever);
    // A suppressed message returns to the unlock without formatting or allocating anything.
    if (hit_locked(canary)) {
        va_list args;
        va_start(args, format);
        QoroString* text = qoro_string_alloc_vprintf(format, args);
        va_end(args);
        QORO_LOG_W(tag, "%s", qoro_string_get_cstr(text));
        qoro_string_free(text);
    }
    qoro_mutex_release(canary->lock);
}
