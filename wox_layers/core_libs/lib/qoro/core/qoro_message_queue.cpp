/*
 * Wraps a statically created FreeRTOS queue and tells an event loop when its state changes. Put
 * and get choose the kernel's interrupt or thread call by context, copy one item, and then notify
 * the link: a put signals In, a get or a reset signals Out. The loop reads the current state back
 * through the contract, whose get_level uses the same count and space functions as other callers.
 */
#include "qoro/core/qoro_message_queue.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "queue.h"
#include "si91x_device.h"

// One heap block: the kernel queue, the event-loop link, then the items.
struct QoroMessageQueue {
    // Its address doubles as the kernel's queue handle, so no separate handle is stored.
    StaticQueue_t container;
    QoroEventLoopLink event_loop_link;
};

namespace {

QueueHandle_t handle_of(QoroMessageQueue* instance) {
    qoro_check(instance != nullptr);
    return reinterpret_cast<QueueHandle_t>(&instance->container);
}

// The items begin right behind the struct: four items of 8 bytes take the 32 bytes from instance +
// 1. The allocation size in qoro_message_queue_alloc must match this layout.
uint8_t* storage_of(QoroMessageQueue* instance) {
    return reinterpret_cast<uint8_t*>(instance + 1);
}

QoroEventLoopLink* get_link(QoroEventLoopObject* object) {
    return &static_cast<QoroMessageQueue*>(object)->event_loop_link;
}

// In holds while at least one item waits, Out while at least one slot is free. A partly filled
// queue satisfies both; any other event is fatal.
bool get_level(QoroEventLoopObject* object, QoroEventLoopEvent event) {
    auto* instance = static_cast<QoroMessageQueue*>(object);
    if (event == QoroEventLoopEventIn) {
        return qoro_message_queue_get_count(instance) > 0;
    }
    if (event == QoroEventLoopEventOut) {
        return qoro_message_queue_get_space(instance) > 0;
    }
    qoro_crash();
}

// A call that was not willing to wait reports a lack of resource, and one that waited in vain
// reports a timeout.
QoroStatus failed_wait(QoroWait timeout) {
    return timeout != 0 ? QoroStatusErrorTimeout : QoroStatusErrorResource;
}

}  // namespace

extern "C" {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file in C++.
const QoroEventLoopContract qoro_message_queue_event_loop_contract = {get_link, get_level};

QoroMessageQueue* qoro_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    qoro_check(!qoro_kernel_is_irq_or_masked() && msg_count != 0 && msg_size != 0);
    auto* instance = static_cast<QoroMessageQueue*>(
        malloc(sizeof(QoroMessageQueue) + static_cast<size_t>(msg_count) * msg_size));
    QueueHandle_t handle =
        xQueueCreateStatic(msg_count, msg_size, storage_of(instance), &instance->container);
    // handle_of relies on the handle being the container's address, so that is verified once here.
    qoro_check(handle == handle_of(instance));
    return instance;
}

void qoro_message_queue_free(QoroMessageQueue* instance) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    QueueHandle_t handle = handle_of(instance);
    // A loop still attached would keep using a link inside the freed block, so it has to be
    // detached first.
    qoro_check(instance->event_loop_link.item_in == nullptr &&
               instance->event_loop_link.item_out == nullptr);
    // The kernel does not free static storage; it must let go of the queue before the block is
    // released.
    vQueueDelete(handle);
    free(instance);
}

QoroStatus qoro_message_queue_put(QoroMessageQueue* instance, const void* msg_ptr,
                                  QoroWait timeout) {
    QueueHandle_t handle = handle_of(instance);
    if (qoro_kernel_is_irq_or_masked()) {
        // A handler or masked code cannot wait, so a nonzero timeout is a parameter error rather
        // than being treated as zero.
        if (msg_ptr == nullptr || timeout != 0) {
            return QoroStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle, msg_ptr, &woken) != pdTRUE) {
            return QoroStatusErrorResource;
        }
        // Requests a task switch if the item woke a task of higher priority than the interrupted
        // one.
        portYIELD_FROM_ISR(woken);
    } else {
        if (msg_ptr == nullptr) {
            return QoroStatusErrorParameter;
        }
        if (xQueueSendToBack(handle, msg_ptr, timeout) != pdTRUE) {
            return failed_wait(timeout);
        }
    }
    // Only after the item is in the queue, so that a loop checking the level in response finds it.
    // Failed puts have returned before this point.
    qoro_event_loop_link_notify(&instance->event_loop_link, QoroEventLoopEventIn);
    return QoroStatusOk;
}

QoroStatus qoro_message_queue_get(QoroMessageQueue* instance, void* msg_ptr, QoroWait timeout) {
    QueueHandle_t handle = handle_of(instance);
    if (qoro_kernel_is_irq_or_masked()) {
        if (msg_ptr == nullptr || timeout != 0) {
            return QoroStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle, msg_ptr, &woken) != pdTRUE) {
            return QoroStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if (msg_ptr == nullptr) {
            return QoroStatusErrorParameter;
        }
        if (xQueueReceive(handle, msg_ptr, timeout) != pdTRUE) {
            return failed_wait(timeout);
        }
    }
    // Taking an item freed a slot, which is what a loop waiting to write needs to know.
    qoro_event_loop_link_notify(&instance->event_loop_link, QoroEventLoopEventOut);
    return QoroStatusOk;
}

uint32_t qoro_message_queue_get_count(QoroMessageQueue* instance) {
    QueueHandle_t handle = handle_of(instance);
    return static_cast<uint32_t>(qoro_kernel_is_irq_or_masked()
                                     ? uxQueueMessagesWaitingFromISR(handle)
                                     : uxQueueMessagesWaiting(handle));
}

uint32_t qoro_message_queue_get_space(QoroMessageQueue* instance) {
    QueueHandle_t handle = handle_of(instance);
    if (qoro_kernel_is_irq_or_masked()) {
        // The free space is computed from two kernel reads, with interrupts that may use the
        // kernel held off meanwhile. A length of 8 with 3 items waiting gives 5. The former mask
        // is put back, so nested use keeps its level.
        const uint32_t mask = ulPortRaiseBASEPRI();
        const uint32_t space =
            static_cast<uint32_t>(uxQueueGetQueueLength(handle) - uxQueueMessagesWaitingFromISR(handle));
        vPortSetBASEPRI(mask);
        return space;
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle));
}

QoroStatus qoro_message_queue_reset(QoroMessageQueue* instance) {
    QueueHandle_t handle = handle_of(instance);
    if (qoro_kernel_is_irq_or_masked()) {
        return QoroStatusErrorISR;
    }
    (void)xQueueReset(handle);
    // Emptying the queue makes room, so writers are notified; there is nothing new to read.
    qoro_event_loop_link_notify(&instance->event_loop_link, QoroEventLoopEventOut);
    return QoroStatusOk;
}

}  // extern "C"
