// The CMSIS-RTOS2 calls of the tests, compiled as vendor code is (firmware).
#pragma once

#include "cmsis_os2.h"

osThreadId_t probe_thread_new(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr);
osStatus_t probe_thread_terminate(osThreadId_t id);
osPriority_t probe_thread_get_priority(osThreadId_t id);
osThreadId_t probe_thread_get_id();
uint32_t probe_thread_flags_set(osThreadId_t id, uint32_t flags);
// Waits on the calling thread's own flags, which is why it takes no thread id; `timeout` counts
// kernel ticks.
uint32_t probe_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);
osKernelState_t probe_kernel_get_state();
osMutexId_t probe_mutex_new(const osMutexAttr_t* attr);
osStatus_t probe_mutex_acquire(osMutexId_t mutex, uint32_t timeout);
// A mutex is released by the thread that owns it, so acquire and release belong on one thread.
osStatus_t probe_mutex_release(osMutexId_t mutex);
osThreadId_t probe_mutex_get_owner(osMutexId_t mutex);
osTimerId_t probe_timer_new(osTimerFunc_t func, osTimerType_t type, void* argument);
// Starting a timer that already runs restarts it with the new `ticks`.
osStatus_t probe_timer_start(osTimerId_t timer, uint32_t ticks);
osStatus_t probe_timer_stop(osTimerId_t timer);
