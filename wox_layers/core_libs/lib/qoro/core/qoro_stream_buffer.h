/* Byte streams with a trigger level; one writer and one reader at a time. */
#pragma once

#include <stddef.h>

#include "qoro/core/qoro_event_loop_link.h"
#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroStreamBuffer QoroStreamBuffer;

/* All `size` bytes can be used. A trigger level of 0 counts as 1. */
QoroStreamBuffer* qoro_stream_buffer_alloc(size_t size, size_t trigger_level);
void qoro_stream_buffer_free(QoroStreamBuffer* stream_buffer);
/* Returns the bytes written, which may be fewer than `length`. In an interrupt the call does not
   wait, whatever the timeout. */
size_t qoro_stream_buffer_send(QoroStreamBuffer* stream_buffer, const void* data, size_t length,
                               QoroWait timeout);
size_t qoro_stream_buffer_receive(QoroStreamBuffer* stream_buffer, void* data, size_t length,
                                  QoroWait timeout);
size_t qoro_stream_buffer_bytes_available(QoroStreamBuffer* stream_buffer);
size_t qoro_stream_buffer_spaces_available(QoroStreamBuffer* stream_buffer);
/* Drops the contents; gives QoroStatusError while a task is blocked on the buffer. */
QoroStatus qoro_stream_buffer_reset(QoroStreamBuffer* stream_buffer);

extern const QoroEventLoopContract qoro_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
