/*
 * Keeps a fixed-size value behind a mutex, in one heap block with its header, and calls a linked
 * list of callbacks when the value is released. A writer must pair acquire and release on the same
 * thread; the release walks the list with the lock still held, so the callbacks see exactly what
 * was written. Copying the value out, subscribing and unsubscribing take the same lock, which
 * keeps other threads from changing the value or the list during a walk.
 */
#include "qoro/core/qoro_state.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_thread.h"

// A node is linked by subscribe and freed by unsubscribe, so the handle is dead after that.
struct QoroStateSub {
    QoroState* state;
    QoroStateCallback callback;
    void* context;
    QoroStateSub* prev;
    QoroStateSub* next;
};

struct QoroState {
    QoroMutex* mutex;
    QoroStateSub* head;  // in subscription order
    QoroStateSub* tail;
    size_t item_size;
    // The value follows in the same allocation.
};

namespace {

constexpr uint32_t kLockTimeoutMs = 5000;

// The value is aligned as the heap aligns its blocks: enough for a 64-bit
// integer or a double.
constexpr size_t kItemAlignment = 8;
static_assert(alignof(uint64_t) <= kItemAlignment && alignof(double) <= kItemAlignment);
// Rounds the header size up to a multiple of 8: 20 bytes would give (20 + 7) & ~7 = 24, while 16
// stays 16.
constexpr size_t kItemOffset = (sizeof(QoroState) + kItemAlignment - 1) & ~(kItemAlignment - 1);

uint8_t* item_of(QoroState* state) {
    return reinterpret_cast<uint8_t*>(state) + kItemOffset;
}

// A lock not obtained within 5000 ms is fatal, so callers have no failure path to handle.
void qoro_state_lock(QoroState* state) {
    qoro_check(qoro_mutex_acquire(state->mutex, qoro_ms_to_ticks(kLockTimeoutMs)) == QoroStatusOk);
}

void qoro_state_unlock(QoroState* state) {
    qoro_check(qoro_mutex_release(state->mutex) == QoroStatusOk);
}

}  // namespace

extern "C" {

QoroState* qoro_state_alloc(size_t item_size) {
    qoro_check(item_size != 0);
    // Keeps the sum passed to malloc from wrapping round to a small block.
    qoro_check(item_size <= SIZE_MAX - kItemOffset);
    auto* state = static_cast<QoroState*>(malloc(kItemOffset + item_size));
    state->mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void* qoro_state_acquire(QoroState* state) {
    qoro_check(state != nullptr);
    qoro_state_lock(state);
    return item_of(state);
}

void qoro_state_release(QoroState* state) {
    qoro_check(state != nullptr);
    // Subscribers must never see a value that another thread is still changing.
    qoro_check(qoro_mutex_get_owner(state->mutex) == qoro_thread_get_current_id());
    for (QoroStateSub* sub = state->head; sub != nullptr; sub = sub->next) {
        sub->callback(item_of(state), sub->context);
    }
    qoro_state_unlock(state);
}

void qoro_state_get(QoroState* state, void* item_out) {
    qoro_check(state != nullptr);
    qoro_check(item_out != nullptr);
    qoro_state_lock(state);
    memcpy(item_out, item_of(state), state->item_size);
    qoro_state_unlock(state);
}

QoroStateSub* qoro_state_subscribe(QoroState* state, QoroStateCallback callback, void* context) {
    qoro_check(state != nullptr);
    qoro_check(callback != nullptr);
    auto* sub = static_cast<QoroStateSub*>(malloc(sizeof(QoroStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    // One lock covers the linking and the first call, so no release can slip in between and reach
    // the newcomer before its initial value.
    qoro_state_lock(state);
    sub->prev = state->tail;
    if (state->tail != nullptr) {
        state->tail->next = sub;
    } else {
        state->head = sub;
    }
    state->tail = sub;
    callback(item_of(state), context);
    qoro_state_unlock(state);
    return sub;
}

void qoro_state_unsubscribe(QoroStateSub* sub) {
    qoro_check(sub != nullptr);
    QoroState* state = sub->state;
    // Waits for a release running in another thread, so on return that thread is no longer inside
    // the callback and the context may go.
    qoro_state_lock(state);
    (sub->prev != nullptr ? sub->prev->next : state->head) = sub->next;
    (sub->next != nullptr ? sub->next->prev : state->tail) = sub->prev;
    qoro_state_unlock(state);
    free(sub);
}

}  // extern "C"
