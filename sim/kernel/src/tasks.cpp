// Tasks, the scheduler, the tick, notifications and run-time statistics.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "kernel_i.h"
#include "sim/board.h"
#include "sim/bus.h"
#include "sim/cpu.h"

namespace kernel {
namespace {

// Simulates a preemptive, priority-based kernel whose tasks run as separate host contexts, with
// all scheduling state held in one shared object. Public calls change that state, and
// context_switch then runs the front task of the highest non-empty ready queue. The running task
// stays in its ready queue; block_current takes it out, and unblock puts it back after a
// notification, an object wake-up or an expired delay. increment_tick advances time and expires
// delays, but ticks and switches are held back while the scheduler is suspended. Blocking requires
// vTaskStartScheduler to have run.
struct Scheduler {
    // Indexed by priority. The front entry is the one to run, and a task must be in at most one
    // queue, once.
    std::array<std::deque<Tcb*>, configMAX_PRIORITIES> ready;
    // Keyed by absolute wake tick, so begin() is the next to expire; several tasks may share a
    // tick.
    std::multimap<uint64_t, Tcb*> delayed;
    std::vector<Tcb*> tasks;  // creation order
    Tcb* current = nullptr;
    bool started = false;
    UBaseType_t suspended = 0;
    uint64_t tick = 0;
    // Ticks that arrived while suspended; xTaskResumeAll replays them.
    uint32_t pended_ticks = 0;
    // A switch was asked for while suspended and is still owed.
    bool yield_missed = false;
    UBaseType_t critical_nesting = 0;
    // One-shot request for round robin among equals, consumed by select_next.
    bool rotate = false;
    // Stamps each wait so that wake_first can serve equal priorities in arrival order.
    uint64_t wait_sequence = 0;
    UBaseType_t next_number = 1;
    Tcb* idle = nullptr;
    uint64_t switches = 0;
    sim::Context* starter = nullptr;  // the context that started the scheduler
};

Scheduler sched;
// Counted per host thread, so a task switched out in the middle of a call does not affect the
// depth seen by a task on another thread.
thread_local int api_depth = 0;

constexpr int kNotifyIndexes = configTASK_NOTIFICATION_ARRAY_ENTRIES;

// Returns a signed int so that -1, meaning nothing is ready, compares below every real priority.
int top_ready_priority() {
    for (int priority = configMAX_PRIORITIES - 1; priority >= 0; --priority) {
        if (!sched.ready[priority].empty()) {
            return priority;
        }
    }
    return -1;
}

// Finds the queue through task->priority, so it must run before that field changes. Does nothing
// if the task is not queued.
void remove_from_ready(Tcb* task) {
    auto& list = sched.ready[task->priority];
    list.erase(std::remove(list.begin(), list.end(), task), list.end());
}

// A task blocked on an object with a timeout sits in both structures, and both have to be left
// together. The in_delayed flag guards delayed_at, which is only a valid iterator while it is set.
void remove_from_waits(Tcb* task) {
    if (task->in_delayed) {
        sched.delayed.erase(task->delayed_at);
        task->in_delayed = false;
    }
    if (task->waiting_on != nullptr) {
        auto& waiters = task->waiting_on->tasks;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), task), waiters.end());
        task->waiting_on = nullptr;
    }
}

void account_switch(Tcb* from, Tcb* to) {
    // Unsigned subtraction stays right across one wrap of the 32-bit counter: switched in at
    // 0xFFFFFFF0 and out at 0x10 gives 32 cycles.
    const uint32_t now = sim::cpu::dwt_cycle_counter();
    if (from != nullptr) {
        from->run_time += now - from->switched_in;
    }
    to->switched_in = now;
}

// Picks the task to run; the current one goes behind its equals when asked.
Tcb* select_next() {
    const int top = top_ready_priority();
    configASSERT(top >= 0);  // the idle task is always ready
    auto& list = sched.ready[top];
    Tcb* self = sched.current;
    // With queue [A, B] and A running, a rotation gives [B, A] and B runs. If a higher priority is
    // ready, A keeps its place at the front of its own queue.
    if (sched.rotate && self != nullptr && self->state == TaskState::Ready &&
        static_cast<int>(self->priority) == top && list.size() > 1 && list.front() == self) {
        list.pop_front();
        list.push_back(self);
    }
    // Cleared even when nothing rotated, so an old request cannot carry over to a later, unrelated
    // switch.
    sched.rotate = false;
    return list.front();
}

// The kernel's context switch: runs at thread level (the PendSV of the port).
void context_switch() {
    if (!sched.started) {
        return;
    }
    // The request is remembered rather than dropped; xTaskResumeAll carries it out.
    if (sched.suspended != 0) {
        sched.yield_missed = true;
        return;
    }
    Tcb* self = sched.current;
    Tcb* next = select_next();
    if (next == self) {
        return;
    }
    account_switch(self, next);
    // Must be set before switch_to, because the next context reads sched.current as soon as it
    // runs. This call comes back only when the old task is chosen again.
    sched.current = next;
    ++sched.switches;
    sim::switch_to(next->context.get());
}

sim::Time next_wake_time() {
    if (!sched.started || sched.delayed.empty()) {
        return sim::kForever;
    }
    const uint64_t wake = sched.delayed.begin()->first;
    // Pended ticks have already happened although tick does not show them yet. With wake 105, tick
    // 100 and 2 pended, 3 more timer wraps are needed.
    const uint64_t counted = sched.tick + sched.pended_ticks;
    const uint64_t needed = wake > counted ? wake - counted : 0;
    if (needed == 0) {
        return sim::clock().now();
    }
    return sim::cpu::systick_time_of_wrap(needed);
}

[[noreturn]] void task_returned() {
    configASSERT(false);  // a task function must never return
    for (;;) {
        sim::Board::get().halt("task returned");
    }
}

void idle_task(void*) {
    for (;;) {
        // The idle task is in this queue itself, so more than one entry means another task shares
        // its priority and should get a turn.
        if (sched.ready[tskIDLE_PRIORITY].size() > 1) {
            taskYIELD();
        }
        sim::Board::get().idle();
    }
}

// Guards the steps in block_current. With the scheduler suspended, for example, context_switch
// would return at once and the caller would keep running as a task marked Blocked.
void check_can_block() {
    configASSERT(sched.started);
    configASSERT(sched.suspended == 0);
    configASSERT(!in_isr());
    configASSERT(!sim::cpu::primask() && sim::cpu::basepri() == 0);
    configASSERT(sched.critical_nesting == 0);
}

NotifyState& notify_state(Tcb* task, UBaseType_t index) {
    // Callers use the same index on notify_value, so this check covers that array as well.
    configASSERT(index < kNotifyIndexes);
    return task->notify_state[index];
}

// Applies a notification; false only for an overwrite that was refused.
bool apply_notification(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action,
                        uint32_t* previous_value, NotifyState* before) {
    NotifyState& state = notify_state(task, index);
    uint32_t& slot = task->notify_value[index];
    if (previous_value != nullptr) {
        *previous_value = slot;
    }
    *before = state;
    // Set for every action, even a refused overwrite; the earlier state goes out through before,
    // which tells the caller whether the task was waiting.
    state = NotifyState::Received;
    switch (action) {
        case eSetBits:
            slot |= value;
            break;
        case eIncrement:
            ++slot;
            break;
        case eSetValueWithOverwrite:
            slot = value;
            break;
        case eSetValueWithoutOverwrite:
            // An unread notification is still pending, so its value is kept and the new one is
            // rejected.
            if (*before == NotifyState::Received) {
                return false;
            }
            slot = value;
            break;
        case eNoAction:
            break;
    }
    return true;
}

}  // namespace

// ---- internals shared with the other object kinds -------------------------

ApiCall::ApiCall() {
    // Only the outermost call is a preemption point. Calls made from inside another, such as the
    // state clear and wait in xStreamBufferSend, add none of their own, so the outer call's checks
    // stay valid until it blocks or yields. The depth is raised first, so calls made on this
    // thread during preempt() do not preempt again.
    if (api_depth++ == 0) {
        sim::Board::get().preempt(sim::kKernelCallCost);
    }
}

ApiCall::~ApiCall() { --api_depth; }

Tcb* current() { return sched.current; }

// A null handle means the running task, which is itself null when there is none.
Tcb* tcb_of(TaskHandle_t task) {
    if (task == nullptr) {
        return sched.current;
    }
    return impl_at<Tcb>(task);
}

namespace {
// Keeps the kind beside the pointer, so a handle of one object type is not accepted as another.
struct BoundObject {
    ObjectKind kind;
    void* impl;
};
std::unordered_map<const void*, BoundObject>& objects() {
    // Allocated once and never destroyed, so lookups stay valid even while static objects are
    // being torn down.
    static auto* table = new std::unordered_map<const void*, BoundObject>();
    return *table;
}
}  // namespace

void bind_object(const void* storage, ObjectKind kind, void* impl) {
    // Binding the same storage again replaces the old entry, which allows a control block to be
    // reused.
    objects()[storage] = {kind, impl};
}
void unbind_object(const void* storage) { objects().erase(storage); }
// Gives null for an unknown address as well as for a kind that does not match.
void* bound_object(const void* storage, ObjectKind kind) {
    const auto found = objects().find(storage);
    return found != objects().end() && found->second.kind == kind ? found->second.impl : nullptr;
}

bool scheduler_started() { return sched.started; }
bool scheduler_suspended() { return sched.suspended != 0; }
uint64_t tick() { return sched.tick; }
bool in_isr() { return sim::cpu::ipsr() != 0; }

void check_isr_priority() {
    const int exception = static_cast<int>(sim::cpu::ipsr());
    // On this core a larger number means less urgent, so handlers must be numerically at or above
    // the limit to call the kernel. System exceptions, numbered below kFirstIrq, are not checked.
    if (exception >= sim::cpu::kFirstIrq) {
        configASSERT(sim::cpu::irq_priority(exception - sim::cpu::kFirstIrq) >=
                     configMAX_SYSCALL_INTERRUPT_PRIORITY);
    }
}

// The end point is an absolute 64-bit tick, so it does not suffer from TickType_t wrapping.
Deadline::Deadline(TickType_t ticks)
    : forever_(ticks == portMAX_DELAY), until_(sched.tick + ticks) {}

// Lets a caller that has to block repeatedly pass only the time left: a deadline at 150 gives 30
// at tick 120 and 0 from tick 150 on.
TickType_t Deadline::remaining() const {
    if (forever_) {
        return portMAX_DELAY;
    }
    return until_ > sched.tick ? static_cast<TickType_t>(until_ - sched.tick) : 0;
}

// Parks the running task and returns once it is scheduled again: true if something woke it, false
// if the time ran out. A null list means it waits only for time or a direct unblock.
bool block_current(WaitList* list, TickType_t ticks) {
    check_can_block();
    Tcb* self = sched.current;
    // Has to come before context_switch, or select_next could pick this task again.
    remove_from_ready(self);
    self->state = TaskState::Blocked;
    self->timed_out = false;
    if (list != nullptr) {
        self->waiting_on = list;
        self->wait_sequence = ++sched.wait_sequence;
        list->tasks.push_back(self);
    }
    // portMAX_DELAY makes no timed entry, so the tick never ends such a wait.
    if (ticks != portMAX_DELAY) {
        self->delayed_at = sched.delayed.emplace(sched.tick + ticks, self);
        self->in_delayed = true;
    }
    context_switch();
    // Read after the task resumes; increment_tick sets timed_out just before it unblocks an
    // expired task.
    return !self->timed_out;
}

// Only queues the task, at the back of its priority, and reports whether it outranks the running
// one; the switch is left to the caller. The task must not be in a ready queue already, or it
// would be listed twice.
bool unblock(Tcb* task) {
    remove_from_waits(task);
    task->state = TaskState::Ready;
    sched.ready[task->priority].push_back(task);
    return sched.current != nullptr && task->priority > sched.current->priority;
}

bool wake_first(WaitList* list) {
    if (list->tasks.empty()) {
        return false;
    }
    // Highest priority first, then the longest wait. Among (priority 2, sequence 7), (3, 9) and
    // (3, 8), the last one is woken. The list itself is unsorted, so a priority changed during the
    // wait still counts.
    auto best = std::min_element(list->tasks.begin(), list->tasks.end(), [](Tcb* a, Tcb* b) {
        return a->priority != b->priority ? a->priority > b->priority
                                          : a->wait_sequence < b->wait_sequence;
    });
    return unblock(*best);
}

void yield_if_outranked() {
    if (!sched.started || in_isr() || sched.current == nullptr) {
        return;
    }
    // Strictly greater, so a newly readied equal does not displace the running task. Handlers
    // return above and report through their woken flag instead.
    if (top_ready_priority() > static_cast<int>(sched.current->priority)) {
        sim::cpu::request_context_switch();
        sim::cpu::take_pending();
    }
}

void request_switch_from_isr(BaseType_t* higher_priority_task_woken, bool woken) {
    // Only ever sets the flag, so one variable can collect the result of several calls; the caller
    // must initialise it to pdFALSE.
    if (woken && higher_priority_task_woken != nullptr) {
        *higher_priority_task_woken = pdTRUE;
    }
}

void set_priority(Tcb* task, UBaseType_t priority) {
    if (task->priority == priority) {
        return;
    }
    if (task->state == TaskState::Ready) {
        // The task leaves its old queue while priority still names it, then joins the back of the
        // new one. No switch is made here, and base_priority is left alone.
        remove_from_ready(task);
        task->priority = priority;
        sched.ready[priority].push_back(task);
    } else {
        task->priority = priority;
    }
}

// ---- the board's view of the kernel ---------------------------------------

static void install_board_hooks() {
    sim::cpu::set_context_switch_action(context_switch);
    sim::Board::get().set_next_wake_source(next_wake_time);
}

}  // namespace kernel

using namespace kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth,
                               void* parameters, UBaseType_t priority, StackType_t* stack,
                               StaticTask_t* tcb) {
    ApiCall call;
    configASSERT(code != nullptr && stack != nullptr && tcb != nullptr);
    configASSERT(priority < configMAX_PRIORITIES);
    auto* task = new Tcb();
    task->storage = tcb;
    // The handle returned below is the address of tcb, and this entry maps it back to the Tcb.
    bind_object(tcb, ObjectKind::Task, task);
    if (name != nullptr) {
        // Copies at most one character less than the array holds, so longer names are cut short.
        std::strncpy(task->name, name, sizeof(task->name) - 1);
    }
    task->code = code;
    task->parameter = parameters;
    task->base_priority = priority;
    task->priority = priority;
    task->stack = stack;
    task->stack_words = stack_depth;
    task->number = sched.next_number++;
    task->context = sim::Context::spawn(task->name, [task] {
        // The board measures the task's stack from here against its size.
        sim::compute::watch_stack(sim::compute::here(), task->stack_words * sizeof(StackType_t));
        task->code(task->parameter);
        task_returned();
    });
    sched.tasks.push_back(task);
    sched.ready[priority].push_back(task);
    if (!sched.started) {
        // As the kernel does: before the start the current task is the most
        // important one created so far.
        if (sched.current == nullptr || priority >= sched.current->priority) {
            sched.current = task;
        }
    } else {
        // If the new task outranks the creator, it can run before this call returns.
        yield_if_outranked();
    }
    return reinterpret_cast<TaskHandle_t>(tcb);
}

void vTaskDelete(TaskHandle_t handle) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    remove_from_waits(task);
    remove_from_ready(task);
    sched.tasks.erase(std::remove(sched.tasks.begin(), sched.tasks.end(), task), sched.tasks.end());
    unbind_object(task->storage);
    // Deleting another task, or any task before the start, needs no switch and returns normally.
    if (task != sched.current || !sched.started) {
        if (task == sched.current) {
            sched.current = nullptr;
        }
        // The Tcb holds a reference to the context, so a copy keeps it alive until kill() has been
        // called.
        std::shared_ptr<sim::Context> context = task->context;
        delete task;
        context->kill();
        return;
    }
    // Deleting itself: its host thread ends once the core has moved on.
    configASSERT(sched.suspended == 0);
    // With no current task, select_next skips rotation and account_switch charges nobody, so the
    // Tcb being deleted is not touched again.
    sched.current = nullptr;
    Tcb* next = select_next();
    account_switch(nullptr, next);
    sched.current = next;
    ++sched.switches;
    // Freed before exit_to, since control does not return here afterwards. The next task was
    // picked first.
    delete task;
    sim::exit_to(next->context.get());
}

void vTaskDelay(TickType_t ticks) {
    ApiCall call;
    if (ticks == 0) {
        taskYIELD();
        return;
    }
    // Called at tick 100 with 5, the task becomes ready at tick 105. Timing out is the normal end
    // here, so the result is ignored.
    block_current(nullptr, ticks);
}

void vTaskSuspend(TaskHandle_t handle) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    // Suspending also abandons a delay or an object wait in progress, so neither can ready the
    // task later.
    remove_from_waits(task);
    remove_from_ready(task);
    task->state = TaskState::Suspended;
    // Only the running task needs a switch; for any other, leaving the queues is enough.
    if (task == sched.current && sched.started) {
        check_can_block();
        context_switch();
    }
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    return task->priority;
}

eTaskState eTaskGetState(TaskHandle_t handle) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    if (task == nullptr) {
        return eDeleted;
    }
    // The running task's own state field still says Ready, so it is recognised by identity.
    if (task == sched.current && sched.started) {
        return eRunning;
    }
    switch (task->state) {
        case TaskState::Ready:
            return eReady;
        case TaskState::Blocked:
            return eBlocked;
        case TaskState::Suspended:
            return eSuspended;
    }
    return eInvalid;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return sched.current != nullptr ? reinterpret_cast<TaskHandle_t>(sched.current->storage)
                                    : nullptr;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return sched.idle != nullptr ? reinterpret_cast<TaskHandle_t>(sched.idle->storage) : nullptr;
}

char* pcTaskGetName(TaskHandle_t handle) {
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    return task->name;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    // The firmware's stack memory is reserved but the task runs on a host
    // stack: the deepest host frame the board saw at a preemption point,
    // scaled to the target's, stands in for the depth reached.
    const uintptr_t used = sim::compute::target_depth(task->context->stack_watch());
    const uintptr_t size = static_cast<uintptr_t>(task->stack_words) * sizeof(StackType_t);
    // Usage beyond the declared size reports 0 rather than underflowing. With 4-byte words, a
    // 2048-byte stack and 1500 bytes used leave 548 bytes, or 137 words.
    return static_cast<UBaseType_t>((used >= size ? 0 : size - used) / sizeof(StackType_t));
}

TickType_t xTaskGetTickCount(void) {
    ApiCall call;
    // Returns the low part of the 64-bit count, so callers see it wrap while the kernel's own does
    // not.
    return static_cast<TickType_t>(sched.tick);
}

TickType_t xTaskGetTickCountFromISR(void) {
    ApiCall call;
    check_isr_priority();
    return static_cast<TickType_t>(sched.tick);
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    ApiCall call;
    configASSERT(timeout != nullptr);
    // The two fields hold the high and low halves of the 64-bit tick, which xTaskCheckForTimeOut
    // joins again.
    timeout->xOverflowCount = static_cast<BaseType_t>(sched.tick >> 32);
    timeout->xTimeOnEntering = static_cast<TickType_t>(sched.tick);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
    ApiCall call;
    configASSERT(timeout != nullptr && ticks_to_wait != nullptr);
    // An endless wait never expires and its tick count is left as it is.
    if (*ticks_to_wait == portMAX_DELAY) {
        return pdFALSE;
    }
    const uint64_t entered = (static_cast<uint64_t>(timeout->xOverflowCount) << 32) |
                             timeout->xTimeOnEntering;
    // Entered at 0xFFFFFFF0 and checked at 0x100000010, this gives 32, because the high half was
    // saved too.
    const uint64_t elapsed = sched.tick - entered;
    if (elapsed < *ticks_to_wait) {
        *ticks_to_wait -= static_cast<TickType_t>(elapsed);
        // Stamps the time again, since the elapsed part was just subtracted. Entered at 100 with
        // 50 to wait, a check at 120 leaves 30 counted from 120; the old stamp would charge those
        // 20 ticks twice.
        timeout->xOverflowCount = static_cast<BaseType_t>(sched.tick >> 32);
        timeout->xTimeOnEntering = static_cast<TickType_t>(sched.tick);
        return pdFALSE;
    }
    *ticks_to_wait = 0;
    return pdTRUE;
}

void vTaskStartScheduler(void) {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
    // The idle task must exist before the first select_next, which asserts that something is
    // ready.
    TaskHandle_t idle = xTaskCreateStatic(idle_task, configIDLE_TASK_NAME, words, nullptr,
                                          tskIDLE_PRIORITY, stack, tcb);
    sched.idle = tcb_of(idle);
    timer_service_create();

    install_board_hooks();
    // The port's start: PendSV and SysTick at the lowest priority, the tick
    // from the core clock.
    sim::Bus& bus = sim::bus();
    bus.write(0xE000ED20u, (configKERNEL_INTERRUPT_PRIORITY << 16) |
                               (configKERNEL_INTERRUPT_PRIORITY << 24), 4);
    // The timer is stopped while its count and reload value are set up.
    bus.write(0xE000E010u, 0, 4);
    bus.write(0xE000E018u, 0, 4);
    // The counter passes through zero, so a period of N cycles needs N - 1: 100 MHz at 1000 Hz
    // gives 99999.
    bus.write(0xE000E014u, configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u, 4);
    // Turns on the counter and its interrupt, clocked from the core.
    bus.write(0xE000E010u, 0x7u, 4);

    sched.started = true;
    sched.starter = sim::current_context();
    // Drops the provisional choice made during task creation, so the pick comes from the ready
    // queues alone.
    sched.current = nullptr;
    Tcb* first = select_next();
    account_switch(nullptr, first);
    sched.current = first;
    // Comes back only when vTaskEndScheduler switches to the saved starter context, at which point
    // this function returns to its caller.
    sim::switch_to(first->context.get());
}

void vTaskEndScheduler(void) {
    ApiCall call;
    sim::bus().write(0xE000E010u, 0, 4);
    // From here context_switch does nothing, so the starter context is resumed directly.
    sched.started = false;
    sim::switch_to(sched.starter);
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!sched.started) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return sched.suspended != 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

void vTaskSuspendAll(void) {
    ApiCall call;
    // Calls nest. While the count is above zero, switches and ticks are recorded but not acted on,
    // and blocking asserts.
    ++sched.suspended;
}

BaseType_t xTaskResumeAll(void) {
    ApiCall call;
    configASSERT(sched.suspended > 0);
    // Only the outermost resume does the deferred work. The count is already zero by then, so
    // increment_tick below applies the ticks instead of pending them again.
    if (--sched.suspended != 0 || !sched.started) {
        return pdFALSE;
    }
    bool switch_needed = sched.yield_missed;
    sched.yield_missed = false;
    if (sched.pended_ticks != 0) {
        const uint32_t ticks = sched.pended_ticks;
        sched.pended_ticks = 0;
        // increment_tick stands on the left so that it runs even if a switch is already owed.
        switch_needed = increment_tick(ticks) || switch_needed;
    }
    if (top_ready_priority() > static_cast<int>(sched.current->priority)) {
        switch_needed = true;
    }
    if (switch_needed && !in_isr()) {
        // Comparing the counter reports whether a switch really took place, not just whether one
        // was requested. The comparison runs once this task is back.
        const uint64_t switches_before = sched.switches;
        sim::cpu::request_context_switch();
        sim::cpu::take_pending();
        return sched.switches != switches_before ? pdTRUE : pdFALSE;
    }
    return pdFALSE;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task->local_storage[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    Tcb* task = tcb_of(handle);
    // A bad index or unknown task reads as null here, whereas the setter asserts.
    if (task == nullptr || index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        return nullptr;
    }
    return task->local_storage[index];
}

BaseType_t xTaskGenericNotify(TaskHandle_t handle, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous_value) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    NotifyState before;
    const bool applied = apply_notification(task, index, value, action, previous_value, &before);
    // Both conditions matter: the task may be waiting on another index, or may have been suspended
    // during its wait. In those cases the notification is stored without readying it.
    if (before == NotifyState::Waiting && task->state == TaskState::Blocked) {
        unblock(task);
        yield_if_outranked();
    }
    return applied ? pdPASS : pdFAIL;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    check_isr_priority();
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    NotifyState before;
    const bool applied = apply_notification(task, index, value, action, previous_value, &before);
    if (before == NotifyState::Waiting && task->state == TaskState::Blocked) {
        if (sched.suspended != 0) {
            // Readied when the scheduler resumes; a missed yield brings it in.
            sched.yield_missed = true;
        }
        // No switch is made inside the handler; the caller's flag says whether one is worthwhile.
        request_switch_from_isr(higher_priority_task_woken, unblock(task));
    }
    return applied ? pdPASS : pdFAIL;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry,
                                  uint32_t bits_to_clear_on_exit, uint32_t* value,
                                  TickType_t ticks_to_wait) {
    ApiCall call;
    Tcb* self = sched.current;
    configASSERT(self != nullptr);
    NotifyState& state = notify_state(self, index);
    // A notification that is already pending skips both the entry clear and the wait, so bits sent
    // earlier are not lost.
    if (state != NotifyState::Received) {
        self->notify_value[index] &= ~bits_to_clear_on_entry;
        state = NotifyState::Waiting;
        if (ticks_to_wait > 0) {
            block_current(nullptr, ticks_to_wait);
        }
    }
    // Read before the exit clear: with value 5 and exit mask 1, the caller sees 5 and 4 remains.
    if (value != nullptr) {
        *value = self->notify_value[index];
    }
    BaseType_t result = pdFALSE;
    // The state is a reference that the notifier changes while this task is blocked. After a
    // timeout it still says Waiting, which is how the two endings are told apart.
    if (state == NotifyState::Received) {
        self->notify_value[index] &= ~bits_to_clear_on_exit;
        result = pdTRUE;
    }
    state = NotifyState::NotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit,
                                 TickType_t ticks_to_wait) {
    ApiCall call;
    Tcb* self = sched.current;
    configASSERT(self != nullptr);
    NotifyState& state = notify_state(self, index);
    // Tests the count rather than the state, so notifications counted earlier are taken without
    // blocking.
    if (self->notify_value[index] == 0) {
        state = NotifyState::Waiting;
        if (ticks_to_wait > 0) {
            block_current(nullptr, ticks_to_wait);
        }
    }
    const uint32_t result = self->notify_value[index];
    if (result != 0) {
        // Works as a counting or a binary semaphore: a count of 3 returns 3 either way and leaves
        // 2, or 0 with clear_on_exit. A wait that ends with the count still zero returns 0.
        self->notify_value[index] = clear_on_exit != pdFALSE ? 0 : result - 1;
    }
    state = NotifyState::NotWaiting;
    return result;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t handle, UBaseType_t index) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    NotifyState& state = notify_state(task, index);
    // Only a pending notification is discarded. A task in the middle of a wait keeps its Waiting
    // state, without which a notification would no longer wake it; the value is not touched.
    if (state != NotifyState::Received) {
        return pdFAIL;
    }
    state = NotifyState::NotWaiting;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t handle, UBaseType_t index, uint32_t bits) {
    ApiCall call;
    Tcb* task = tcb_of(handle);
    configASSERT(task != nullptr);
    // Called only for its index check.
    notify_state(task, index);
    const uint32_t before = task->notify_value[index];
    task->notify_value[index] &= ~bits;
    return before;
}

UBaseType_t uxTaskGetNumberOfTasks(void) { return static_cast<UBaseType_t>(sched.tasks.size()); }

UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 uint32_t* total_run_time) {
    ApiCall call;
    // An array that is too small gets nothing written, and 0 tells the caller so.
    if (array_size < sched.tasks.size()) {
        return 0;
    }
    const uint32_t now = sim::cpu::dwt_cycle_counter();
    UBaseType_t count = 0;
    for (Tcb* task : sched.tasks) {
        TaskStatus_t& status = status_array[count++];
        TaskHandle_t handle = reinterpret_cast<TaskHandle_t>(task->storage);
        status.xHandle = handle;
        status.pcTaskName = task->name;
        status.xTaskNumber = task->number;
        status.eCurrentState = eTaskGetState(handle);
        status.uxCurrentPriority = task->priority;
        status.uxBasePriority = task->base_priority;
        status.ulRunTimeCounter = task->run_time;
        if (task == sched.current && sched.started) {
            // run_time grows only when a task is switched out, so the running task's current
            // stretch is added here.
            status.ulRunTimeCounter += now - task->switched_in;
        }
        status.pxStackBase = task->stack;
        status.pxTopOfStack = task->stack + task->stack_words - 1;
        const auto top = reinterpret_cast<uintptr_t>(task->stack + task->stack_words - 1);
        // Rounds the last word's address down to a multiple of 8: a base of 0x1000 with 256
        // four-byte words has its last word at 0x13FC, which becomes 0x13F8.
        status.pxEndOfStack = reinterpret_cast<StackType_t*>(top & ~static_cast<uintptr_t>(7));
        status.usStackHighWaterMark = static_cast<uint16_t>(uxTaskGetStackHighWaterMark(handle));
    }
    if (total_run_time != nullptr) {
        *total_run_time = now;
    }
    return count;
}

}  // extern "C"

namespace kernel {

// May advance several ticks at once, and returns whether a switch is wanted; requesting it is up
// to the caller.
bool increment_tick(uint32_t ticks) {
    if (sched.suspended != 0) {
        sched.pended_ticks += ticks;
        return false;
    }
    sched.tick += ticks;
    bool switch_needed = false;
    // Everything due by now is released in order of wake tick, including delays that a larger step
    // jumped past. unblock removes each entry, which is what ends the loop.
    while (!sched.delayed.empty() && sched.delayed.begin()->first <= sched.tick) {
        Tcb* task = sched.delayed.begin()->second;
        task->timed_out = true;
        // unblock must stay on the left of the ||, or a second expired task would be skipped and
        // remain at the front forever.
        switch_needed = unblock(task) || switch_needed;
    }
    // Time slicing: the running task is in this queue as well, so more than one entry means an
    // equal is waiting for its turn.
    if (sched.current != nullptr && sched.ready[sched.current->priority].size() > 1) {
        sched.rotate = true;
        switch_needed = true;
    }
    return switch_needed;
}

// Takes effect at the next select_next and does not cause a switch by itself.
void request_rotation() { sched.rotate = true; }

// The depth is kept by the caller; here it is only stored, and check_can_block refuses to block
// unless it is zero.
void set_critical_nesting(UBaseType_t nesting) { sched.critical_nesting = nesting; }
UBaseType_t critical_nesting() { return sched.critical_nesting; }

}  // namespace kernel
