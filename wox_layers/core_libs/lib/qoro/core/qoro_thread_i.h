/* Internal to the core and its CMSIS-RTOS2 adaptation. */
#pragma once

#include "qoro/core/qoro_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread ends here as if its callback had returned `ret`. */
__attribute__((noreturn)) void __qoro_thread_exit(int32_t ret);
/* Ends another running thread at once: its task is deleted and it is
 * reported Stopped to its state callback, in the caller. */
void __qoro_thread_kill(QoroThread* thread);
void* __qoro_thread_get_context(QoroThread* thread);

#ifdef __cplusplus
}
#endif
