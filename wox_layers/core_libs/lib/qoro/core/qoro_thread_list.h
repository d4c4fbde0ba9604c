/*
 * Thread list: snapshots of every kernel task (application id, priority,
 * stack, state) with the share of processor time each one used since the
 * previous snapshot and the share spent in interrupt handlers. Times are
 * core clock cycles; the counters wrap every 2^32 cycles, so snapshots must
 * be closer together than that (about 23.9 s at 180 MHz).
 *
 * A list belongs to one thread; it has no lock.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroThreadList QoroThreadList;

typedef struct {
    QoroThread* thread; /* the task's id; only a kernel handle for tasks without a QoroThread */
    const char* app_id; /* "system" for tasks without a QoroThread */
    const char* name;   /* the kernel's copy of the task name */
    QoroThreadPriority priority;
    uint32_t stack_address;  /* lowest address of the stack */
    size_t heap;             /* always 0: the heap keeps no per-thread accounting */
    uint32_t stack_size;     /* bytes, as the kernel records it */
    uint32_t stack_min_free; /* bytes */
    const char* state;
    float cpu; /* percent of processor time since the previous snapshot */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick; /* the snapshot that last saw the task */
} QoroThreadListItem;

QoroThreadList* qoro_thread_list_alloc(void);
void qoro_thread_list_free(QoroThreadList* instance);
size_t qoro_thread_list_size(QoroThreadList* instance);
/* `position` below the size. */
QoroThreadListItem* qoro_thread_list_get_at(QoroThreadList* instance, size_t position);
/* The task's item; a new one is zero-filled and appended. */
QoroThreadListItem* qoro_thread_list_get_or_insert(QoroThreadList* instance, QoroThread* thread);
/* Ages the list after a snapshot taken at `tick` with the cycle counter at `runtime`: drops
 * the tasks that snapshot did not see and computes every other task's share. */
void qoro_thread_list_process(QoroThreadList* instance, uint32_t runtime, uint32_t tick);
/* The fraction (0 to 1) of the last interval spent in interrupt handlers. */
float qoro_thread_list_get_isr_time(QoroThreadList* instance);

/* Takes a snapshot into the list, with the scheduler suspended. Not from an interrupt. */
bool qoro_thread_enumerate(QoroThreadList* thread_list);

/* The kernel's name of a task state (eTaskState), "?" for an unknown value. */
const char* qoro_thread_state_name(int state);

#ifdef __cplusplus
}
#endif
