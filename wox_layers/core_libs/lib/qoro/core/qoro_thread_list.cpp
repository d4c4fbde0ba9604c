/*
 * Turns FreeRTOS task snapshots into a list that carries each task's share of processor time
 * between two snapshots. qoro_thread_enumerate drives it: with the scheduler suspended it copies
 * the kernel's task status into items, stamps them with one tick, and hands over to
 * qoro_thread_list_process, which drops items with another tick and computes the shares. An array
 * keeps the order and a dictionary finds an item by task handle; both point to the same heap
 * items, so an item must enter and leave both together. A share needs two snapshots, since it
 * comes from counter differences.
 */
#include "qoro/core/qoro_thread_list.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "containers/array.h"
#include "containers/u32_dict.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "task.h"

namespace {

// Above this a share can only come from a wrapped counter.
constexpr float kCpuPlausibleMax = 200.0f;

// Indexed by eTaskState, so the order must follow the kernel's enum: 0 is running, 5 is invalid.
constexpr const char* kStateNames[] = {"Running",   "Ready",   "Blocked",
                                       "Suspended", "Deleted", "Invalid"};

// Task handles are 32-bit addresses on the device (and firmware memory lies
// below 4 GiB on the host).
uint32_t key_of(const void* thread) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread));
}

uint32_t address_of(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

struct QoroThreadList {
    containers::Array<QoroThreadListItem*> items;  // in the order the tasks were first seen
    containers::U32Dict<QoroThreadListItem*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

// Halts on a null list and otherwise returns it, so the check can sit inside an expression.
QoroThreadList* checked(QoroThreadList* instance) {
    qoro_check(instance != nullptr);
    return instance;
}

// Used for new and known tasks alike. The name is a pointer into kernel memory, not a copy, so it
// must not be read once the task has been deleted.
void fill_item(QoroThreadListItem* item, const TaskStatus_t& status, uint32_t tick) {
    item->thread = reinterpret_cast<QoroThread*>(status.xHandle);
    item->app_id = qoro_thread_get_appid(status.xHandle);
    item->name = status.pcTaskName;
    item->priority = static_cast<QoroThreadPriority>(status.uxCurrentPriority);
    item->stack_address = address_of(status.pxStackBase);
    item->heap = 0;
    // The end address is that of the last usable word, so 4 is added to count that word too. A
    // 2048-byte stack that loses one word to alignment gives 2044.
    item->stack_size = address_of(status.pxEndOfStack) - address_of(status.pxStackBase) + 4;
    item->stack_min_free = qoro_thread_get_stack_space(status.xHandle);
    item->state = qoro_thread_state_name(status.eCurrentState);
    // Must come before the new counter is stored, or the difference would be 0 for every task.
    item->counter_previous = item->counter_current;
    item->counter_current = status.ulRunTimeCounter;
    item->tick = tick;
}

float share_of(const QoroThreadListItem* item, uint32_t interval) {
    // Unsigned subtraction stays right across one wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512
    // cycles, which is 51.2 % of a 1000-cycle interval.
    const uint32_t difference = item->counter_current - item->counter_previous;
    // A counter of 0 means there is no usable reading yet; without this test a task's whole run
    // time so far would be charged to one interval.
    if (difference == 0 || item->counter_previous == 0 || item->counter_current == 0 ||
        interval == 0) {
        return 0.0f;
    }
    const float cpu = static_cast<float>(difference) / static_cast<float>(interval) * 100.0f;
    return cpu > kCpuPlausibleMax ? 0.0f : cpu;
}

}  // namespace

extern "C" {

QoroThreadList* qoro_thread_list_alloc(void) {
    auto* instance = static_cast<QoroThreadList*>(malloc(sizeof(QoroThreadList)));
    // malloc runs no constructors, so both containers are set up by hand, and
    // qoro_thread_list_free clears them by hand.
    instance->items.init();
    instance->search.init();
    return instance;
}

void qoro_thread_list_free(QoroThreadList* instance) {
    checked(instance);
    for (QoroThreadListItem* item : instance->items) {
        free(item);
    }
    instance->items.clear();
    instance->search.clear();
    free(instance);
}

size_t qoro_thread_list_size(QoroThreadList* instance) {
    return checked(instance)->items.size();
}

// The item belongs to the list and is freed as soon as a later snapshot no longer sees its task,
// so don't keep the pointer across snapshots.
QoroThreadListItem* qoro_thread_list_get_at(QoroThreadList* instance, size_t position) {
    qoro_check(position < checked(instance)->items.size());
    return instance->items[position];
}

QoroThreadListItem* qoro_thread_list_get_or_insert(QoroThreadList* instance, QoroThread* thread) {
    checked(instance);
    bool inserted = false;
    // The slot points into the dictionary, so it is filled and read before anything else is
    // inserted there.
    QoroThreadListItem** slot = instance->search.get_or_insert(key_of(thread), &inserted);
    if (inserted) {
        auto* item = static_cast<QoroThreadListItem*>(malloc(sizeof(QoroThreadListItem)));
        item->thread = thread;
        *slot = item;
        instance->items.push_back(item);
    }
    return *slot;
}

void qoro_thread_list_process(QoroThreadList* instance, uint32_t runtime, uint32_t tick) {
    checked(instance);
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = runtime;
    instance->isr_previous = instance->isr_current;
    instance->isr_current = qoro_hal_interrupt_get_time_in_isr_total();
    const uint32_t interval = instance->runtime_current - instance->runtime_previous;
    size_t position = 0;
    // The position advances past kept items alone, and the size is read anew each turn because
    // erasing shortens the array.
    while (position < instance->items.size()) {
        QoroThreadListItem* item = instance->items[position];
        if (item->tick != tick) {
            // The task is gone; the next item moves into this place.
            (void)instance->search.erase(key_of(item->thread));
            instance->items.erase(position);
            free(item);
            continue;
        }
        item->cpu = share_of(item, interval);
        position++;
    }
}

float qoro_thread_list_get_isr_time(QoroThreadList* instance) {
    checked(instance);
    const uint32_t interval = instance->runtime_current - instance->runtime_previous;
    if (interval == 0) {
        return 0.0f;
    }
    // A fraction, unlike the items' percent: 50 handler cycles in an interval of 1000 give 0.05.
    return static_cast<float>(instance->isr_current - instance->isr_previous) /
           static_cast<float>(interval);
}

bool qoro_thread_enumerate(QoroThreadList* thread_list) {
    checked(thread_list);
    qoro_check(__get_IPSR() == 0);
    // Nothing starts, runs or ends while the snapshot is taken.
    vTaskSuspendAll();
    // Read once, so that every item of this snapshot carries the same stamp that
    // qoro_thread_list_process compares against.
    const uint32_t tick = qoro_get_tick();
    // The count can't grow before the array is filled, because the scheduler is already suspended;
    // uxTaskGetSystemState fills in nothing when the array is too small.
    const UBaseType_t capacity = uxTaskGetNumberOfTasks();
    auto* status = static_cast<TaskStatus_t*>(malloc(capacity * sizeof(TaskStatus_t)));
    uint32_t runtime = 0;
    const UBaseType_t count = uxTaskGetSystemState(status, capacity, &runtime);
    for (UBaseType_t i = 0; i < count; ++i) {
        fill_item(qoro_thread_list_get_or_insert(thread_list,
                                                 reinterpret_cast<QoroThread*>(status[i].xHandle)),
                  status[i], tick);
    }
    free(status);
    qoro_thread_list_process(thread_list, runtime, tick);
    (void)xTaskResumeAll();
    return true;
}

const char* qoro_thread_state_name(int state) {
    // The sign is tested before the cast to an unsigned index.
    if (state < 0 || static_cast<size_t>(state) >= sizeof(kStateNames) / sizeof(kStateNames[0])) {
        return "?";
    }
    return kStateNames[state];
}

}  // extern "C"
