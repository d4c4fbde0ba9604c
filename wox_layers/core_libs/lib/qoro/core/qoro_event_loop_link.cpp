// The notification path from a watched object to its event loop, in any
// thread or interrupt.
#include "qoro/core/qoro_event_loop_link.h"

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop_i.h"
#include "qoro/core/qoro_kernel.h"
#include "si91x_device.h"
#include "task.h"

void qoro_event_loop_raise(QoroEventLoop* instance, uint32_t flags) {
    auto* task = static_cast<TaskHandle_t>(instance->thread_id);
    if (__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(task, kQoroEventLoopNotifyIndex, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(task, kQoroEventLoopNotifyIndex, flags, eSetBits);
    }
}

void qoro_event_loop_item_notify(QoroEventLoopItem* item) {
    // The wake bit is raised inside the section too, so that the owner cannot
    // unsubscribe and free in between.
    qoro::CriticalSection section;
    QoroEventLoop* loop = item->owner;
    qoro_check(loop != nullptr);
    if (!qoro_event_loop_item_is_waiting(loop, item)) {
        item->next = nullptr;
        item->previous = loop->waiting_list.tail;
        if (loop->waiting_list.tail != nullptr) {
            loop->waiting_list.tail->next = item;
        } else {
            loop->waiting_list.head = item;
        }
        loop->waiting_list.tail = item;
    }
    qoro_event_loop_raise(loop, QoroEventLoopFlagEvent);
}

extern "C" void qoro_event_loop_link_notify(QoroEventLoopLink* instance, QoroEventLoopEvent event) {
    qoro::CriticalSection section;
    QoroEventLoopItem* item = nullptr;
    if ((event & QoroEventLoopEventIn) != 0) {
        item = instance->item_in;
    } else if ((event & QoroEventLoopEventOut) != 0) {
        item = instance->item_out;
    } else {
        qoro_crash();
    }
    if (item != nullptr) {
        qoro_event_loop_item_notify(item);
    }
}
