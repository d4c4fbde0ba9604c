// Event groups: 24 usable bits; the interrupt forms defer to the timer task.
#include <algorithm>

#include "event_groups.h"
#include "kernel_i.h"

namespace kernel {
namespace {

// Keeps a word of flag bits for each group and the tasks that wait on them. A wait that is not met
// at once records its condition in the caller's Tcb and blocks. A later set tests each recorded
// condition, writes the outcome into that Tcb and readies the task, which returns that outcome
// without reading the group again. Deletion releases waiters the same way with a result of 0. From
// interrupts, bits are changed by a call queued for the timer task, so the change comes later.
constexpr EventBits_t kKernelBits = 0xFF000000u;

struct EventGroupImpl {
    static constexpr ObjectKind kKind = ObjectKind::EventGroup;
    StaticEventGroup_t* storage = nullptr;
    EventBits_t bits = 0;
    WaitList waiters;
};

EventGroupImpl* impl_of(EventGroupHandle_t group) {
    configASSERT(group != nullptr);
    auto* impl = impl_at<EventGroupImpl>(group);
    configASSERT(impl != nullptr);
    return impl;
}

// With bits 0x5 and wanted 0x6 the overlap is 0x4: enough for any, not for all.
bool satisfied(EventBits_t bits, EventBits_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

void set_bits_from_timer_task(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_from_timer_task(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    ApiCall call;
    configASSERT(buffer != nullptr);
    auto* group = new EventGroupImpl();
    group->storage = buffer;
    bind_object(buffer, ObjectKind::EventGroup, group);
    return reinterpret_cast<EventGroupHandle_t>(buffer);
}

void vEventGroupDelete(EventGroupHandle_t handle) {
    ApiCall call;
    EventGroupImpl* group = impl_of(handle);
    // Waiters are released with no bits.
    while (!group->waiters.tasks.empty()) {
        Tcb* task = group->waiters.tasks.front();
        task->event_satisfied = true;
        task->event_result = 0;
        unblock(task);
    }
    // Unbound before the delete, so a later lookup of the handle finds nothing instead of freed
    // memory.
    unbind_object(group->storage);
    delete group;
    yield_if_outranked();
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, EventBits_t bits) {
    ApiCall call;
    configASSERT((bits & kKernelBits) == 0);
    EventGroupImpl* group = impl_of(handle);
    group->bits |= bits;
    EventBits_t to_clear = 0;
    // A copy, because unblock changes the group's own list during the walk.
    std::vector<Tcb*> waiters = group->waiters.tasks;
    for (Tcb* task : waiters) {
        if (!satisfied(group->bits, task->event_bits, task->event_all)) {
            continue;
        }
        task->event_satisfied = true;
        task->event_result = group->bits;
        // Clearing waits until the loop ends, so that every waiter is tested against the same
        // bits: with 0x3 set, a clearing waiter on 0x1 does not starve one that needs all of 0x3.
        if (task->event_clear) {
            to_clear |= task->event_bits;
        }
        unblock(task);
    }
    group->bits &= ~to_clear;
    // Read before the yield, since a task that runs then may change the bits or delete the group.
    const EventBits_t result = group->bits;
    yield_if_outranked();
    return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, EventBits_t bits) {
    ApiCall call;
    configASSERT((bits & kKernelBits) == 0);
    EventGroupImpl* group = impl_of(handle);
    const EventBits_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, EventBits_t bits,
                                BaseType_t clear_on_exit, BaseType_t wait_for_all,
                                TickType_t ticks_to_wait) {
    ApiCall call;
    // Zero bits would satisfy the all form at once and the any form never.
    configASSERT((bits & kKernelBits) == 0 && bits != 0);
    configASSERT(!in_isr());
    EventGroupImpl* group = impl_of(handle);
    const bool all = wait_for_all != pdFALSE;
    const bool clear = clear_on_exit != pdFALSE;
    if (satisfied(group->bits, bits, all)) {
        const EventBits_t result = group->bits;
        if (clear) {
            group->bits &= ~bits;
        }
        return result;
    }
    if (ticks_to_wait == 0) {
        return group->bits;
    }
    Tcb* self = current();
    self->event_bits = bits;
    self->event_all = all;
    self->event_clear = clear;
    // A stale true from an earlier wait would make a timeout look like success.
    self->event_satisfied = false;
    block_current(&group->waiters, ticks_to_wait);
    if (self->event_satisfied) {
        return self->event_result;
    }
    // Timed out: the group is read once more.
    EventGroupImpl* still = impl_at<EventGroupImpl>(handle);
    // The group may have been deleted while this task was off the core, so the earlier pointer is
    // not used.
    if (still == nullptr) {
        return 0;
    }
    const EventBits_t result = still->bits;
    // Bits set after the timeout but before this task ran still count as a met wait.
    if (satisfied(result, bits, all) && clear) {
        still->bits &= ~bits;
    }
    return result;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) {
    ApiCall call;
    check_isr_priority();
    return impl_of(handle)->bits;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t handle, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken) {
    configASSERT((bits & kKernelBits) == 0);
    return xTimerPendFunctionCallFromISR(set_bits_from_timer_task, handle, bits,
                                         higher_priority_task_woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t handle, EventBits_t bits) {
    configASSERT((bits & kKernelBits) == 0);
    return xTimerPendFunctionCallFromISR(clear_bits_from_timer_task, handle, bits, nullptr);
}

}  // extern "C"
