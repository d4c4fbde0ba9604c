/*
 * Wraps each kernel timer in a heap block that holds the kernel's own timer storage together with
 * the callback and its context. Start, stop and free post commands to the kernel's timer task,
 * where they take effect; an expiry comes back through the timer's ID, which points to the block.
 * Flush queues a function behind the earlier commands and sleeps until the timer task has run it,
 * and free relies on this before it releases the block. These calls wait without limit, so the
 * timer task must be able to run meanwhile.
 */
#include "qoro/core/qoro_timer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "qoro/core/qoro_check.h"
#include "task.h"
#include "timers.h"

struct QoroTimer {
    // The kernel works on this storage for as long as the timer exists, so the block must outlive
    // the delete.
    StaticTimer_t container;
    QoroTimerCallback cb_func;
    void* cb_context;
};

namespace {

// Every start sets the real period.
constexpr TickType_t kPlaceholderPeriod = 0xFFFFFFFFu;
constexpr EventBits_t kFlushDone = 0x1u;

// For a statically created timer the handle is the address of its storage, so none has to be
// stored. qoro_timer_alloc checks that this holds.
TimerHandle_t handle_of(QoroTimer* instance) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    qoro_check(instance != nullptr);
    return reinterpret_cast<TimerHandle_t>(&instance->container);
}

void dispatch(TimerHandle_t timer) {
    qoro_timer_callback(timer);
}

}  // namespace

extern "C" {

QoroTimer* qoro_timer_alloc(QoroTimerCallback func, QoroTimerType type, void* context) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    qoro_check(func != nullptr);
    auto* instance = static_cast<QoroTimer*>(malloc(sizeof(QoroTimer)));
    instance->cb_func = func;
    instance->cb_context = context;
    TimerHandle_t handle = xTimerCreateStatic(nullptr, kPlaceholderPeriod,
                                              type != QoroTimerTypeOnce ? pdTRUE : pdFALSE,
                                              instance, dispatch, &instance->container);
    qoro_check(handle == handle_of(instance));
    return instance;
}

void qoro_timer_free(QoroTimer* instance) {
    TimerHandle_t handle = handle_of(instance);
    // pdPASS only says that the delete is queued; the timer may still expire until the timer task
    // handles it.
    qoro_check(xTimerDelete(handle, portMAX_DELAY) == pdPASS);
    // Once the timer task got this far, the delete is done and no callback runs.
    qoro_timer_flush();
    free(instance);
}

QoroStatus qoro_timer_start(QoroTimer* instance, uint32_t ticks) {
    TimerHandle_t handle = handle_of(instance);
    qoro_check(ticks != QoroWaitForever);
    // A new period starts a dormant timer and restarts a running one.
    return xTimerChangePeriod(handle, ticks, portMAX_DELAY) == pdPASS ? QoroStatusOk
                                                                      : QoroStatusErrorResource;
}

QoroStatus qoro_timer_stop(QoroTimer* instance) {
    TimerHandle_t handle = handle_of(instance);
    qoro_check(xTimerStop(handle, portMAX_DELAY) == pdPASS);
    return QoroStatusOk;
}

void qoro_timer_flush(void) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    // Lives on the caller's stack, so this function must not return before the timer task has
    // finished with it.
    StaticEventGroup_t storage = {};
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    // Pended calls share the queue of the timer commands, so this one runs after those posted
    // earlier.
    qoro_check(xTimerPendFunctionCall(qoro_timer_flush_epilogue, group, 0, portMAX_DELAY) ==
               pdPASS);
    const EventBits_t bits = xEventGroupWaitBits(group, kFlushDone, pdFALSE, pdTRUE, portMAX_DELAY);
    qoro_check(bits == kFlushDone);
    vEventGroupDelete(group);
}

void qoro_timer_callback(void* hTimer) {
    auto* instance = static_cast<QoroTimer*>(pvTimerGetTimerID(static_cast<TimerHandle_t>(hTimer)));
    qoro_check(instance != nullptr);
    instance->cb_func(instance->cb_context);
}

void qoro_timer_flush_epilogue(void* context, uint32_t arg) {
    (void)arg;
    qoro_check(context != nullptr);
    // Setting the bit readies the waiter, which then deletes the group and gives up the stack it
    // lies on. Holding the scheduler keeps the waiter from running until xEventGroupSetBits has
    // finished with the group.
    vTaskSuspendAll();
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(context), kFlushDone);
    (void)xTaskResumeAll();
}

}  // extern "C"
