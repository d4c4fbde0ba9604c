/*
 * The CMSIS-RTOS2 interface on the core runtime, for the chip vendor's SDK.
 * Every call maps onto one core operation; the functions are inline, so they
 * are compiled into the vendor's units. Results pass through unchanged:
 * osStatus_t takes QoroStatus's values and the flag errors are the core's.
 *
 * An osThreadId_t is the core's thread id (the kernel task handle), whichever
 * call produced it; a thread made by osThreadNew keeps its adapter as the
 * context of its core thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_thread.h"
#include "qoro/core/qoro_thread_i.h"
#include "qoro/core/qoro_timer.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    osOK = QoroStatusOk,
    osError = QoroStatusError,
    osErrorTimeout = QoroStatusErrorTimeout,
    osErrorResource = QoroStatusErrorResource,
    osErrorParameter = QoroStatusErrorParameter,
    osErrorNoMemory = QoroStatusErrorNoMemory,
    osErrorISR = QoroStatusErrorISR,
    /* Keeps the enum at least 32 bits wide, whatever the compiler would choose for the other
       values. */
    osStatusReserved = 0x7FFFFFFF,
} osStatus_t;

/* osKernelGetState returns only the ready, running and locked values. */
typedef enum {
    osKernelInactive = 0,
    osKernelReady = 1,
    osKernelRunning = 2,
    osKernelLocked = 3,
    osKernelSuspended = 4,
    osKernelError = -1,
    osKernelReserved = 0x7FFFFFFF,
} osKernelState_t;

/* Renumbered so that the values are the kernel's priorities. */
typedef enum {
    /* Lies outside the kernel's range because 0 is the idle priority here. An attribute filled
       with zeros therefore asks for idle, not for the default; a caller who wants the default must
       set osPriorityNone. */
    osPriorityNone = 66,
    osPriorityIdle = 0,
    osPriorityLow = 1,
    osPriorityLow1 = 2,
    osPriorityLow2 = 3,
    osPriorityLow3 = 4,
    osPriorityLow4 = 5,
    /* Each band has eight names but at most five levels, so the upper names share the last one:
       Low4 to Low7 are all 5, since BelowNormal starts at 6. Reading a priority back cannot tell
       such names apart. */
    osPriorityLow5 = 5,
    osPriorityLow6 = 5,
    osPriorityLow7 = 5,
    osPriorityBelowNormal = 6,
    osPriorityBelowNormal1 = 7,
    osPriorityBelowNormal2 = 8,
    osPriorityBelowNormal3 = 9,
    osPriorityBelowNormal4 = 10,
    osPriorityBelowNormal5 = 10,
    osPriorityBelowNormal6 = 10,
    osPriorityBelowNormal7 = 10,
    osPriorityNormal = 11,
    osPriorityNormal1 = 12,
    osPriorityNormal2 = 13,
    osPriorityNormal3 = 14,
    osPriorityNormal4 = 15,
    osPriorityNormal5 = 15,
    osPriorityNormal6 = 15,
    osPriorityNormal7 = 15,
    osPriorityAboveNormal = 16,
    osPriorityAboveNormal1 = 17,
    osPriorityAboveNormal2 = 18,
    osPriorityAboveNormal3 = 19,
    osPriorityAboveNormal4 = 20,
    osPriorityAboveNormal5 = 20,
    osPriorityAboveNormal6 = 20,
    osPriorityAboveNormal7 = 20,
    osPriorityHigh = 21,
    osPriorityHigh1 = 22,
    osPriorityHigh2 = 23,
    osPriorityHigh3 = 24,
    osPriorityHigh4 = 25,
    osPriorityHigh5 = 25,
    osPriorityHigh6 = 25,
    osPriorityHigh7 = 25,
    osPriorityRealtime = 26,
    osPriorityRealtime1 = 27,
    osPriorityRealtime2 = 28,
    osPriorityRealtime3 = 29,
    /* This band has only four levels, 26 to 29, so sharing starts one name earlier than in the
       others. */
    osPriorityRealtime4 = 29,
    osPriorityRealtime5 = 29,
    osPriorityRealtime6 = 29,
    osPriorityRealtime7 = 29,
    /* The highest value osThreadNew accepts. */
    osPriorityISR = 31,
    osPriorityError = -1,
    osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

typedef enum {
    osTimerOnce = 0,
    osTimerPeriodic = 1,
} osTimerType_t;

#define osWaitForever 0xFFFFFFFFU
/* The absence of osFlagsWaitAll, not a bit of its own, so it cannot be tested with a mask. */
#define osFlagsWaitAny 0x00000000U
#define osFlagsWaitAll 0x00000001U
#define osFlagsNoClear 0x00000002U
/* Results of the flag calls are either flags or an error, and the top bit tells them apart; bit 31
   is therefore not usable as a flag. */
#define osFlagsError 0x80000000U
/* The error codes are small negative numbers read as unsigned: 0xFFFFFFFE is -2 and 0xFFFFFFFA is
   -6. */
#define osFlagsErrorUnknown 0xFFFFFFFFU
#define osFlagsErrorTimeout 0xFFFFFFFEU
#define osFlagsErrorResource 0xFFFFFFFDU
#define osFlagsErrorParameter 0xFFFFFFFCU
#define osFlagsErrorISR 0xFFFFFFFAU
#define osMutexRecursive 0x00000001U
/* osMutexNew looks only at osMutexRecursive; this bit and osMutexRobust have no effect there. */
#define osMutexPrioInherit 0x00000002U
#define osMutexRobust 0x00000008U

/* The ids are all plain void pointers, so the compiler does not notice when one kind is passed for
   another. */
typedef void* osThreadId_t;
typedef void* osTimerId_t;
typedef void* osEventFlagsId_t;
typedef void* osMutexId_t;
typedef void* osSemaphoreId_t;
typedef void* osMessageQueueId_t;
typedef void (*osThreadFunc_t)(void* argument);
typedef void (*osTimerFunc_t)(void* argument);

/* osThreadNew reads only the name, the stack size and the priority. Memory offered through cb_mem
   or stack_mem is not used. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* stack_mem;
    uint32_t stack_size;
    osPriority_t priority;
    uint32_t tz_module;
    uint32_t reserved;
} osThreadAttr_t;

/* Of these fields only attr_bits is read, and only for mutexes; the other kinds ignore their
   attribute. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osMutexAttr_t, osSemaphoreAttr_t, osEventFlagsAttr_t, osTimerAttr_t;

/* Not read by osMessageQueueNew, so a buffer given in mq_mem stays unused. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* mq_mem;
    uint32_t mq_size;
} osMessageQueueAttr_t;

/* The record behind a thread made by osThreadNew. */
typedef struct {
    /* Filled in by osThreadNew once the core thread exists; the other two fields are set before
       that, for the thread's entry function to use. */
    QoroThread* thread;
    osThreadFunc_t callback;
    void* context;
} QoroThreadAdapter;

/* In bytes, as is the stack size in the attribute. */
#define QORO_CMSIS_DEFAULT_STACK_SIZE 1024u

/* ---- kernel */

static inline osStatus_t osKernelInitialize(void) { return osOK; }

static inline osKernelState_t osKernelGetState(void) {
    /* A scheduler that has not started falls to the default case, so osKernelInactive is never
       reported. */
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_RUNNING:
            return osKernelRunning;
        case taskSCHEDULER_SUSPENDED:
            return osKernelLocked;
        default:
            return osKernelReady;  /* the core is initialised by main */
    }
}

/* The result is the earlier lock state; handing it to osKernelRestoreLock lets nested lock pairs
   unwind without unlocking too early. */
static inline int32_t osKernelLock(void) { return qoro_kernel_lock(); }
static inline int32_t osKernelRestoreLock(int32_t lock) { return qoro_kernel_restore_lock(lock); }
static inline uint32_t osKernelGetTickCount(void) { return qoro_get_tick(); }
static inline uint32_t osKernelGetTickFreq(void) { return qoro_kernel_get_tick_frequency(); }
/* The delay is in ticks; osKernelGetTickFreq gives the number per second. */
static inline osStatus_t osDelay(uint32_t ticks) {
    qoro_delay_tick(ticks);
    return osOK;
}

/* ---- threads */

static inline int32_t qoro_cmsis_thread_callback(void* context) {
    QoroThreadAdapter* adapter = (QoroThreadAdapter*)context;
    /* The vendor's function returns nothing while a core thread needs an exit code, so the code is
       always 0. */
    adapter->callback(adapter->context);
    return 0;
}

/* A vendor thread that ended is freed with its adapter once it is reaped. */
static inline void qoro_cmsis_thread_state_callback(QoroThread* thread, QoroThreadState state, void*) {
    /* The callback is told of other states too; freeing on any of them would take the memory from
       a thread still in use. */
    if (state == QoroThreadStateStopped) {
        /* The adapter is reached through the thread, so it has to be freed before the thread is. */
        free(__qoro_thread_get_context(thread));
        qoro_thread_free(thread);
    }
}

/* Wraps the vendor's function in an adapter, fills in defaults, and starts a core thread that
   frees both itself and the adapter when it stops. No one has to join it, and its id must not be
   used after it has ended. */
static inline osThreadId_t osThreadNew(osThreadFunc_t func, void* argument,
                                       const osThreadAttr_t* attr) {
    QoroThreadAdapter* adapter = (QoroThreadAdapter*)malloc(sizeof(QoroThreadAdapter));
    adapter->callback = func;
    adapter->context = argument;
    const char* name = attr != NULL ? attr->name : NULL;
    uint32_t stack_size = attr != NULL ? attr->stack_size : 0;
    if (stack_size == 0) {
        stack_size = QORO_CMSIS_DEFAULT_STACK_SIZE;
    }
    osPriority_t priority = attr != NULL ? attr->priority : osPriorityNone;
    /* Out-of-range values get the default instead of an error: 27 passes through, while 66 (none)
       and -1 (error) both become 11. */
    if (priority == osPriorityNone || priority < osPriorityIdle || priority > osPriorityISR) {
        priority = osPriorityNormal;
    }
    adapter->thread = qoro_thread_alloc_ex(name, stack_size, qoro_cmsis_thread_callback, adapter);
    qoro_thread_set_priority(adapter->thread, (QoroThreadPriority)priority);
    /* Set before the start, so that even a thread that ends at once is freed. */
    qoro_thread_set_state_callback(adapter->thread, qoro_cmsis_thread_state_callback);
    qoro_thread_start(adapter->thread);
    return qoro_thread_get_id(adapter->thread);
}

static inline osThreadId_t osThreadGetId(void) { return qoro_thread_get_current_id(); }

static inline osPriority_t osThreadGetPriority(osThreadId_t thread_id) {
    /* The kernel takes a null handle to mean the calling task, so without this check a null id
       would return the caller's own priority. */
    if (thread_id == NULL) {
        return osPriorityNone;
    }
    return (osPriority_t)uxTaskPriorityGet((TaskHandle_t)thread_id);
}

/* Reports osOK in every case; the core call's outcome is not passed on. */
static inline osStatus_t osThreadSuspend(osThreadId_t thread_id) {
    qoro_thread_suspend(thread_id);
    return osOK;
}

/* The calling thread ends as if its function had returned; another thread
 * is deleted at once. Either is then freed with its adapter. */
static inline osStatus_t osThreadTerminate(osThreadId_t thread_id) {
    if (thread_id == NULL) {
        return osErrorParameter;
    }
    /* Ending the calling thread does not return, so the kill below is reached only for other
       threads. */
    if (thread_id == qoro_thread_get_current_id()) {
        __qoro_thread_exit(0);
    }
    /* The cast relies on a thread's id, the kernel task handle, having the same address as its
       QoroThread. */
    __qoro_thread_kill((QoroThread*)thread_id);
    return osOK;
}

/* Returns flags or, with the top bit set, an error; check against osFlagsError before using the
   bits. */
static inline uint32_t osThreadFlagsSet(osThreadId_t thread_id, uint32_t flags) {
    return qoro_thread_flags_set(thread_id, flags);
}

static inline uint32_t osThreadFlagsWait(uint32_t flags, uint32_t options, uint32_t timeout) {
    /* Waits on the calling thread's own flags; there is no way to wait on another thread's. */
    return qoro_thread_flags_wait(flags, options, timeout);
}

/* ---- event flags */

static inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t*) {
    /* The attribute is ignored, so name and control block memory given by the caller have no
       effect. */
    return qoro_event_flag_alloc();
}
static inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
    qoro_event_flag_free((QoroEventFlag*)ef_id);
    return osOK;
}
static inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) {
    return qoro_event_flag_set((QoroEventFlag*)ef_id, flags);
}
static inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
    return qoro_event_flag_clear((QoroEventFlag*)ef_id, flags);
}
static inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options,
                                        uint32_t timeout) {
    /* The options pass through as numbers, so osFlagsWaitAll and osFlagsNoClear must keep the
       values the core uses. */
    return qoro_event_flag_wait((QoroEventFlag*)ef_id, flags, options, timeout);
}

/* ---- mutexes */

static inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
    /* Recursion has to be asked for: a null attribute, or one with only osMutexPrioInherit set,
       makes a normal mutex that its owner cannot take twice. */
    const bool recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
    return qoro_mutex_alloc(recursive ? QoroMutexTypeRecursive : QoroMutexTypeNormal);
}
static inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
    /* A timeout of 0 tries once without waiting; a mutex that is held then gives osErrorResource. */
    return (osStatus_t)qoro_mutex_acquire((QoroMutex*)mutex_id, timeout);
}
static inline osStatus_t osMutexRelease(osMutexId_t mutex_id) {
    return (osStatus_t)qoro_mutex_release((QoroMutex*)mutex_id);
}
static inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
    qoro_mutex_free((QoroMutex*)mutex_id);
    return osOK;
}
static inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) {
    /* Null while no one holds the mutex; otherwise the same value osThreadGetId gives in the
       owning thread. */
    return qoro_mutex_get_owner((QoroMutex*)mutex_id);
}

/* ---- semaphores */

static inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count,
                                             const osSemaphoreAttr_t*) {
    /* The maximum comes first and the initial count second; both are plain numbers, so swapping
       them compiles. */
    return qoro_semaphore_alloc(max_count, initial_count);
}
static inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
    return (osStatus_t)qoro_semaphore_acquire((QoroSemaphore*)semaphore_id, timeout);
}
static inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
    return (osStatus_t)qoro_semaphore_release((QoroSemaphore*)semaphore_id);
}
static inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
    qoro_semaphore_free((QoroSemaphore*)semaphore_id);
    return osOK;
}

/* ---- message queues (message priorities are not used) */

static inline osMessageQueueId_t osMessageQueueNew(uint32_t msg_count, uint32_t msg_size,
                                                   const osMessageQueueAttr_t*) {
    return qoro_message_queue_alloc(msg_count, msg_size);
}
static inline osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void* msg_ptr,
                                           uint8_t, uint32_t timeout) {
    /* The priority argument is dropped, so an urgent message does not overtake those already
       queued. */
    return (osStatus_t)qoro_message_queue_put((QoroMessageQueue*)mq_id, msg_ptr, timeout);
}
static inline osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void* msg_ptr,
                                           uint8_t* msg_prio, uint32_t timeout) {
    /* Priorities are not kept, so the caller always reads 0, even when the get fails; a null
       pointer is allowed if the caller does not want it. */
    if (msg_prio != NULL) {
        *msg_prio = 0;
    }
    return (osStatus_t)qoro_message_queue_get((QoroMessageQueue*)mq_id, msg_ptr, timeout);
}
static inline uint32_t osMessageQueueGetCount(osMessageQueueId_t mq_id) {
    return qoro_message_queue_get_count((QoroMessageQueue*)mq_id);
}
static inline uint32_t osMessageQueueGetSpace(osMessageQueueId_t mq_id) {
    return qoro_message_queue_get_space((QoroMessageQueue*)mq_id);
}
static inline osStatus_t osMessageQueueDelete(osMessageQueueId_t mq_id) {
    qoro_message_queue_free((QoroMessageQueue*)mq_id);
    return osOK;
}

/* ---- timers */

static inline osTimerId_t osTimerNew(osTimerFunc_t func, osTimerType_t type, void* argument,
                                     const osTimerAttr_t*) {
    /* The type is cast, not translated, so osTimerOnce and osTimerPeriodic must match the core's
       values. The function runs in the timer task, where blocking would hold up the other timers. */
    return qoro_timer_alloc(func, (QoroTimerType)type, argument);
}
static inline osStatus_t osTimerStart(osTimerId_t timer_id, uint32_t ticks) {
    /* For a periodic timer the ticks are both the time to the first call and the period: 10 gives
       calls at 10, 20, 30 and so on. */
    return (osStatus_t)qoro_timer_start((QoroTimer*)timer_id, ticks);
}
static inline osStatus_t osTimerStop(osTimerId_t timer_id) {
    return (osStatus_t)qoro_timer_stop((QoroTimer*)timer_id);
}
static inline osStatus_t osTimerDelete(osTimerId_t timer_id) {
    /* The id is invalid from here on, so the caller must drop its copy. */
    qoro_timer_free((QoroTimer*)timer_id);
    return osOK;
}

#ifdef __cplusplus
}
#endif
