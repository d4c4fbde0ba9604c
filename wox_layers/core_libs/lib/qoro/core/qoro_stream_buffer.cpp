/*
 * Wraps a FreeRTOS stream buffer so that it can be used from threads and interrupts and watched by
 * an event loop. Send and receive pick the kernel call that fits the context, then notify the loop
 * through the link: a send reports data to read, a receive or a reset reports room to write. The
 * loop gets at the link and the current level through the contract's two functions.
 */
#include "qoro/core/qoro_stream_buffer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "si91x_device.h"
#include "stream_buffer.h"

// One heap block: the kernel stream buffer, the event-loop link, then
// size + 1 bytes (the kernel keeps one byte free).
struct QoroStreamBuffer {
    StaticStreamBuffer_t container;
    QoroEventLoopLink event_loop_link;
    // The kernel offers no call that reads its trigger level back, so the
    // In notification compares against this copy (0 taken as 1, as it does).
    size_t trigger_level;
};

namespace {

// IPSR holds the number of the running exception and is zero in thread mode.
bool in_interrupt() {
    return __get_IPSR() != 0;
}

// The kernel's handle is the address of the control block inside the instance;
// qoro_stream_buffer_alloc checks that this holds. Null instances are stopped here for the public
// calls.
StreamBufferHandle_t handle_of(QoroStreamBuffer* instance) {
    qoro_check(instance != nullptr);
    return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

QoroEventLoopLink* get_link(QoroEventLoopObject* object) {
    return &static_cast<QoroStreamBuffer*>(object)->event_loop_link;
}

// Reports the level as it is now. In is true from the first byte on, whatever the trigger level,
// which only decides when a send notifies. Events other than In and Out are fatal.
bool get_level(QoroEventLoopObject* object, QoroEventLoopEvent event) {
    auto* instance = static_cast<QoroStreamBuffer*>(object);
    if (event == QoroEventLoopEventIn) {
        return qoro_stream_buffer_bytes_available(instance) > 0;
    }
    if (event == QoroEventLoopEventOut) {
        return qoro_stream_buffer_spaces_available(instance) > 0;
    }
    qoro_crash();
}

}  // namespace

extern "C" {

const QoroEventLoopContract qoro_stream_buffer_event_loop_contract = {get_link, get_level};

QoroStreamBuffer* qoro_stream_buffer_alloc(size_t size, size_t trigger_level) {
    qoro_check(size != 0);
    auto* instance = static_cast<QoroStreamBuffer*>(malloc(sizeof(QoroStreamBuffer) + size + 1));
    // The storage starts right behind the struct. The extra byte makes the full size usable: size
    // 16 takes 17 bytes of storage and holds 16.
    StreamBufferHandle_t handle = xStreamBufferCreateStatic(
        size + 1, trigger_level, reinterpret_cast<uint8_t*>(instance + 1), &instance->container);
    qoro_check(handle == handle_of(instance));
    instance->trigger_level = trigger_level != 0 ? trigger_level : 1;
    return instance;
}

void qoro_stream_buffer_free(QoroStreamBuffer* stream_buffer) {
    StreamBufferHandle_t handle = handle_of(stream_buffer);
    // An event loop still subscribed to either direction would keep using the link after the block
    // is gone.
    qoro_check(stream_buffer->event_loop_link.item_in == nullptr &&
               stream_buffer->event_loop_link.item_out == nullptr);
    // The control block lies inside the instance, so the kernel must finish with it before the
    // memory is freed.
    vStreamBufferDelete(handle);
    free(stream_buffer);
}

size_t qoro_stream_buffer_send(QoroStreamBuffer* stream_buffer, const void* data, size_t length,
                               QoroWait timeout) {
    StreamBufferHandle_t handle = handle_of(stream_buffer);
    size_t written = 0;
    if (in_interrupt()) {
        BaseType_t woken = pdFALSE;
        // The interrupt form does not block, so the timeout has no effect here. If the send woke a
        // more urgent task, the yield request makes the switch follow the interrupt.
        written = xStreamBufferSendFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        written = xStreamBufferSend(handle, data, length, timeout);
    }
    // Measured after the write, so earlier bytes count too. With a trigger level of 4, sends of 2
    // and 1 bytes stay quiet and one more byte notifies. Bytes that a reader has already taken no
    // longer count.
    if (written > 0 &&
        xStreamBufferBytesAvailable(handle) >= stream_buffer->trigger_level) {
        qoro_event_loop_link_notify(&stream_buffer->event_loop_link, QoroEventLoopEventIn);
    }
    return written;
}

size_t qoro_stream_buffer_receive(QoroStreamBuffer* stream_buffer, void* data, size_t length,
                                  QoroWait timeout) {
    StreamBufferHandle_t handle = handle_of(stream_buffer);
    size_t read = 0;
    if (in_interrupt()) {
        BaseType_t woken = pdFALSE;
        read = xStreamBufferReceiveFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        read = xStreamBufferReceive(handle, data, length, timeout);
    }
    // Any byte taken makes room, so there is no threshold for writers as there is for readers.
    if (read > 0) {
        qoro_event_loop_link_notify(&stream_buffer->event_loop_link, QoroEventLoopEventOut);
    }
    return read;
}

size_t qoro_stream_buffer_bytes_available(QoroStreamBuffer* stream_buffer) {
    return xStreamBufferBytesAvailable(handle_of(stream_buffer));
}

size_t qoro_stream_buffer_spaces_available(QoroStreamBuffer* stream_buffer) {
    return xStreamBufferSpacesAvailable(handle_of(stream_buffer));
}

QoroStatus qoro_stream_buffer_reset(QoroStreamBuffer* stream_buffer) {
    // The kernel refuses to reset while a task is blocked on the buffer; the contents then stay
    // and nobody is notified.
    if (xStreamBufferReset(handle_of(stream_buffer)) != pdPASS) {
        return QoroStatusError;
    }
    qoro_event_loop_link_notify(&stream_buffer->event_loop_link, QoroEventLoopEventOut);
    return QoroStatusOk;
}

}  // extern "C"
