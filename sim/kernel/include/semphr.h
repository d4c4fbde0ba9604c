/* Binary and counting semaphores, mutexes and recursive mutexes. */
#ifndef SEMAPHORE_H
#define SEMAPHORE_H

#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares semaphores and mutexes, whose handle is simply a queue handle, so deletion goes through
   vQueueDelete. Each object lives in a caller-supplied buffer that must outlast it. */
typedef QueueHandle_t SemaphoreHandle_t;

/* Starts empty: the first take waits until somebody gives. */
SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer);
/* Unlike a binary semaphore it starts available and has a holder, whose priority is raised while a
   more urgent task waits. */
SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer);
BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks_to_wait);
BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore);
/* The holder may take again without blocking, but must give once per take before others get the
   mutex. */
BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks_to_wait);
BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex);
BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore,
                                 BaseType_t* higher_priority_task_woken);
BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore,
                                 BaseType_t* higher_priority_task_woken);
UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore);
UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t semaphore);
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex);
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex);

#define vSemaphoreDelete(s) vQueueDelete((QueueHandle_t)(s))

#ifdef __cplusplus
}
#endif

#endif /* SEMAPHORE_H */
