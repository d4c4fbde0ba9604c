/*
 * Guards one reusable, growing byte buffer that serves a single sender at a time. A sender takes
 * the lock, appends the pieces of its frame in order, reads back pointer and size, then unlocks,
 * which empties the buffer but keeps its memory for the next frame.
 */
#include "ble_service_frame.h"

#include <stdlib.h>
#include <string.h>

#include "ble_intercom_frame.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_semaphore.h"

#define TAG "BleSrvFrame"

namespace {
constexpr QoroWait kLockWaitMs = 500;
}

struct BleServiceFrame {
    bool pending;
    QoroSemaphore* lock;
    size_t size;
    uint8_t* buf;
    size_t free_offset;
};

BleServiceFrame* ble_service_frame_alloc(void) {
    auto* frame = static_cast<BleServiceFrame*>(malloc(sizeof(BleServiceFrame)));
    frame->lock = qoro_semaphore_alloc(1, 1);
    return frame;
}

bool ble_service_frame_lock(BleServiceFrame* frame) {
    qoro_assert(frame);
    if (qoro_semaphore_acquire(frame->lock, kLockWaitMs) != QoroStatusOk) {
        QORO_LOG_W(TAG, "Failed to lock frame");
        return false;
    }
    frame->pending = true;
    return true;
}

void ble_service_frame_unlock(BleServiceFrame* frame) {
    qoro_assert(frame);
    if (!frame->pending) {
        return;
    }
    if (frame->free_offset != 0) {
        memset(frame->buf, 0, frame->free_offset);
    }
    frame->free_offset = 0;
    // Cleared before the release, since a waiting sender may set it again as soon as the semaphore
    // is free.
    frame->pending = false;
    qoro_semaphore_release(frame->lock);
}

void ble_service_frame_append_data(BleServiceFrame* frame, const void* data, size_t size) {
    qoro_assert(frame);
    qoro_assert(frame->pending);
    // Subtracting from the limit keeps a huge size from wrapping round and passing.
    qoro_assert(size <= BLE_INTERCOM_FRAME_MAX_SIZE - frame->free_offset);
    size_t needed = frame->free_offset + size;
    // Growth is exact: 100 bytes held plus 20 more in a 110-byte buffer allocates 120 and carries
    // the 100 over.
    if (needed > frame->size) {
        auto* grown = static_cast<uint8_t*>(malloc(needed));
        if (frame->free_offset != 0) {
            memcpy(grown, frame->buf, frame->free_offset);
        }
        if (frame->buf != nullptr) {
            free(frame->buf);
        }
        frame->buf = grown;
        frame->size = needed;
    }
    memcpy(frame->buf + frame->free_offset, data, size);
    frame->free_offset = needed;
}

// Holds until an append has to grow the buffer, so fetch it after the last piece.
const uint8_t* ble_service_frame_get_data_ptr(const BleServiceFrame* frame) {
    qoro_assert(frame);
    return frame->buf;
}

size_t ble_service_frame_get_data_size(const BleServiceFrame* frame) {
    qoro_assert(frame);
    return frame->free_offset;
}
