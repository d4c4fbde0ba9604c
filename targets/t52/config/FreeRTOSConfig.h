/*
 * Kernel configuration of the application core. Every value the core runtime
 * relies on lives here, with its unit.
 */
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
extern uint32_t SystemCoreClock;
/* Kernel assertions end in the core's crash routine ("FreeRTOS Assert"). */
void vAssertCalled(const char* file, int line);
#ifdef __cplusplus
}
#endif

#define configCPU_CLOCK_HZ (SystemCoreClock) /* Hz */
#define configTICK_RATE_HZ 1000u             /* 1 tick = 1 ms */
#define configMAX_PRIORITIES 32
#define configMAX_TASK_NAME_LEN 32 /* bytes, terminator included */
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3 /* 0 stream buffers, 1 thread flags, 2 event loop */
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3 /* slot 2: the task's QoroThread */
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1 /* counted in core clock cycles */
#define configRECORD_STACK_HIGH_ADDRESS 1

/* Interrupt priorities, as written to the NVIC (8-bit field, 6 bits implemented). */
#define configPRIO_BITS 6
#define configKERNEL_INTERRUPT_PRIORITY 0xFF
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14 /* BASEPRI inside critical sections */

#define configUSE_TIMERS 1
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configTIMER_TASK_PRIORITY 30
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 512 /* words: 2048 bytes */

#define configIDLE_TASK_NAME "(-_-)"
#define configMINIMAL_STACK_SIZE 512 /* words: 2048 bytes, the idle task's */

#define configASSERT(x)                       \
    do {                                      \
        if ((x) == 0) {                       \
            vAssertCalled(__FILE__, __LINE__); \
        }                                     \
    } while (0)

#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_eTaskGetState 1

#endif /* FREERTOS_CONFIG_H */
