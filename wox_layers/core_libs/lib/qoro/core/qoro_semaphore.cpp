/*
 * Wraps a FreeRTOS semaphore so that the same calls work from tasks and from interrupts and an
 * event loop can watch it. Acquire and release choose the kernel's task or ISR variant and, after
 * a success, notify the loop of the side that changed: an acquire frees space, a release adds a
 * count. The contract gives the loop the link to notify through and a level test built on the
 * count and space getters.
 */
#include "qoro/core/qoro_semaphore.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "semphr.h"
#include "si91x_device.h"

struct QoroSemaphore {
    // The kernel object lives inside the instance, so one allocation is enough and its address
    // serves as the handle.
    StaticSemaphore_t container;
    QoroEventLoopLink event_loop_link;
};

namespace {

bool in_interrupt() {
    // IPSR holds the number of the exception being handled and is 0 in thread mode.
    return __get_IPSR() != 0;
}

SemaphoreHandle_t handle_of(QoroSemaphore* instance) {
    qoro_check(instance != nullptr);
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

QoroEventLoopLink* get_link(QoroEventLoopObject* object) {
    return &static_cast<QoroSemaphore*>(object)->event_loop_link;
}

bool get_level(QoroEventLoopObject* object, QoroEventLoopEvent event) {
    auto* instance = static_cast<QoroSemaphore*>(object);
    if (event == QoroEventLoopEventIn) {
        return qoro_semaphore_get_count(instance) > 0;
    }
    if (event == QoroEventLoopEventOut) {
        return qoro_semaphore_get_space(instance) > 0;
    }
    qoro_crash();
}

}  // namespace

extern "C" {

const QoroEventLoopContract qoro_semaphore_event_loop_contract = {get_link, get_level};

QoroSemaphore* qoro_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    qoro_check(!in_interrupt());
    qoro_check(max_count != 0 && initial_count <= max_count);
    auto* instance = static_cast<QoroSemaphore*>(malloc(sizeof(QoroSemaphore)));
    SemaphoreHandle_t handle = nullptr;
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        // A binary semaphore is created empty, so an initial count of 1 needs a give.
        if (initial_count == 1) {
            qoro_check(xSemaphoreGive(handle) == pdTRUE);
        }
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
    }
    qoro_check(handle == handle_of(instance));
    return instance;
}

void qoro_semaphore_free(QoroSemaphore* instance) {
    qoro_check(!in_interrupt());
    SemaphoreHandle_t handle = handle_of(instance);
    // The event loop must have let go of both directions first, or it would be left with a link
    // into freed memory.
    qoro_check(instance->event_loop_link.item_in == nullptr &&
               instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle);
    free(instance);
}

QoroStatus qoro_semaphore_acquire(QoroSemaphore* instance, QoroWait timeout) {
    SemaphoreHandle_t handle = handle_of(instance);
    if (in_interrupt()) {
        // An interrupt cannot block, so only a poll is accepted.
        if (timeout != 0) {
            return QoroStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle, &woken) != pdTRUE) {
            return QoroStatusErrorResource;
        }
        // Asks for a switch on leaving the interrupt if the take woke a higher-priority task.
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreTake(handle, timeout) != pdTRUE) {
        return timeout != 0 ? QoroStatusErrorTimeout : QoroStatusErrorResource;
    }
    qoro_event_loop_link_notify(&instance->event_loop_link, QoroEventLoopEventOut);
    return QoroStatusOk;
}

QoroStatus qoro_semaphore_release(QoroSemaphore* instance) {
    SemaphoreHandle_t handle = handle_of(instance);
    if (in_interrupt()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle, &woken) != pdTRUE) {
            return QoroStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreGive(handle) != pdTRUE) {
        // The give fails when the count is already at its maximum.
        return QoroStatusErrorResource;
    }
    qoro_event_loop_link_notify(&instance->event_loop_link, QoroEventLoopEventIn);
    return QoroStatusOk;
}

uint32_t qoro_semaphore_get_count(QoroSemaphore* instance) {
    SemaphoreHandle_t handle = handle_of(instance);
    return static_cast<uint32_t>(in_interrupt() ? uxSemaphoreGetCountFromISR(handle)
                                                : uxSemaphoreGetCount(handle));
}

uint32_t qoro_semaphore_get_space(QoroSemaphore* instance) {
    SemaphoreHandle_t handle = handle_of(instance);
    // The task version uses a critical section, and leaving that could unmask interrupts the
    // caller had masked. Space is instead length minus count, for example 5 - 2 = 3, and the
    // previous mask is put back.
    if (qoro_kernel_is_irq_or_masked()) {
        const uint32_t mask = ulPortRaiseBASEPRI();
        const uint32_t space =
            static_cast<uint32_t>(uxQueueGetQueueLength(handle) - uxSemaphoreGetCountFromISR(handle));
        vPortSetBASEPRI(mask);
        return space;
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle));
}

}  // extern "C"
