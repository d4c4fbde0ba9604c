/* Software timers and pended calls, run by the timer task. */
#ifndef TIMERS_H
#define TIMERS_H

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares software timers and deferred function calls. Start, stop, period change and delete are
   commands queued for the timer task, which also runs the callbacks, so one that blocks delays
   every other timer. */
struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t timer);
typedef void (*PendedFunction_t)(void* parameter1, uint32_t parameter2);

/* The timer is created dormant and needs xTimerStart. The period is in ticks and must not be zero;
   pdFALSE for auto_reload makes it fire once. */
TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, BaseType_t auto_reload,
                                 void* timer_id, TimerCallbackFunction_t callback,
                                 StaticTimer_t* buffer);
void* pvTimerGetTimerID(TimerHandle_t timer);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
/* The wait is for room in the command queue, not for the timer to expire. */
BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks_to_wait);
BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks_to_wait);
BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t new_period,
                              TickType_t ticks_to_wait);
BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1,
                                  uint32_t parameter2, TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1,
                                         uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif

#endif /* TIMERS_H */
