/*
 * Forwards the tests' thread, flag, kernel, mutex and timer requests to CMSIS-RTOS2, one call for
 * one call. Arguments, handles and status codes pass through unchanged, and nothing is kept here
 * between calls, so an error reaches the test exactly as the RTOS returned it.
 */
#include "cmsis_probes.h"

osThreadId_t probe_thread_new(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    return osThreadNew(func, argument, attr);
}
osStatus_t probe_thread_terminate(osThreadId_t id) { return osThreadTerminate(id); }
osPriority_t probe_thread_get_priority(osThreadId_t id) { return osThreadGetPriority(id); }
osThreadId_t probe_thread_get_id() { return osThreadGetId(); }
uint32_t probe_thread_flags_set(osThreadId_t id, uint32_t flags) {
    return osThreadFlagsSet(id, flags);
}
// CMSIS-RTOS2 reports an error here as a value with the top bit set, so test that bit before
// reading the result as flags.
uint32_t probe_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    return osThreadFlagsWait(flags, options, timeout);
}
osKernelState_t probe_kernel_get_state() { return osKernelGetState(); }
osMutexId_t probe_mutex_new(const osMutexAttr_t* attr) { return osMutexNew(attr); }
osStatus_t probe_mutex_acquire(osMutexId_t mutex, uint32_t timeout) {
    return osMutexAcquire(mutex, timeout);
}
osStatus_t probe_mutex_release(osMutexId_t mutex) { return osMutexRelease(mutex); }
osThreadId_t probe_mutex_get_owner(osMutexId_t mutex) { return osMutexGetOwner(mutex); }
// The null attributes ask for the RTOS defaults, so the timer has no name and no caller-supplied
// memory.
osTimerId_t probe_timer_new(osTimerFunc_t func, osTimerType_t type, void* argument) {
    return osTimerNew(func, type, argument, nullptr);
}
osStatus_t probe_timer_start(osTimerId_t timer, uint32_t ticks) {
    return osTimerStart(timer, ticks);
}
osStatus_t probe_timer_stop(osTimerId_t timer) { return osTimerStop(timer); }
