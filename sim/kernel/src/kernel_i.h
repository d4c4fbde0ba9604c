// Internals of the kernel stand-in shared by its object kinds.
//
// Kernel calls are atomic: the only preemption point of a call is its entry,
// so its body needs no lock; blocking hands the core to the next task.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "FreeRTOS.h"
#include "sim/context.h"
#include "task.h"

namespace kernel {

struct Tcb;
struct QueueImpl;

enum class ObjectKind : uint8_t { Task, Queue, EventGroup, StreamBuffer, Timer };

// Tasks blocked on one object; woken highest priority first, then in
// arrival order.
struct WaitList {
    std::vector<Tcb*> tasks;
};

enum class TaskState { Ready, Blocked, Suspended };

enum class NotifyState : uint8_t { NotWaiting, Waiting, Received };

struct Tcb {
    static constexpr ObjectKind kKind = ObjectKind::Task;
    StaticTask_t* storage = nullptr;
    std::shared_ptr<sim::Context> context;
    char name[configMAX_TASK_NAME_LEN] = {};
    TaskFunction_t code = nullptr;
    void* parameter = nullptr;
    UBaseType_t base_priority = 0;
    UBaseType_t priority = 0;
    StackType_t* stack = nullptr;
    uint32_t stack_words = 0;
    UBaseType_t number = 0;
    TaskState state = TaskState::Ready;

    // While blocked.
    WaitList* waiting_on = nullptr;
    uint64_t wait_sequence = 0;
    bool in_delayed = false;
    std::multimap<uint64_t, Tcb*>::iterator delayed_at;
    bool timed_out = false;

    // Event group wait.
    uint32_t event_bits = 0;
    bool event_all = false;
    bool event_clear = false;
    bool event_satisfied = false;
    uint32_t event_result = 0;

    std::array<void*, configNUM_THREAD_LOCAL_STORAGE_POINTERS> local_storage{};
    std::array<uint32_t, configTASK_NOTIFICATION_ARRAY_ENTRIES> notify_value{};
    std::array<NotifyState, configTASK_NOTIFICATION_ARRAY_ENTRIES> notify_state{};

    uint32_t run_time = 0;     // cycles
    uint32_t switched_in = 0;  // cycle counter when it last got the core

    std::vector<QueueImpl*> held_mutexes;
};

// Entry of every kernel call: the preemption point, unless already inside one.
class ApiCall {
public:
    ApiCall();
    ~ApiCall();
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
};

Tcb* current();
Tcb* tcb_of(TaskHandle_t task);  // null means the current task
bool scheduler_started();
bool scheduler_suspended();
uint64_t tick();
bool in_isr();
// FromISR calls are only for interrupts that the kernel's mask holds off.
void check_isr_priority();

// Blocks the current task on `list` (may be null) for `ticks`
// (portMAX_DELAY: no limit). Returns false when the time ran out.
bool block_current(WaitList* list, TickType_t ticks);
// Readies a blocked task; true when it outranks the current task.
bool unblock(Tcb* task);
// Wakes the first waiter of `list`; true when it outranks the current task.
bool wake_first(WaitList* list);
// In thread context, hands the core to a higher-priority ready task now.
void yield_if_outranked();
void request_switch_from_isr(BaseType_t* higher_priority_task_woken, bool woken);
void set_priority(Tcb* task, UBaseType_t priority);
void update_inherited_priority(Tcb* task);

// The tick: every SysTick wrap since the last one; true when a switch is due.
bool increment_tick(uint32_t ticks);
// The next switch puts the current task behind its equals (a yield).
void request_rotation();
UBaseType_t critical_nesting();
void set_critical_nesting(UBaseType_t nesting);

// The host-side state of each kernel object, found by the address of its
// storage: the storage is opaque and chip-sized, so it holds none of it. The
// kind makes a handle of one kind given to another's call read as no object.
void bind_object(const void* storage, ObjectKind kind, void* impl);
void unbind_object(const void* storage);
void* bound_object(const void* storage, ObjectKind kind);  // null when none is bound

template <typename Impl>
Impl* impl_at(const void* storage) {
    return static_cast<Impl*>(bound_object(storage, Impl::kKind));
}

// Timer service (timers.cpp).
void timer_service_create();
TaskHandle_t timer_service_task();

// Absolute deadline helper for calls that block more than once.
class Deadline {
public:
    explicit Deadline(TickType_t ticks);
    bool forever() const { return forever_; }
    // Ticks left, 0 when the time is up.
    TickType_t remaining() const;

private:
    bool forever_;
    uint64_t until_;
};

}  // namespace kernel
