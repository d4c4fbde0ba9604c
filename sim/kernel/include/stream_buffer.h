/* Stream buffers: one writer, one reader; waits use notification slot 0. */
#ifndef STREAM_BUFFER_H
#define STREAM_BUFFER_H

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares byte streams that carry data from one writer to one reader without message boundaries.
   Because waits occupy notification slot 0 of the waiting task, that task should use other slots
   for its own notifications. */
struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* A reader blocked on an empty stream wakes once trigger_level_bytes have arrived: with a level of
   10, a first write of 6 bytes leaves it waiting and a second one wakes it. */
StreamBufferHandle_t xStreamBufferCreateStatic(size_t buffer_size_bytes, size_t trigger_level_bytes,
                                               uint8_t* storage, StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t stream);
size_t xStreamBufferSend(StreamBufferHandle_t stream, const void* data, size_t length,
                         TickType_t ticks_to_wait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t stream, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
size_t xStreamBufferReceive(StreamBufferHandle_t stream, void* data, size_t length,
                            TickType_t ticks_to_wait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t stream, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t stream);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t stream);
BaseType_t xStreamBufferReset(StreamBufferHandle_t stream);

#ifdef __cplusplus
}
#endif

#endif /* STREAM_BUFFER_H */
