/*
 * Puts a FreeRTOS event group inside a heap block and reaches it by casting the address of that
 * block's container. Threads set and clear bits directly, while interrupts queue the change for
 * the timer task and get a resource error if its queue is full. Only threads may wait.
 */
#include "qoro/core/qoro_event_flag.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "qoro/core/qoro_check.h"
#include "si91x_device.h"

struct QoroEventFlag {
    StaticEventGroup_t container;
};

namespace {

// The largest accepted value is 0xFFFFFF; 0x1000000 already fails the checks.
constexpr uint32_t kUsableBits = 0x1000000u;  // the top 8 bits are the kernel's

bool in_interrupt() {
    return __get_IPSR() != 0;
}

EventGroupHandle_t handle_of(QoroEventFlag* instance) {
    qoro_check(instance != nullptr);
    return reinterpret_cast<EventGroupHandle_t>(&instance->container);
}

bool satisfied(uint32_t bits, uint32_t flags, uint32_t options) {
    // With bits 0x1 and flags 0x3, waiting for any is satisfied but waiting for all is not.
    return (options & QoroFlagWaitAll) != 0 ? (bits & flags) == flags : (bits & flags) != 0;
}

}  // namespace

extern "C" {

QoroEventFlag* qoro_event_flag_alloc(void) {
    qoro_check(!in_interrupt());
    auto* instance = static_cast<QoroEventFlag*>(malloc(sizeof(QoroEventFlag)));
    // handle_of relies on the handle being the container's own address, so this is checked once at
    // creation.
    qoro_check(xEventGroupCreateStatic(&instance->container) == handle_of(instance));
    return instance;
}

void qoro_event_flag_free(QoroEventFlag* instance) {
    qoro_check(!in_interrupt());
    vEventGroupDelete(handle_of(instance));
    free(instance);
}

uint32_t qoro_event_flag_set(QoroEventFlag* instance, uint32_t flags) {
    EventGroupHandle_t handle = handle_of(instance);
    qoro_check(flags < kUsableBits);
    qoro::CriticalSection section;
    if (!in_interrupt()) {
        return xEventGroupSetBits(handle, flags);
    }
    // The set is queued for the timer task, which carries it out later.
    BaseType_t woken = pdFALSE;
    if (xEventGroupSetBitsFromISR(handle, flags, &woken) == pdFAIL) {
        return QoroFlagErrorResource;
    }
    portYIELD_FROM_ISR(woken);
    // Only the requested bits can be reported, as the group has not changed yet.
    return flags;
}

uint32_t qoro_event_flag_clear(QoroEventFlag* instance, uint32_t flags) {
    EventGroupHandle_t handle = handle_of(instance);
    qoro_check(flags < kUsableBits);
    qoro::CriticalSection section;
    if (!in_interrupt()) {
        return xEventGroupClearBits(handle, flags);
    }
    // Read before the clear is queued, so the result is the old value, as in a thread.
    const uint32_t before = xEventGroupGetBitsFromISR(handle);
    if (xEventGroupClearBitsFromISR(handle, flags) == pdFAIL) {
        return QoroFlagErrorResource;
    }
    // The queued clear is applied before the interrupted thread resumes.
    portYIELD_FROM_ISR(pdTRUE);
    return before;
}

uint32_t qoro_event_flag_wait(QoroEventFlag* instance, uint32_t flags, uint32_t options,
                              QoroWait timeout) {
    EventGroupHandle_t handle = handle_of(instance);
    qoro_check(!in_interrupt());
    qoro_check(flags < kUsableBits);
    const BaseType_t clear = (options & QoroFlagNoClear) != 0 ? pdFALSE : pdTRUE;
    const BaseType_t all = (options & QoroFlagWaitAll) != 0 ? pdTRUE : pdFALSE;
    const uint32_t bits = xEventGroupWaitBits(handle, flags, clear, all, timeout);
    // The kernel also returns the current bits on a timeout, so they are tested again. A failed
    // poll with timeout 0 gives the resource error, a real wait the timeout error.
    if (!satisfied(bits, flags, options)) {
        return timeout != 0 ? QoroFlagErrorTimeout : QoroFlagErrorResource;
    }
    return bits;
}

}  // extern "C"
