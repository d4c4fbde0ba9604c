/*
 * Threads: one kernel task with its own stack, a name, an application id, a
 * life-cycle state reported to a state callback, thread flags, and its own
 * standard output and input. A thread whose callback returns is reaped by
 * "Init"; service threads never return.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroThread QoroThread;

typedef enum : uint8_t {
    QoroThreadStateStopped = 0,
    QoroThreadStateStopping = 1,
    QoroThreadStateStarting = 2,
    QoroThreadStateRunning = 3,
} QoroThreadState;

typedef enum : uint8_t {
    QoroThreadPriorityIdle = 0,
    QoroThreadPriorityInit = 4,
    QoroThreadPriorityLowest = 14,
    QoroThreadPriorityLow = 15,
    QoroThreadPriorityNormal = 16,
    QoroThreadPriorityHigh = 17,
    QoroThreadPriorityHighest = 18,
    QoroThreadPriorityIsr = 31,
} QoroThreadPriority;

typedef int32_t (*QoroThreadCallback)(void* context);
/* The context passed is always null. */
typedef void (*QoroThreadStateCallback)(QoroThread* thread, QoroThreadState state, void* context);
typedef void (*QoroThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*QoroThreadStdinReadCallback)(char* buffer, size_t size, QoroWait timeout,
                                              void* context);

QoroThread* qoro_thread_alloc(void);
QoroThread* qoro_thread_alloc_ex(const char* name, uint32_t stack_size, QoroThreadCallback callback,
                                 void* context);
/* A thread that never returns and is never freed; its memory comes from the pool. */
QoroThread* qoro_thread_alloc_service(const char* name, uint32_t stack_size,
                                      QoroThreadCallback callback, void* context);
void qoro_thread_free(QoroThread* thread);

void qoro_thread_set_name(QoroThread* thread, const char* name);
void qoro_thread_set_appid(QoroThread* thread, const char* appid);
void qoro_thread_set_stack_size(QoroThread* thread, size_t stack_size);
void qoro_thread_set_callback(QoroThread* thread, QoroThreadCallback callback);
void qoro_thread_set_context(QoroThread* thread, void* context);
void qoro_thread_set_priority(QoroThread* thread, QoroThreadPriority priority);
void qoro_thread_set_state_callback(QoroThread* thread, QoroThreadStateCallback callback);

QoroThreadState qoro_thread_get_state(QoroThread* thread);
QoroThreadPriority qoro_thread_get_priority(QoroThread* thread);
QoroThreadId qoro_thread_get_id(QoroThread* thread);
QoroThreadId qoro_thread_get_current_id(void);
QoroThread* qoro_thread_get_current(void);
const char* qoro_thread_get_appid(QoroThreadId thread_id);
uint32_t qoro_thread_get_stack_space(QoroThreadId thread_id);

void qoro_thread_start(QoroThread* thread);
bool qoro_thread_join(QoroThread* thread);
void qoro_thread_suspend(QoroThreadId thread_id);

uint32_t qoro_thread_flags_set(QoroThreadId thread_id, uint32_t flags);
uint32_t qoro_thread_flags_wait(uint32_t flags, uint32_t options, QoroWait timeout);

void qoro_thread_set_stdout_callback(QoroThreadStdoutWriteCallback callback, void* context);
void qoro_thread_set_stdin_callback(QoroThreadStdinReadCallback callback, void* context);
size_t qoro_thread_stdout_write(const char* data, size_t size);
int32_t qoro_thread_stdout_flush(void);
size_t qoro_thread_stdin_read(char* buffer, size_t size, QoroWait timeout);

/* Core-internal. */
void qoro_thread_init(void);
__attribute__((noreturn)) void qoro_thread_scrub(void);

#ifdef __cplusplus
}
#endif
