// Stream buffers: a byte ring with a trigger level, waits on notification slot 0.
#include <algorithm>
#include <cstring>

#include "kernel_i.h"
#include "stream_buffer.h"

namespace kernel {
namespace {

// Moves bytes between one sender and one receiver through a ring held in caller-supplied memory. A
// send copies bytes in and then notifies a parked reader; a receive copies bytes out and then
// notifies a parked writer, and the FromISR forms do the same without blocking. A task parks by
// recording its handle in the shared StreamImpl and waiting on one notification slot, so a task
// that also uses that slot for other purposes can lose a pending notification here or be woken
// early.
constexpr UBaseType_t kNotifyIndex = tskDEFAULT_INDEX_TO_NOTIFY;
constexpr size_t kMessageLengthBytes = sizeof(uint32_t);  // the kernel's minimum size

struct StreamImpl {
    static constexpr ObjectKind kKind = ObjectKind::StreamBuffer;
    StaticStreamBuffer_t* storage = nullptr;
    uint8_t* bytes = nullptr;
    size_t length = 0;  // storage bytes; one always stays free
    size_t trigger_level = 1;  // a waiting reader wakes once this many are in
    size_t head = 0;    // next byte to read
    size_t tail = 0;    // next byte to write
    TaskHandle_t waiting_reader = nullptr;
    TaskHandle_t waiting_writer = nullptr;
};

StreamImpl* impl_of(StreamBufferHandle_t stream) {
    configASSERT(stream != nullptr);
    auto* impl = impl_at<StreamImpl>(stream);
    configASSERT(impl != nullptr);
    return impl;
}

// Adding length before subtracting keeps the unsigned difference from underflowing once tail has
// wrapped: length 8, head 6, tail 2 gives (2 + 8 - 6) % 8 = 4. Equal indexes mean empty.
size_t available(const StreamImpl* s) { return (s->tail + s->length - s->head) % s->length; }
// A completely full ring would have head equal to tail and read as empty, so a length of 8 carries
// at most 7 bytes.
size_t spaces(const StreamImpl* s) { return s->length - 1 - available(s); }

// Copies only what fits and returns that count; waiting for space is the caller's job and has to
// happen first.
size_t write_bytes(StreamImpl* s, const uint8_t* data, size_t count) {
    count = std::min(count, spaces(s));
    for (size_t i = 0; i < count; ++i) {
        s->bytes[s->tail] = data[i];
        s->tail = (s->tail + 1) % s->length;
    }
    return count;
}

size_t read_bytes(StreamImpl* s, uint8_t* data, size_t count) {
    count = std::min(count, available(s));
    for (size_t i = 0; i < count; ++i) {
        data[i] = s->bytes[s->head];
        s->head = (s->head + 1) % s->length;
    }
    return count;
}

// Wakes a reader once the trigger level is reached.
bool send_completed(StreamImpl* s, bool from_isr) {
    if (available(s) < s->trigger_level || s->waiting_reader == nullptr) {
        return false;
    }
    TaskHandle_t reader = s->waiting_reader;
    // Cleared before notifying, because the notification may switch to the reader at once. If it
    // then parks again, clearing afterwards would wipe out its new registration.
    s->waiting_reader = nullptr;
    BaseType_t woken = pdFALSE;
    if (from_isr) {
        xTaskGenericNotifyFromISR(reader, kNotifyIndex, 0, eNoAction, nullptr, &woken);
    } else {
        xTaskGenericNotify(reader, kNotifyIndex, 0, eNoAction, nullptr);
    }
    // On the task path woken stays pdFALSE, since xTaskGenericNotify does its own switch; the
    // result matters only to the FromISR callers.
    return woken != pdFALSE;
}

bool receive_completed(StreamImpl* s, bool from_isr) {
    // Writers have no threshold: a single freed byte wakes one, and xStreamBufferSend checks again
    // whether it has enough.
    if (s->waiting_writer == nullptr) {
        return false;
    }
    TaskHandle_t writer = s->waiting_writer;
    s->waiting_writer = nullptr;
    BaseType_t woken = pdFALSE;
    if (from_isr) {
        xTaskGenericNotifyFromISR(writer, kNotifyIndex, 0, eNoAction, nullptr, &woken);
    } else {
        xTaskGenericNotify(writer, kNotifyIndex, 0, eNoAction, nullptr);
    }
    return woken != pdFALSE;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

StreamBufferHandle_t xStreamBufferCreateStatic(size_t buffer_size_bytes, size_t trigger_level_bytes,
                                               uint8_t* storage, StaticStreamBuffer_t* buffer) {
    ApiCall call;
    configASSERT(storage != nullptr && buffer != nullptr);
    configASSERT(trigger_level_bytes <= buffer_size_bytes);
    // A trigger level of 0 is treated as 1.
    if (trigger_level_bytes == 0) {
        trigger_level_bytes = 1;
    }
    configASSERT(buffer_size_bytes > kMessageLengthBytes);
    auto* s = new StreamImpl();
    s->storage = buffer;
    s->bytes = storage;
    s->length = buffer_size_bytes;
    s->trigger_level = trigger_level_bytes;
    // The handle is the address of the control block, and this entry is what lets impl_of find the
    // StreamImpl again.
    bind_object(buffer, ObjectKind::StreamBuffer, s);
    return reinterpret_cast<StreamBufferHandle_t>(buffer);
}

void vStreamBufferDelete(StreamBufferHandle_t stream) {
    ApiCall call;
    StreamImpl* s = impl_of(stream);
    unbind_object(s->storage);
    delete s;
}

size_t xStreamBufferSend(StreamBufferHandle_t stream, const void* data, size_t length,
                         TickType_t ticks_to_wait) {
    ApiCall call;
    StreamImpl* s = impl_of(stream);
    configASSERT(data != nullptr || length == 0);
    // Capped at the ring's capacity, as a larger request could never be met by waiting. Sending
    // 100 bytes to a 16-byte ring waits for 15 free bytes, then writes 15.
    const size_t required = std::min(length, s->length - 1);
    if (ticks_to_wait != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        // A wake-up may have freed too few bytes, so the space is checked again each time, while
        // xTaskCheckForTimeOut shrinks ticks_to_wait to what is left.
        do {
            if (spaces(s) >= required) {
                break;
            }
            // Drops a notification left over from earlier, which would make the wait below return
            // at once.
            xTaskGenericNotifyStateClear(nullptr, kNotifyIndex);
            // There is one slot per direction, so a second task blocking to send is a usage error.
            configASSERT(s->waiting_writer == nullptr);
            s->waiting_writer = xTaskGetCurrentTaskHandle();
            xTaskGenericNotifyWait(kNotifyIndex, 0, 0, nullptr, ticks_to_wait);
            // After a timeout nobody else has cleared the handle; left set, it would draw a stray
            // notification and make xStreamBufferReset refuse.
            s->waiting_writer = nullptr;
        } while (xTaskCheckForTimeOut(&timeout, &ticks_to_wait) == pdFALSE);
    }
    // Also reached after a timeout, so a partial write is possible and the caller has to check the
    // returned count.
    const size_t written = write_bytes(s, static_cast<const uint8_t*>(data), length);
    if (written > 0) {
        send_completed(s, false);
    }
    return written;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t stream, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    check_isr_priority();
    StreamImpl* s = impl_of(stream);
    const size_t written = write_bytes(s, static_cast<const uint8_t*>(data), length);
    if (written > 0) {
        request_switch_from_isr(higher_priority_task_woken, send_completed(s, true));
    }
    return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t stream, void* data, size_t length,
                            TickType_t ticks_to_wait) {
    ApiCall call;
    StreamImpl* s = impl_of(stream);
    configASSERT(data != nullptr || length == 0);
    // Blocks only on an empty ring, and only once. With a trigger level of 10 and 1 byte present,
    // the reader gets that byte immediately; after a timeout it gets whatever has arrived,
    // possibly nothing.
    if (ticks_to_wait != 0 && available(s) == 0) {
        xTaskGenericNotifyStateClear(nullptr, kNotifyIndex);
        configASSERT(s->waiting_reader == nullptr);
        s->waiting_reader = xTaskGetCurrentTaskHandle();
        xTaskGenericNotifyWait(kNotifyIndex, 0, 0, nullptr, ticks_to_wait);
        s->waiting_reader = nullptr;
    }
    const size_t read = read_bytes(s, static_cast<uint8_t*>(data), length);
    if (read > 0) {
        receive_completed(s, false);
    }
    return read;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t stream, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    ApiCall call;
    check_isr_priority();
    StreamImpl* s = impl_of(stream);
    const size_t read = read_bytes(s, static_cast<uint8_t*>(data), length);
    if (read > 0) {
        request_switch_from_isr(higher_priority_task_woken, receive_completed(s, true));
    }
    return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t stream) {
    ApiCall call;
    return available(impl_of(stream));
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t stream) {
    ApiCall call;
    return spaces(impl_of(stream));
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t stream) {
    ApiCall call;
    StreamImpl* s = impl_of(stream);
    // Refuses while a task is parked on either side. Otherwise only the indexes are reset; the
    // trigger level and the storage contents stay.
    if (s->waiting_reader != nullptr || s->waiting_writer != nullptr) {
        return pdFAIL;
    }
    s->head = 0;
    s->tail = 0;
    return pdPASS;
}

}  // extern "C"
