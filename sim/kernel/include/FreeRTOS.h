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
 * Statically allocated kernel objects. Their storage belongs to the caller
 * (the firmware heap); the handle of an object is the address of its storage.
 * The fields below `impl` are kept current by the kernel and may be read
 * directly (as the core runtime does with interrupts masked).
 */
typedef struct xSTATIC_TCB {
    void* impl;
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* impl;
    volatile UBaseType_t uxMessagesWaiting;
    UBaseType_t uxLength;
    UBaseType_t uxItemSize;
    uint8_t ucQueueType;
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* impl;
    volatile uint32_t uxEventBits;
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* impl;
    size_t xLength;            /* storage bytes; one is always kept free */
    size_t xTriggerLevelBytes; /* a waiting reader wakes once this many are in */
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    void* impl;
} StaticTimer_t;

/* Kernel assertion: routed to vAssertCalled by configASSERT. */
#ifndef configASSERT
#define configASSERT(x) ((void)(x))
#endif

#ifdef __cplusplus
}
#endif

#endif /* INC_FREERTOS_H */
