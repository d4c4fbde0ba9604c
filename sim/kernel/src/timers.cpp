// Software timers and pended calls: the timer task and its command queue.
#include <map>

#include "kernel_i.h"
#include "queue.h"
#include "timers.h"

namespace kernel {
namespace {

// PendCall shares this queue with the timer commands, so pended functions run in the order they
// were posted among them.
enum class Command : uint8_t { Start, Stop, ChangePeriod, Delete, PendCall };

// A timer's working record, allocated on the heap and bound to the caller's StaticTimer_t. The
// handle given out is the address of that buffer, not of this record, so API calls go through
// impl_of first.
struct TimerImpl {
    static constexpr ObjectKind kKind = ObjectKind::Timer;
    StaticTimer_t* storage = nullptr;
    TickType_t period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    bool active = false;
    // Meaningful only while `active` is true. Multimap iterators survive changes to other entries,
    // so erasing by position removes this timer alone even when several share an expiry.
    std::multimap<uint64_t, TimerImpl*>::iterator position;
};

struct TimerMessage {
    Command command;
    TimerImpl* timer;
    TickType_t value;  // the tick at the call (Start) or the new period
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

struct TimerService {
    StaticQueue_t queue_storage{};
    TimerMessage messages[configTIMER_QUEUE_LENGTH]{};
    QueueHandle_t queue = nullptr;
    TaskHandle_t task = nullptr;
    // Keyed by the 64-bit expiry tick, so begin() is the next timer due and the order holds across
    // a wrap of the 32-bit tick.
    std::multimap<uint64_t, TimerImpl*> active;
};

TimerService service;

// Creates the queue on first use, so commands can be posted before timer_service_create runs.
QueueHandle_t command_queue() {
    if (service.queue == nullptr) {
        service.queue =
            xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(TimerMessage),
                               reinterpret_cast<uint8_t*>(service.messages), &service.queue_storage);
    }
    return service.queue;
}

TimerImpl* impl_of(TimerHandle_t timer) {
    configASSERT(timer != nullptr);
    auto* impl = impl_at<TimerImpl>(timer);
    configASSERT(impl != nullptr);
    return impl;
}

// Does nothing for a stopped timer; the flag guards against erasing through a stale iterator.
void deactivate(TimerImpl* timer) {
    if (timer->active) {
        service.active.erase(timer->position);
        timer->active = false;
    }
}

// Removes any earlier entry first, so restarting a running timer moves its expiry and never leaves
// it in the map twice.
void activate(TimerImpl* timer, uint64_t expiry) {
    deactivate(timer);
    timer->position = service.active.emplace(expiry, timer);
    timer->active = true;
}

uint64_t widen(TickType_t tick_at_call) {
    // The 32-bit tick of the call, placed at or before now.
    const uint64_t now = tick();
    // Unsigned subtraction gives the age of the call across a wrap. With now = 0x100000005 and a
    // call at 0xFFFFFFFE, back is 7 and the result is 0xFFFFFFFE. This holds while a command waits
    // fewer than 2^32 ticks.
    const uint32_t back = static_cast<uint32_t>(now) - tick_at_call;
    return now - back;
}

void handle(const TimerMessage& message) {
    TimerImpl* timer = message.timer;
    switch (message.command) {
        case Command::Start:
            // Counts from the call, not from its handling: started at tick 100 with period 50 and
            // handled at 103, the timer expires at 150. An expiry already past fires on the next
            // pass of the task.
            activate(timer, widen(message.value) + timer->period);
            break;
        case Command::Stop:
            deactivate(timer);
            break;
        case Command::ChangePeriod:
            timer->period = message.value;
            // With a zero period an auto-reload timer would stay due, and run_expired would never
            // leave its loop.
            configASSERT(timer->period > 0);
            // Counts from the handling of the command, and also starts a timer that was stopped.
            activate(timer, tick() + timer->period);
            break;
        case Command::Delete:
            deactivate(timer);
            unbind_object(timer->storage);
            delete timer;
            break;
        case Command::PendCall:
            message.function(message.parameter1, message.parameter2);
            break;
    }
}

// Fires due timers in order of expiry. Reading the tick again on each pass also picks up timers
// that fall due while a callback runs.
void run_expired() {
    while (!service.active.empty() && service.active.begin()->first <= tick()) {
        TimerImpl* timer = service.active.begin()->second;
        const uint64_t expiry = service.active.begin()->first;
        deactivate(timer);
        if (timer->auto_reload) {
            // Reloading from the planned expiry avoids drift and makes up missed periods. With
            // period 10, due at 100 but run at 125, the callback runs for 100, 110 and 120, and
            // the next expiry is 130.
            activate(timer, expiry + timer->period);
        }
        // The map is already updated here, so inside its callback an auto-reload timer reads as
        // active and a one-shot as stopped.
        timer->callback(reinterpret_cast<TimerHandle_t>(timer->storage));
    }
}

// Serves as the queue timeout: no active timer means waiting for a command alone, and an overdue
// timer means not waiting at all.
TickType_t time_to_next_expiry() {
    if (service.active.empty()) {
        return portMAX_DELAY;
    }
    const uint64_t expiry = service.active.begin()->first;
    return expiry > tick() ? static_cast<TickType_t>(expiry - tick()) : 0;
}

// Callbacks, pended functions and changes to the active map all run in this task, so a callback
// that blocks delays every other timer. One command is handled per pass, so a full queue can't
// hold back due timers.
void timer_task(void*) {
    for (;;) {
        run_expired();
        TimerMessage message;
        if (xQueueReceive(command_queue(), &message, time_to_next_expiry()) == pdPASS) {
            handle(message);
        }
    }
}

// Before the scheduler starts nothing can drain the queue, so a full queue must fail at once
// instead of blocking.
BaseType_t post(const TimerMessage& message, TickType_t ticks_to_wait) {
    if (!scheduler_started()) {
        ticks_to_wait = 0;
    }
    return xQueueSend(command_queue(), &message, ticks_to_wait);
}

}  // namespace

void timer_service_create() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    command_queue();
    service.task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, words, nullptr,
                                     configTIMER_TASK_PRIORITY, stack, tcb);
}

TaskHandle_t timer_service_task() { return service.task; }

}  // namespace kernel

using namespace kernel;

extern "C" {

// The new timer is stopped until a Start or ChangePeriod command is handled.
TimerHandle_t xTimerCreateStatic(const char*, TickType_t period, BaseType_t auto_reload,
                                 void* timer_id, TimerCallbackFunction_t callback,
                                 StaticTimer_t* buffer) {
    ApiCall call;
    configASSERT(buffer != nullptr && callback != nullptr && period > 0);
    auto* timer = new TimerImpl();
    timer->storage = buffer;
    timer->period = period;
    timer->auto_reload = auto_reload != pdFALSE;
    timer->id = timer_id;
    timer->callback = callback;
    bind_object(buffer, ObjectKind::Timer, timer);
    return reinterpret_cast<TimerHandle_t>(buffer);
}

void* pvTimerGetTimerID(TimerHandle_t timer) {
    ApiCall call;
    return impl_of(timer)->id;
}

// Shows the state after the commands handled so far; a start still in the queue doesn't count yet.
BaseType_t xTimerIsTimerActive(TimerHandle_t timer) {
    ApiCall call;
    return impl_of(timer)->active ? pdTRUE : pdFALSE;
}

// Takes the tick now, so time spent in the queue doesn't lengthen the period. Success means the
// command was queued, not that it has run.
BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks_to_wait) {
    ApiCall call;
    return post({Command::Start, impl_of(timer), xTaskGetTickCount(), nullptr, nullptr, 0},
                ticks_to_wait);
}

BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks_to_wait) {
    ApiCall call;
    return post({Command::Stop, impl_of(timer), 0, nullptr, nullptr, 0}, ticks_to_wait);
}

BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t new_period,
                              TickType_t ticks_to_wait) {
    ApiCall call;
    return post({Command::ChangePeriod, impl_of(timer), new_period, nullptr, nullptr, 0},
                ticks_to_wait);
}

BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks_to_wait) {
    ApiCall call;
    return post({Command::Delete, impl_of(timer), 0, nullptr, nullptr, 0}, ticks_to_wait);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1,
                                  uint32_t parameter2, TickType_t ticks_to_wait) {
    ApiCall call;
    configASSERT(function != nullptr);
    return post({Command::PendCall, nullptr, 0, function, parameter1, parameter2}, ticks_to_wait);
}

// Takes no wait time: a full queue is reported through the return value.
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1,
                                         uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    configASSERT(function != nullptr);
    const TimerMessage message{Command::PendCall, nullptr, 0, function, parameter1, parameter2};
    return xQueueSendFromISR(command_queue(), &message, higher_priority_task_woken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return timer_service_task(); }

}  // extern "C"
