// Queues, and the semaphores and mutexes built on them (items of size 0).
#include <algorithm>
#include <cstring>

#include "kernel_i.h"
#include "queue.h"
#include "semphr.h"
#include "sim/cpu.h"

namespace kernel {

// Runs fixed-length queues as ring buffers over the caller's storage, and builds semaphores and
// mutexes from the same counter with items of size 0. Task-level sends and receives loop against
// one absolute deadline, because a woken task is handed nothing: it must find the room or the item
// itself. A mutex is a one-slot queue in which a count of 1 means free; taking it is a receive
// that records the holder, and giving it back is a send that clears the holder. A task that blocks
// on a held mutex lends its priority to the holder, whose priority is worked out again when the
// mutex is released or a wait ends.
struct QueueImpl {
    static constexpr ObjectKind kKind = ObjectKind::Queue;
    StaticQueue_t* storage = nullptr;
    uint8_t* items = nullptr;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    uint8_t type = queueQUEUE_TYPE_BASE;
    // Slot of the oldest item; the item n places behind it is at (head + n) % length. With
    // item_size 0 it does not move, and count alone is the state.
    UBaseType_t head = 0;
    UBaseType_t count = 0;
    WaitList senders;
    WaitList receivers;
    Tcb* holder = nullptr;  // mutexes
    UBaseType_t recursion = 0;
};

namespace {

QueueImpl* impl_of(QueueHandle_t queue) {
    configASSERT(queue != nullptr);
    auto* impl = impl_at<QueueImpl>(queue);
    configASSERT(impl != nullptr);
    return impl;
}

bool is_mutex(const QueueImpl* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// The caller must have checked that there is room. With length 4, a send to the front at head 0
// gives (0 + 4 - 1) % 4 = 3; adding length first keeps the unsigned subtraction from wrapping. A
// send to the back at head 3 with 2 items lands in (3 + 2) % 4 = 1.
void copy_in(QueueImpl* q, const void* item, BaseType_t position) {
    if (q->item_size != 0) {
        UBaseType_t slot;
        if (position == queueSEND_TO_FRONT) {
            q->head = (q->head + q->length - 1) % q->length;
            slot = q->head;
        } else {
            slot = (q->head + q->count) % q->length;
        }
        std::memcpy(q->items + slot * q->item_size, item, q->item_size);
    }
    ++q->count;
}

// The caller must have checked that count is above 0, or the unsigned decrement would wrap.
void copy_out(QueueImpl* q, void* buffer) {
    if (q->item_size != 0) {
        std::memcpy(buffer, q->items + q->head * q->item_size, q->item_size);
        q->head = (q->head + 1) % q->length;
    }
    --q->count;
}

// Looks at receivers because waiting to take a mutex is a receive. With no waiters it yields 0,
// which leaves a base priority unchanged in update_inherited_priority.
UBaseType_t highest_waiter_priority(const QueueImpl* q) {
    UBaseType_t highest = 0;
    for (const Tcb* waiter : q->receivers.tasks) {
        highest = std::max(highest, waiter->priority);
    }
    return highest;
}

// Before the scheduler starts there is no current task: the holder is null.
void take_mutex(QueueImpl* q) {
    q->holder = current();
    if (q->holder != nullptr) {
        // update_inherited_priority walks this list to find whose waiters lend to the task.
        q->holder->held_mutexes.push_back(q);
    }
}

// The count test matters before the scheduler starts: holder and current task are then both null,
// and a free mutex would otherwise pass as held.
bool held_by_caller(const QueueImpl* q) {
    return q->count == 0 && q->holder == current();
}

// Gives a held mutex back; true when the giver dropped below a ready task.
void release_mutex(QueueImpl* q) {
    Tcb* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    if (holder != nullptr) {
        // The mutex must leave the list before the priority is worked out again, or its waiters
        // would go on lending to a task that no longer holds it.
        auto& held = holder->held_mutexes;
        held.erase(std::remove(held.begin(), held.end(), q), held.end());
        update_inherited_priority(holder);
    }
}

// Another task may fill the freed slot before a woken sender runs, so room is tested again on each
// pass. The deadline spans all passes: with 100 ticks, a sender woken after 30 without finding
// room blocks for the 70 left. The result of block_current is not needed, since room found at the
// last moment still counts.
bool send(QueueImpl* q, const void* item, TickType_t ticks, BaseType_t position) {
    Deadline deadline(ticks);
    for (;;) {
        if (q->count < q->length) {
            copy_in(q, item, position);
            // Released before the yield, so that a giver that loses a lent priority is compared at
            // its lowered one.
            if (is_mutex(q)) {
                release_mutex(q);
            }
            wake_first(&q->receivers);
            yield_if_outranked();
            return true;
        }
        const TickType_t left = deadline.remaining();
        if (left == 0) {
            return false;
        }
        block_current(&q->senders, left);
    }
}

bool receive(QueueImpl* q, void* buffer, TickType_t ticks) {
    Deadline deadline(ticks);
    for (;;) {
        if (q->count > 0) {
            copy_out(q, buffer);
            if (is_mutex(q)) {
                take_mutex(q);
            }
            wake_first(&q->senders);
            yield_if_outranked();
            return true;
        }
        const TickType_t left = deadline.remaining();
        if (left == 0) {
            return false;
        }
        // Lent before blocking, so that tasks of middle priority cannot keep the holder off the
        // core: a holder at 1 runs at 3 while a caller at 3 waits.
        if (is_mutex(q) && q->holder != nullptr && q->holder->priority < current()->priority) {
            set_priority(q->holder, current()->priority);
        }
        block_current(&q->receivers, left);
        if (is_mutex(q) && q->holder != nullptr) {
            // A waiter that gave up no longer lends its priority.
            update_inherited_priority(q->holder);
        }
    }
}

// The address of buffer becomes the handle, while the working state is allocated on the heap and
// lives until vQueueDelete. Items stay in the caller's storage, which may be null when item_size
// is 0.
QueueHandle_t create(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                     StaticQueue_t* buffer, uint8_t type) {
    ApiCall call;
    configASSERT(buffer != nullptr && length > 0);
    configASSERT(item_size == 0 || storage != nullptr);
    auto* q = new QueueImpl();
    q->storage = buffer;
    q->items = storage;
    q->length = length;
    q->item_size = item_size;
    q->type = type;
    bind_object(buffer, ObjectKind::Queue, q);
    return reinterpret_cast<QueueHandle_t>(buffer);
}

}  // namespace

// Starts from the base priority, so it lowers as well as raises. With base 2 and two held mutexes
// whose top waiters are at 3 and 5 the result is 5; once the second is released it is 3.
void update_inherited_priority(Tcb* task) {
    UBaseType_t priority = task->base_priority;
    for (const QueueImpl* held : task->held_mutexes) {
        priority = std::max(priority, highest_waiter_priority(held));
    }
    set_priority(task, priority);
}

}  // namespace kernel

using namespace kernel;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue, uint8_t type) {
    return create(length, item_size, storage, queue, type);
}

void vQueueDelete(QueueHandle_t queue) {
    ApiCall call;
    QueueImpl* q = impl_of(queue);
    unbind_object(q->storage);
    delete q;
}

BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait,
                             BaseType_t copy_position) {
    ApiCall call;
    QueueImpl* q = impl_of(queue);
    configASSERT(item != nullptr || q->item_size == 0);
    // A wait needs a switch to another task, which a suspended scheduler does not make; calls with
    // zero ticks stay allowed.
    configASSERT(ticks_to_wait == 0 || !scheduler_suspended());
    return send(q, item, ticks_to_wait, copy_position) ? pdPASS : errQUEUE_FULL;
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item,
                                    BaseType_t* higher_priority_task_woken,
                                    BaseType_t copy_position) {
    ApiCall call;
    check_isr_priority();
    QueueImpl* q = impl_of(queue);
    configASSERT(item != nullptr || q->item_size == 0);
    if (q->count >= q->length) {
        return errQUEUE_FULL;
    }
    copy_in(q, item, copy_position);
    // An interrupt cannot yield in place, so the wake result goes into a switch request instead.
    request_switch_from_isr(higher_priority_task_woken, wake_first(&q->receivers));
    return pdPASS;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait) {
    ApiCall call;
    QueueImpl* q = impl_of(queue);
    configASSERT(buffer != nullptr || q->item_size == 0);
    configASSERT(ticks_to_wait == 0 || !scheduler_suspended());
    return receive(q, buffer, ticks_to_wait) ? pdPASS : errQUEUE_EMPTY;
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer,
                                BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    check_isr_priority();
    QueueImpl* q = impl_of(queue);
    // Taking a mutex records a holder task, which an interrupt cannot be.
    configASSERT(!is_mutex(q));
    if (q->count == 0) {
        return errQUEUE_EMPTY;
    }
    copy_out(q, buffer);
    request_switch_from_isr(higher_priority_task_woken, wake_first(&q->senders));
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    ApiCall call;
    return impl_of(queue)->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) {
    ApiCall call;
    return impl_of(queue)->count;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    ApiCall call;
    QueueImpl* q = impl_of(queue);
    return q->length - q->count;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue) {
    ApiCall call;
    return impl_of(queue)->length;
}

BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t) {
    ApiCall call;
    QueueImpl* q = impl_of(queue);
    q->head = 0;
    q->count = 0;
    wake_first(&q->senders);
    yield_if_outranked();
    return pdPASS;
}

uint8_t ucQueueGetQueueType(QueueHandle_t queue) {
    return impl_of(queue)->type;
}

// Starts empty, so the first take waits for a give.
SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    return create(1, 0, nullptr, buffer, queueQUEUE_TYPE_BINARY_SEMAPHORE);
}

SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer) {
    configASSERT(max_count != 0 && initial_count <= max_count);
    SemaphoreHandle_t semaphore =
        create(max_count, 0, nullptr, buffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    QueueImpl* q = impl_of(semaphore);
    // Set directly, as nobody can be waiting yet. With max_count 5 and initial_count 2, two takes
    // succeed at once.
    q->count = initial_count;
    return semaphore;
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    SemaphoreHandle_t mutex = create(1, 0, nullptr, buffer, queueQUEUE_TYPE_MUTEX);
    QueueImpl* q = impl_of(mutex);
    // Starts free, with no holder.
    q->count = 1;
    return mutex;
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    SemaphoreHandle_t mutex = create(1, 0, nullptr, buffer, queueQUEUE_TYPE_RECURSIVE_MUTEX);
    QueueImpl* q = impl_of(mutex);
    q->count = 1;
    return mutex;
}

BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks_to_wait) {
    return xQueueReceive(semaphore, nullptr, ticks_to_wait);
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore) {
    ApiCall call;
    QueueImpl* q = impl_of(semaphore);
    if (is_mutex(q) && q->count == 0) {
        // Only the holder may give a taken mutex back.
        configASSERT(q->holder == current());
    }
    // Zero ticks, so a give does not block: a semaphore at its maximum, or a mutex that is already
    // free, returns pdFAIL.
    return send(q, nullptr, 0, queueSEND_TO_BACK) ? pdPASS : pdFAIL;
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks_to_wait) {
    ApiCall call;
    QueueImpl* q = impl_of(mutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // A nested take just deepens the count; another receive would make the caller wait for itself.
    if (held_by_caller(q)) {
        ++q->recursion;
        return pdPASS;
    }
    if (!receive(q, nullptr, ticks_to_wait)) {
        return pdFAIL;
    }
    q->recursion = 1;
    return pdPASS;
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex) {
    ApiCall call;
    QueueImpl* q = impl_of(mutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (!held_by_caller(q)) {
        return pdFAIL;
    }
    // Two takes bring recursion to 2, so the first give leaves 1 and the mutex stays held; the
    // second reaches 0 and sends it back.
    if (--q->recursion == 0) {
        send(q, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore,
                                 BaseType_t* higher_priority_task_woken) {
    return xQueueReceiveFromISR(semaphore, nullptr, higher_priority_task_woken);
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore,
                                 BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    QueueImpl* q = impl_of(semaphore);
    // Checked here because the generic send does not reject mutexes and would skip the release of
    // the holder.
    configASSERT(!is_mutex(q));
    return xQueueGenericSendFromISR(semaphore, nullptr, higher_priority_task_woken,
                                    queueSEND_TO_BACK);
}

UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore) {
    return uxQueueMessagesWaiting(semaphore);
}

UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t semaphore) {
    return uxQueueMessagesWaitingFromISR(semaphore);
}

TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex) {
    ApiCall call;
    QueueImpl* q = impl_of(mutex);
    // A mutex taken before the scheduler started has no holder task, so it reads as null just like
    // a free one.
    if (!is_mutex(q) || q->count != 0 || q->holder == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<TaskHandle_t>(q->holder->storage);
}

TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex) {
    return xSemaphoreGetMutexHolder(mutex);
}

}  // extern "C"
