/*
 * Builds threads on statically created FreeRTOS tasks, adding an application id, line-buffered
 * output and event flags. A thread is configured while stopped; starting it creates the task
 * inside the thread object, and the task's entry function stores the object in a thread-local
 * slot, where later calls find the current thread. When its callback returns, the thread flushes
 * its output, queues itself for the reaper and suspends. The reaper loop deletes the task and
 * marks the thread stopped, which is the state that join polls for. The reaper's queue must exist
 * before a thread ends.
 */
#include "qoro/core/qoro_thread.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_thread_i.h"
#include "si91x_device.h"
#include "task.h"

namespace {

constexpr BaseType_t kThreadLocalSlot = 2;  // the task's QoroThread
// Apart from index 0, which FreeRTOS uses for its plain notification calls and stream buffers.
constexpr UBaseType_t kFlagsNotifySlot = 1;
// Setting or waiting for this bit is refused, which leaves 31 usable flags.
constexpr uint32_t kFlagsInvalid = 0x80000000u;
// In bytes: 65535 stack words of four bytes each.
constexpr size_t kStackSizeMax = 0x3FFFC;
// Further threads that end while eight are queued block in their exit until the reaper takes one.
constexpr uint32_t kReaperQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;

QoroMessageQueue* reaper_queue = nullptr;

// IPSR holds the number of the active exception and is zero in thread code.
bool in_interrupt() { return __get_IPSR() != 0; }

}  // namespace

struct QoroThreadStdout {
    QoroThreadStdoutWriteCallback write_callback;
    QoroString* buffer;  // the unfinished line
    void* context;
};

struct QoroThreadStdin {
    QoroThreadStdinReadCallback read_callback;
    void* context;
};

struct QoroThread {
    StaticTask_t container;  // first: the thread's address is its task handle
    StackType_t* stack_buffer;
    // Volatile because join and kill poll it while another task changes it.
    volatile QoroThreadState state;
    int32_t ret;
    QoroThreadCallback callback;
    void* context;
    QoroThreadStateCallback state_callback;
    char* name;
    char* appid;
    QoroThreadPriority priority;
    // In bytes, while the kernel counts stack words.
    size_t stack_size;
    QoroThreadStdout output;
    QoroThreadStdin input;
    // A service lives in pool memory and stays for good: it cannot be freed, joined or killed, and
    // it crashes the system if it returns.
    bool is_service;
};

namespace {

// The callback sees the new state already stored. It runs in whatever task makes the change: the
// starter for Starting, the thread itself for Running and Stopping, and the reaper or killer for
// Stopped.
void set_state(QoroThread* thread, QoroThreadState state) {
    thread->state = state;
    if (thread->state_callback != nullptr) {
        thread->state_callback(thread, state, nullptr);
    }
}

// A null text clears the field. The old value is freed before the new one is copied, so the text
// must not point into it.
void replace_text(char** field, const char* text) {
    free(*field);
    *field = text != nullptr ? strdup(text) : nullptr;
}

void check_settable(QoroThread* thread) {
    qoro_check(thread != nullptr);
    qoro_check(thread->state == QoroThreadStateStopped);
}

// The creator's application id, or what stands for it.
const char* inherited_appid() {
    // Before the scheduler runs there is no creating thread to inherit from. Later, a creator that
    // is a plain kernel task has no QoroThread and leads to "unknown".
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return "driver";
    }
    QoroThread* creator = qoro_thread_get_current();
    if (creator != nullptr && creator->appid != nullptr) {
        return creator->appid;
    }
    return "unknown";
}

void initialise(QoroThread* thread) {
    thread->output.buffer = qoro_string_alloc();
    thread->appid = strdup(inherited_appid());
    thread->priority = QoroThreadPriorityNormal;
}

QoroThread* current_checked() {
    QoroThread* thread = qoro_thread_get_current();
    qoro_check(thread != nullptr);
    return thread;
}

void stdout_sink(QoroThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback != nullptr) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        qoro_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void stdout_flush(QoroThread* thread) {
    QoroString* buffer = thread->output.buffer;
    if (!qoro_string_empty(buffer)) {
        stdout_sink(thread, qoro_string_get_cstr(buffer), qoro_string_size(buffer));
        // Besides emptying the line this gives back its heap buffer, so one long line does not
        // hold memory afterwards.
        qoro_string_reset(buffer);
    }
}

// Reached when something resumes a thread that has ended and suspended itself.
[[noreturn]] void qoro_thread_catch() { qoro_crash("You are doing it wrong"); }

void qoro_thread_body(void* context) {
    qoro_check(context != nullptr);
    auto* thread = static_cast<QoroThread*>(context);
    qoro_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadLocalSlot) == nullptr);
    // Done before the state callback and the thread's own code run, since both may ask for the
    // current thread.
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadLocalSlot, thread);

    qoro_check(thread->state == QoroThreadStateStarting);
    set_state(thread, QoroThreadStateRunning);

    // A FreeRTOS task function must not return, so the callback's result goes to the exit routine,
    // which never comes back.
    __qoro_thread_exit(thread->callback(thread->context));
}

bool flags_satisfied(uint32_t collected, uint32_t flags, uint32_t options) {
    return (options & QoroFlagWaitAll) != 0 ? (collected & flags) == flags
                                            : (collected & flags) != 0;
}

// Reads the slot and, when the wait is satisfied, clears the awaited bits, in
// one step that no interrupt or thread can split: a bit set between a read
// and a separate clear would be erased unseen. A wait that fails takes
// nothing, so bits that arrived count for the next one.
bool flags_take(uint32_t flags, uint32_t options, uint32_t to_clear, uint32_t* collected) {
    qoro::CriticalSection section;
    // A clear mask of zero makes this a plain read. Suppose both bits of 0x3 are awaited and the
    // slot holds 0x5: the wait fails and 0x5 stays. Once 0x2 is added the slot reads 0x7, the wait
    // succeeds, 0x3 is cleared and 0x4 remains for a later wait. The caller gets 0x7, so results
    // can contain bits it did not ask for.
    const uint32_t value = ulTaskNotifyValueClearIndexed(nullptr, kFlagsNotifySlot, 0);
    *collected = (*collected & flags) | value;
    if (!flags_satisfied(*collected, flags, options)) {
        return false;
    }
    ulTaskNotifyValueClearIndexed(nullptr, kFlagsNotifySlot, to_clear);
    return true;
}

}  // namespace

extern "C" {

QoroThread* qoro_thread_alloc(void) {
    auto* thread = static_cast<QoroThread*>(malloc(sizeof(QoroThread)));
    initialise(thread);
    return thread;
}

QoroThread* qoro_thread_alloc_ex(const char* name, uint32_t stack_size, QoroThreadCallback callback,
                                 void* context) {
    QoroThread* thread = qoro_thread_alloc();
    qoro_thread_set_name(thread, name);
    qoro_thread_set_stack_size(thread, stack_size);
    qoro_thread_set_callback(thread, callback);
    qoro_thread_set_context(thread, context);
    return thread;
}

QoroThread* qoro_thread_alloc_service(const char* name, uint32_t stack_size,
                                      QoroThreadCallback callback, void* context) {
    // Pool memory is why the free function and the stack size setter refuse services: neither
    // block may be passed to free().
    auto* thread = static_cast<QoroThread*>(memmgr_alloc_from_pool(sizeof(QoroThread)));
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    initialise(thread);
    // Set directly, because the setter would free the pool stack and allocate another from the
    // heap.
    thread->stack_size = stack_size;
    thread->is_service = true;
    qoro_thread_set_name(thread, name);
    qoro_thread_set_callback(thread, callback);
    qoro_thread_set_context(thread, context);
    return thread;
}

void qoro_thread_free(QoroThread* thread) {
    // Stopped means that the kernel task is gone, so nothing uses the stack or the embedded task
    // block any more.
    check_settable(thread);
    qoro_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    qoro_string_free(thread->output.buffer);
    free(thread);
}

void qoro_thread_set_name(QoroThread* thread, const char* name) {
    check_settable(thread);
    replace_text(&thread->name, name);
}

void qoro_thread_set_appid(QoroThread* thread, const char* appid) {
    check_settable(thread);
    replace_text(&thread->appid, appid);
}

void qoro_thread_set_stack_size(QoroThread* thread, size_t stack_size) {
    check_settable(thread);
    // The size must be a whole number of four-byte stack words.
    qoro_check(stack_size != 0 && stack_size <= kStackSizeMax && stack_size % 4 == 0);
    qoro_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void qoro_thread_set_callback(QoroThread* thread, QoroThreadCallback callback) {
    check_settable(thread);
    thread->callback = callback;
}

void qoro_thread_set_context(QoroThread* thread, void* context) {
    check_settable(thread);
    thread->context = context;
}

void qoro_thread_set_priority(QoroThread* thread, QoroThreadPriority priority) {
    check_settable(thread);
    qoro_check(priority <= QoroThreadPriorityIsr);
    // Takes effect at the next start, which passes it to the kernel.
    thread->priority = priority;
}

void qoro_thread_set_state_callback(QoroThread* thread, QoroThreadStateCallback callback) {
    check_settable(thread);
    thread->state_callback = callback;
}

QoroThreadState qoro_thread_get_state(QoroThread* thread) {
    qoro_check(thread != nullptr);
    return thread->state;
}

QoroThreadPriority qoro_thread_get_priority(QoroThread* thread) {
    qoro_check(thread != nullptr);
    if (thread->state == QoroThreadStateStopped) {
        return thread->priority;  // no kernel task to ask
    }
    // The kernel's value can differ from the stored one, for example while the task inherits a
    // priority through a mutex.
    return static_cast<QoroThreadPriority>(uxTaskPriorityGet(reinterpret_cast<TaskHandle_t>(thread)));
}

QoroThreadId qoro_thread_get_id(QoroThread* thread) {
    qoro_check(thread != nullptr);
    return thread;
}

QoroThreadId qoro_thread_get_current_id(void) { return xTaskGetCurrentTaskHandle(); }

QoroThread* qoro_thread_get_current(void) {
    // Before the first task exists, the slot lookup below would go through a null current task.
    if (xTaskGetCurrentTaskHandle() == nullptr) {
        return nullptr;
    }
    return static_cast<QoroThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadLocalSlot));
}

const char* qoro_thread_get_appid(QoroThreadId thread_id) {
    if (in_interrupt() || thread_id == nullptr) {
        return "system";
    }
    auto* thread = static_cast<QoroThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadLocalSlot));
    // Tasks created directly in the kernel have an empty slot and count as part of the system.
    if (thread == nullptr) {
        return "system";
    }
    return thread->appid;
}

uint32_t qoro_thread_get_stack_space(QoroThreadId thread_id) {
    if (in_interrupt() || thread_id == nullptr) {
        return 0;
    }
    // The kernel reports the smallest free space since the task started, in words: 50 words become
    // 200 bytes.
    return static_cast<uint32_t>(uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) *
                                 sizeof(StackType_t));
}

void qoro_thread_start(QoroThread* thread) {
    qoro_check(thread != nullptr);
    qoro_check(thread->callback != nullptr);
    qoro_check(thread->state == QoroThreadStateStopped);
    qoro_check(thread->stack_size != 0);
    // Comes before the creation because a thread of higher priority runs at once, and its entry
    // function expects this state.
    set_state(thread, QoroThreadStateStarting);
    TaskHandle_t handle = xTaskCreateStatic(
        qoro_thread_body, thread->name, static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)),
        thread, thread->priority, thread->stack_buffer, &thread->container);
    // Casts between thread and task handle throughout the code rely on this equality.
    qoro_check(handle == reinterpret_cast<TaskHandle_t>(thread));
}

bool qoro_thread_join(QoroThread* thread) {
    qoro_check(thread != nullptr);
    qoro_check(!thread->is_service);
    // A thread waiting for itself would never see the stopped state.
    qoro_check(thread != qoro_thread_get_current());
    while (thread->state != QoroThreadStateStopped) {
        // The reaper sets the stopped state after deleting the task, so the caller may free the
        // thread once the loop ends. A thread that was never started is stopped already and is not
        // waited for.
        qoro_delay_tick(kJoinPollTicks);
    }
    return true;
}

void qoro_thread_suspend(QoroThreadId thread_id) {
    qoro_check(thread_id != nullptr);
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

uint32_t qoro_thread_flags_set(QoroThreadId thread_id, uint32_t flags) {
    if (thread_id == nullptr || (flags & kFlagsInvalid) != 0) {
        return QoroFlagErrorParameter;
    }
    auto task = static_cast<TaskHandle_t>(thread_id);
    uint32_t result = 0;
    if (in_interrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, kFlagsNotifySlot, flags, eSetBits, &woken);
        // Reads the value back after the set. Even without an action this call marks the
        // notification as pending, so a waiter can wake with no new bits; its loop copes by
        // testing them again.
        xTaskNotifyAndQueryIndexedFromISR(task, kFlagsNotifySlot, 0, eNoAction, &result, nullptr);
        // Switches to the woken thread on leaving the interrupt rather than at the next tick.
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, kFlagsNotifySlot, flags, eSetBits);
        // A waiter of higher priority may have run since the set and consumed its bits, so the
        // result can lack flags that were just set.
        xTaskNotifyAndQueryIndexed(task, kFlagsNotifySlot, 0, eNoAction, &result);
    }
    return result;
}

uint32_t qoro_thread_flags_wait(uint32_t flags, uint32_t options, QoroWait timeout) {
    if (in_interrupt()) {
        return QoroFlagErrorISR;
    }
    if ((flags & kFlagsInvalid) != 0) {
        return QoroFlagErrorParameter;
    }
    const uint32_t to_clear = (options & QoroFlagNoClear) != 0 ? 0u : flags;
    const uint32_t start = xTaskGetTickCount();
    uint32_t collected = 0;
    for (;;) {
        // Tried before any blocking, so flags that are already set satisfy even a zero timeout.
        if (flags_take(flags, options, to_clear, &collected)) {
            return collected;
        }
        if (timeout == 0) {
            return QoroFlagErrorResource;
        }
        QoroWait remaining = timeout;
        if (timeout != QoroWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 is 0x20 ticks. The wait then covers what is left, so wake-ups with too few bits
            // do not extend the total: 30 of 100 ticks gone leaves 70.
            const uint32_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
        // Only a wake-up: the bits are read and taken under the section above.
        if (xTaskNotifyWaitIndexed(kFlagsNotifySlot, 0, 0, nullptr, remaining) != pdTRUE) {
            return QoroFlagErrorTimeout;
        }
    }
}

void qoro_thread_set_stdout_callback(QoroThreadStdoutWriteCallback callback, void* context) {
    QoroThread* thread = current_checked();
    // Text written so far belongs to the old callback and goes out before the switch.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void qoro_thread_set_stdin_callback(QoroThreadStdinReadCallback callback, void* context) {
    QoroThread* thread = current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t qoro_thread_stdout_write(const char* data, size_t size) {
    QoroThread* thread = current_checked();
    // An empty or null write is a request to flush.
    if (size == 0 || data == nullptr) {
        stdout_flush(thread);
        return 0;
    }
    if (data[size - 1] == '\n') {
        // A chunk that ends a line goes out whole, after what was buffered.
        stdout_flush(thread);
        stdout_sink(thread, data, size);
        return size;
    }
    // Here the chunk has an unfinished end. With "ab" buffered, writing "x\ny" sends "abx\n" and
    // keeps "y" for the next write or flush.
    for (size_t i = 0; i < size; ++i) {
        qoro_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') {
            stdout_flush(thread);
        }
    }
    return size;
}

int32_t qoro_thread_stdout_flush(void) {
    stdout_flush(current_checked());
    return 0;
}

size_t qoro_thread_stdin_read(char* buffer, size_t size, QoroWait timeout) {
    QoroThread* thread = current_checked();
    if (thread->input.read_callback == nullptr) {
        return 0;
    }
    return thread->input.read_callback(buffer, size, timeout, thread->input.context);
}

void __qoro_thread_exit(int32_t ret) {
    QoroThread* thread = current_checked();
    thread->ret = ret;
    if (thread->is_service) {
        qoro_crash("Service threads MUST NOT return");
    }
    qoro_check(thread->state == QoroThreadStateRunning);
    // Happens while this is still the current thread, so an output callback runs in its context.
    stdout_flush(thread);
    // Must precede the queueing: the reaper may mark the thread stopped as soon as it receives it,
    // and a later write here would undo that. Kill also uses this state to recognise a queued
    // thread.
    set_state(thread, QoroThreadStateStopping);
    qoro_check(qoro_message_queue_put(reaper_queue, &thread, QoroWaitForever) == QoroStatusOk);
    // The thread cannot delete its own task and then report it as stopped, so it sleeps until the
    // reaper does both.
    vTaskSuspend(nullptr);
    qoro_thread_catch();
}

void __qoro_thread_kill(QoroThread* thread) {
    // Deleting the calling task would never reach the state change at the end.
    qoro_check(thread != nullptr && thread != qoro_thread_get_current());
    qoro_check(!thread->is_service);
    if (thread->state == QoroThreadStateStopped) {
        return;
    }
    // A thread that already ended waits in the reaper's queue: let the reaper finish it.
    if (thread->state == QoroThreadStateStopping) {
        while (thread->state != QoroThreadStateStopped) {
            qoro_delay_tick(kJoinPollTicks);
        }
        return;
    }
    auto task = reinterpret_cast<TaskHandle_t>(thread);
    vTaskSetThreadLocalStoragePointer(task, kThreadLocalSlot, nullptr);
    // Cuts the task off where it stands: mutexes and memory it holds are not given back, and its
    // buffered output is not sent.
    vTaskDelete(task);
    set_state(thread, QoroThreadStateStopped);
}

void* __qoro_thread_get_context(QoroThread* thread) {
    qoro_check(thread != nullptr);
    return thread->context;
}

void qoro_thread_init(void) {
    // Each item is a thread pointer, not a copy of the thread.
    reaper_queue = qoro_message_queue_alloc(kReaperQueueLength, sizeof(QoroThread*));
}

// Never returns, so it needs a task of its own. Until it runs, ended threads stay in the stopping
// state and joins on them keep waiting.
void qoro_thread_scrub(void) {
    for (;;) {
        QoroThread* thread = nullptr;
        qoro_check(qoro_message_queue_get(reaper_queue, &thread, QoroWaitForever) == QoroStatusOk);
        auto task = reinterpret_cast<TaskHandle_t>(thread);
        // Confirms that the pointer still names a task that entered through this code and has not
        // been deleted yet.
        qoro_check(pvTaskGetThreadLocalStoragePointer(task, kThreadLocalSlot) == thread);
        vTaskSetThreadLocalStoragePointer(task, kThreadLocalSlot, nullptr);
        // Deleting another task takes effect at once, while a task deleting itself would leave its
        // cleanup to the idle task and its memory in use for longer.
        vTaskDelete(task);
        // The reaper does not touch the thread after this: the callback may free it.
        set_state(thread, QoroThreadStateStopped);
    }
}

}  // extern "C"
