/* Queues; semaphores and mutexes are queues without items (semphr.h). */
#ifndef INC_QUEUE_H
#define INC_QUEUE_H

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the queue calls that the semaphore header also builds on. A queue is created in memory
   owned by the caller, then filled and emptied by tasks, which may wait, or by interrupt handlers,
   which may not. The short macros choose the queue type and the end to send to, then forward to
   the generic functions. */
struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)

/* The storage must hold length * item_size bytes, for example 16 for four uint32_t items. Both it
   and the control block must outlive the queue. */
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size,
                                        uint8_t* storage, StaticQueue_t* queue, uint8_t type);
void vQueueDelete(QueueHandle_t queue);
BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait,
                             BaseType_t copy_position);
/* Never waits: a full queue is reported as errQUEUE_FULL. The woken flag is only ever set to
   pdTRUE, so start it at pdFALSE and pass it to portYIELD_FROM_ISR. */
BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item,
                                    BaseType_t* higher_priority_task_woken,
                                    BaseType_t copy_position);
/* The item is copied into the buffer, which must have room for item_size bytes. */
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer,
                                BaseType_t* higher_priority_task_woken);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
/* Fixed at creation: safe from interrupts. */
UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue);
BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t new_queue);
uint8_t ucQueueGetQueueType(QueueHandle_t queue);

#define xQueueCreateStatic(len, size, storage, buffer) \
    xQueueGenericCreateStatic((len), (size), (storage), (buffer), queueQUEUE_TYPE_BASE)
#define xQueueSend(q, item, wait) xQueueGenericSend((q), (item), (wait), queueSEND_TO_BACK)
#define xQueueSendToBack(q, item, wait) xQueueGenericSend((q), (item), (wait), queueSEND_TO_BACK)
#define xQueueSendToFront(q, item, wait) \
    xQueueGenericSend((q), (item), (wait), queueSEND_TO_FRONT)
#define xQueueSendFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
/* Passes pdFALSE because the queue already exists and tasks may be waiting on it. */
#define xQueueReset(q) xQueueGenericReset((q), pdFALSE)

#ifdef __cplusplus
}
#endif

#endif /* INC_QUEUE_H */
