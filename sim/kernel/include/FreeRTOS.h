/*
 * Kernel stand-in of the virtual board: the FreeRTOS-named types and calls
 * that the firmware uses, with the semantics it relies on. Written for this
 * project; only the names follow the kernel the device runs.
 */
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms) * configTICK_RATE_HZ) / 1000u))

typedef void (*TaskFunction_t)(void*);

/*
 * Statically allocated kernel objects: opaque storage the size of the chip's
 * control blocks (Cortex-M4F port, this configuration), owned by the caller.
 * The handle of an object is the address of its storage; its state is reached
 * only through the kernel's calls. Every member is a 32-bit word or a byte,
 * as on the chip, so the host sees the chip's sizes; sim/kernel/README.md
 * gives the layout each size comes from.
 */
typedef struct xSTATIC_LIST_ITEM {
    uint32_t xDummy2;
    uint32_t pvDummy3[4];
} StaticListItem_t;

typedef struct xSTATIC_MINI_LIST_ITEM {
    uint32_t xDummy2;
    uint32_t pvDummy3[2];
} StaticMiniListItem_t;

typedef struct xSTATIC_LIST {
    uint32_t uxDummy2;
    uint32_t pvDummy3;
    StaticMiniListItem_t xDummy4;
} StaticList_t;

typedef struct xSTATIC_TCB {
    uint32_t pxDummy1;
    StaticListItem_t xDummy3[2];
    uint32_t uxDummy5;
    uint32_t pxDummy6;
    uint8_t ucDummy7[configMAX_TASK_NAME_LEN];
#if (configRECORD_STACK_HIGH_ADDRESS == 1)
    uint32_t pxDummy8;
#endif
#if (configUSE_TRACE_FACILITY == 1)
    uint32_t uxDummy10[2];
#endif
#if (configUSE_MUTEXES == 1)
    uint32_t uxDummy12[2];
#endif
#if (configNUM_THREAD_LOCAL_STORAGE_POINTERS > 0)
    uint32_t pvDummy15[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
#endif
#if (configGENERATE_RUN_TIME_STATS == 1)
    uint32_t ulDummy16;
#endif
    uint32_t ulDummy18[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucDummy19[configTASK_NOTIFICATION_ARRAY_ENTRIES];
#if (configSUPPORT_STATIC_ALLOCATION == 1) && (configSUPPORT_DYNAMIC_ALLOCATION == 1)
    uint8_t uxDummy20;
#endif
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    uint32_t pvDummy1[3];
    uint32_t uxDummy2;
    StaticList_t xDummy3[2];
    uint32_t uxDummy4[3];
    uint8_t ucDummy5[2];
#if (configSUPPORT_STATIC_ALLOCATION == 1) && (configSUPPORT_DYNAMIC_ALLOCATION == 1)
    uint8_t ucDummy6;
#endif
#if (configUSE_TRACE_FACILITY == 1)
    uint32_t uxDummy8;
    uint8_t ucDummy9;
#endif
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    uint32_t xDummy1;
    StaticList_t xDummy2;
#if (configUSE_TRACE_FACILITY == 1)
    uint32_t uxDummy3;
#endif
#if (configSUPPORT_STATIC_ALLOCATION == 1) && (configSUPPORT_DYNAMIC_ALLOCATION == 1)
    uint8_t ucDummy4;
#endif
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    uint32_t uxDummy1[4];
    uint32_t pvDummy2[3];
    uint8_t ucDummy3;
#if (configUSE_TRACE_FACILITY == 1)
    uint32_t uxDummy4;
#endif
    uint32_t uxDummy6;
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    uint32_t pvDummy1;
    StaticListItem_t xDummy2;
    uint32_t xDummy3;
    uint32_t pvDummy5;
    uint32_t pvDummy6;
#if (configUSE_TRACE_FACILITY == 1)
    uint32_t uxDummy7;
#endif
    uint8_t ucDummy8;
} StaticTimer_t;

#ifdef __cplusplus
#define KERNEL_STATIC_ASSERT(expression, text) static_assert(expression, text)
#else
#define KERNEL_STATIC_ASSERT(expression, text) _Static_assert(expression, text)
#endif
/* The figures of this configuration (32-byte names, trace facility, run-time
 * statistics, three notification and thread-local slots, static only). */
KERNEL_STATIC_ASSERT(sizeof(StaticTask_t) == 136, "task control block as on the chip");
KERNEL_STATIC_ASSERT(sizeof(StaticQueue_t) == 80, "queue as on the chip");
KERNEL_STATIC_ASSERT(sizeof(StaticEventGroup_t) == 28, "event group as on the chip");
KERNEL_STATIC_ASSERT(sizeof(StaticStreamBuffer_t) == 40, "stream buffer as on the chip");
KERNEL_STATIC_ASSERT(sizeof(StaticTimer_t) == 44, "timer as on the chip");
#undef KERNEL_STATIC_ASSERT

/* Kernel assertion: routed to vAssertCalled by configASSERT. */
#ifndef configASSERT
#define configASSERT(x) ((void)(x))
#endif

#ifdef __cplusplus
}
#endif

#endif /* INC_FREERTOS_H */
