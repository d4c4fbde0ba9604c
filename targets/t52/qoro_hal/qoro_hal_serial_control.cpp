/*
 * Hands out the UART ports to one user at a time and lends the configured one to the log while
 * nobody else holds it. Public calls become messages on a queue; a single service thread runs the
 * matching handler, and the caller blocks until it is done. Ownership and the log's port therefore
 * change on that thread alone, without a lock. Init has to run before a port can be acquired.
 */
#include "qoro_hal_serial_control.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_serial_control_i.h"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr uint32_t kLogBaudRate = 230400;
constexpr uint32_t kLogMinBaudRate = 9600;
constexpr uint32_t kLogMaxBaudRate = 4000000;
// A full transmit FIFO and the byte in the shifter, at the slowest rate.
constexpr uint32_t kDrainFifoMs = (USART_FIFO_DEPTH * 10 * 1000) / kLogMinBaudRate + 2;
// One 8N1 byte is 10 bits on the line: 10000000 / 9600 = 1041, plus 1 to round up, gives 1042
// microseconds.
constexpr uint32_t kDrainShifterUs = (10 * 1000000) / kLogMinBaudRate + 1;

// The log_config_ fields say where the log should go, log_serial where it is open now. They differ
// while another user holds the configured port.
struct QoroHalSerialControl {
    QoroHalSerialHandle handles[QoroHalSerialIdMax];
    QoroMessageQueue* queue;
    QoroThread* thread;
    QoroHalSerialId log_config_serial_id; /* QoroHalSerialIdMax: no log port */
    uint32_t log_config_serial_baud_rate;
    QoroLogHandler log_handler;
    QoroHalSerialHandle* log_serial; /* the open log port */
};

QoroHalSerialControl* qoro_hal_serial_control = nullptr;

// Closing a port empties its FIFO: the log's last bytes leave first.
void drain(QoroHalSerialHandle* port) {
    (void)qoro_hal_serial_tx_wait_complete(port, kDrainFifoMs);
    // The FIFO already reads as empty while its last byte is being shifted out, so one more byte
    // time is waited.
    qoro_delay_us(kDrainShifterUs);
}

// A handler returns whether the thread goes on serving; this is the one that returns false.
bool handle_stop(void*, void*) {
    return false;
}

bool handle_acquire(void* input, void* output) {
    const QoroHalSerialId id = *static_cast<QoroHalSerialId*>(input);
    QoroHalSerialHandle* handle = &qoro_hal_serial_control->handles[id];
    auto* result = static_cast<QoroHalSerialHandle**>(output);
    if (handle->in_use) {
        *result = nullptr;
        return true;
    }
    // The log has to close the port first: the new owner opens it with qoro_hal_serial_init(),
    // which is fatal on an open port.
    if (id == qoro_hal_serial_control->log_config_serial_id) {
        qoro_hal_serial_control_log_set_handle(nullptr);
    }
    handle->in_use = true;
    *result = handle;
    return true;
}

bool handle_release(void* input, void*) {
    auto* handle = static_cast<QoroHalSerialHandle*>(input);
    qoro_assert(handle->in_use);
    // The port must be closed before the log can take it back below, since that opens it again.
    qoro_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == qoro_hal_serial_control->log_config_serial_id) {
        qoro_hal_serial_control_log_set_handle(handle);
    }
    return true;
}

bool handle_is_busy(void* input, void* output) {
    const QoroHalSerialId id = *static_cast<QoroHalSerialId*>(input);
    *static_cast<bool*>(output) = qoro_hal_serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(void* input, void*) {
    const auto* config = static_cast<QoroHalSerialControlMessageInputLogging*>(input);
    // Stored first, because opening the log port reads the rate from here. It is kept even if the
    // port is in use: handle_release() then starts the log there once the port is free.
    qoro_hal_serial_control->log_config_serial_id = config->id;
    qoro_hal_serial_control->log_config_serial_baud_rate = config->baud_rate;
    if (config->id < QoroHalSerialIdMax && !qoro_hal_serial_control->handles[config->id].in_use) {
        qoro_hal_serial_control_log_set_handle(&qoro_hal_serial_control->handles[config->id]);
    } else {
        qoro_hal_serial_control_log_set_handle(nullptr);
    }
    return true;
}

// Indexed by QoroHalSerialControlMessageType.
constexpr QoroHalSerialControlCommandHandler qoro_hal_serial_control_handlers[] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging,
};
static_assert(sizeof(qoro_hal_serial_control_handlers) /
                      sizeof(qoro_hal_serial_control_handlers[0]) ==
                  QoroHalSerialControlMessageTypeLogging + 1,
              "one handler per request type");

int32_t qoro_hal_serial_control_thread(void*) {
    bool running = true;
    while (running || qoro_message_queue_get_count(qoro_hal_serial_control->queue) != 0) {
        QoroHalSerialControlMessage message;
        qoro_check(qoro_message_queue_get(qoro_hal_serial_control->queue, &message,
                                          QoroWaitForever) == QoroStatusOk);
        qoro_check(message.type <= QoroHalSerialControlMessageTypeLogging);
        running = qoro_hal_serial_control_handlers[message.type](message.input, message.output);
        // Unlocked only after the handler has run, since input and output point to the waiting
        // caller's variables.
        if (message.api_lock != nullptr) {
            qoro_api_lock_unlock(message.api_lock);
        }
    }
    // A service thread must not return: after a Stop it stays parked.
    for (;;) {
        qoro_thread_suspend(qoro_thread_get_current_id());
    }
}

}  // namespace

// Must not be called on the control thread, which would wait for a lock that only it can release.
// That is why the handlers move the log port directly.
void qoro_hal_serial_control_request(QoroHalSerialControlMessageType type, void* input,
                                     void* output) {
    qoro_check(qoro_hal_serial_control != nullptr);
    QoroHalSerialControlMessage message = {type, qoro_api_lock_alloc(), input, output};
    qoro_check(qoro_message_queue_put(qoro_hal_serial_control->queue, &message, QoroWaitForever) ==
               QoroStatusOk);
    qoro_api_lock_wait(message.api_lock);
    qoro_api_lock_free(message.api_lock);
}

void qoro_hal_serial_control_init(void) {
    qoro_check(qoro_hal_serial_control == nullptr);
    auto* control = static_cast<QoroHalSerialControl*>(malloc(sizeof(QoroHalSerialControl)));
    for (uint8_t id = 0; id < QoroHalSerialIdMax; ++id) {
        control->handles[id].id = static_cast<QoroHalSerialId>(id);
        control->handles[id].in_use = false;
    }
    control->queue = qoro_message_queue_alloc(kQueueLength, sizeof(QoroHalSerialControlMessage));
    control->thread = qoro_thread_alloc_service("SerialControlDriver", kThreadStackSize,
                                                qoro_hal_serial_control_thread, nullptr);
    qoro_thread_set_priority(control->thread, QoroThreadPriorityHighest);
    control->log_config_serial_id = QoroHalSerialIdMax;
    // Published before the thread starts, because the thread reads its queue through this pointer.
    // The logging request below also needs it and returns once the log port is set up.
    qoro_hal_serial_control = control;
    qoro_thread_start(control->thread);
    qoro_hal_serial_control_set_logging_config(QoroHalSerialIdUlpuart, kLogBaudRate);
}

// Returns null if the port is taken. The port comes closed: the new owner calls
// qoro_hal_serial_init() with its own rate, and releasing the port closes it.
QoroHalSerialHandle* qoro_hal_serial_control_acquire(QoroHalSerialId id) {
    qoro_check(qoro_hal_serial_control != nullptr);
    qoro_check(id < QoroHalSerialIdMax);
    QoroHalSerialHandle* handle = nullptr;
    qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

// QoroHalSerialIdMax as id turns the log off, but the rate must be in range even then. Before init
// the call does nothing.
void qoro_hal_serial_control_set_logging_config(QoroHalSerialId id, uint32_t baud_rate) {
    qoro_check(id <= QoroHalSerialIdMax);
    qoro_check(baud_rate >= kLogMinBaudRate && baud_rate <= kLogMaxBaudRate);
    if (qoro_hal_serial_control == nullptr) {
        return;
    }
    // The rate limits are the same on every port; ask the log's own one.
    QoroHalSerialHandle* port =
        &qoro_hal_serial_control->handles[id < QoroHalSerialIdMax ? id : QoroHalSerialIdUlpuart];
    qoro_check(qoro_hal_serial_is_baud_rate_supported(port, baud_rate));
    QoroHalSerialControlMessageInputLogging input = {id, baud_rate};
    qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeLogging, &input, nullptr);
}

void qoro_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    // The log hands over empty texts too (an empty message); the port takes none.
    if (size == 0) {
        return;
    }
    qoro_hal_serial_tx(static_cast<QoroHalSerialHandle*>(context), data, size, QoroWaitForever);
}

// Closes the current log port, if there is one, then opens the given one; null just closes. The
// handler is removed before the drain, so no new text arrives meanwhile, and added only once the
// port is open. Passing the same port again applies a new rate.
void qoro_hal_serial_control_log_set_handle(QoroHalSerialHandle* handle) {
    QoroHalSerialControl* control = qoro_hal_serial_control;
    if (control->log_serial != nullptr) {
        qoro_log_remove_handler(control->log_handler);
        drain(control->log_serial);
        qoro_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle != nullptr) {
        control->log_serial = handle;
        qoro_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {qoro_hal_serial_control_log_callback, handle};
        qoro_log_add_handler(control->log_handler);
    }
}
