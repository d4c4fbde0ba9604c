// The link service "IntercomSrv": set-up, status changes, the one frame in
// flight, the heartbeat and the corrupt-frame dump.
#include "intercom.h"

#include <stdlib.h>

#include "intercom_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_string.h"
#include "qoro_hal_serial_control.h"
#include "version.h"

#define TAG "Intercom"

namespace {

constexpr uint32_t kHeartbeatStackSize = 768;

bool is_error(IntercomStatus status) {
    return status == IntercomStatusErrorSync || status == IntercomStatusErrorFraming ||
           status == IntercomStatusErrorTimeout;
}

}  // namespace

extern "C" {

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    qoro_event_loop_run(intercom->event_loop);
    qoro_crash();
}

Intercom* intercom_alloc(void) {
    // Zero-filled by the heap: both frame buffers start as zeros.
    auto* intercom = static_cast<Intercom*>(malloc(sizeof(Intercom)));
    intercom->event_loop = qoro_event_loop_alloc();
    intercom->tx_semaphore = qoro_semaphore_alloc(1, 0);  // closed until the link is up
    intercom->tx_timer = qoro_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_timer_callback, QoroEventLoopTimerTypeOnce, intercom);
    intercom->serial = qoro_hal_serial_control_acquire(QoroHalSerialIdUsart0);
    qoro_check(intercom->serial != nullptr);
    intercom->state = qoro_state_alloc(sizeof(IntercomStatus));
    qoro_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback,
                                              intercom);
    qoro_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    qoro_hal_serial_set_hw_flow_control(intercom->serial, QoroHalSerialHwFlowControlRtsCts);
    for (IntercomChannel& channel : intercom->channels) {
        intercom_channel_init(&channel, intercom);
    }
    intercom_set_status(intercom, IntercomStatusUnknown);
    // Called at once: StatusChanged starts the sequence as soon as the loop runs.
    qoro_state_subscribe(intercom->state, intercom_state_callback, intercom);
    qoro_record_create("intercom", intercom);
    return intercom;
}

QoroState* intercom_get_state(Intercom* intercom) {
    qoro_check(intercom != nullptr);
    return intercom->state;
}

const char* intercom_get_version_string(void) {
    return version_get_githash(version_get());
}

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    qoro_check(intercom != nullptr);
    auto* value = static_cast<IntercomStatus*>(qoro_state_acquire(intercom->state));
    const bool fails_now = !is_error(*value) && is_error(status);
    if (!is_error(*value)) {
        *value = status;
    }
    qoro_state_release(intercom->state);
    if (fails_now) {
        intercom_release_waiters(intercom);
    }
}

// Nothing will ever be sent again: whoever waits for the slot or for a
// channel's ready flag is let go, and finds the link failed.
void intercom_release_waiters(Intercom* intercom) {
    for (IntercomChannel& channel : intercom->channels) {
        intercom_channel_mark_link_failed(&channel);
    }
    // Fails when the slot is free already; either way one waiter gets it
    // and passes it on (intercom_tx_internal).
    (void)qoro_semaphore_release(intercom->tx_semaphore);
}

IntercomStatus intercom_get_status(Intercom* intercom) {
    qoro_check(intercom != nullptr);
    IntercomStatus status = IntercomStatusUnknown;
    qoro_state_get(intercom->state, &status);
    return status;
}

void intercom_state_callback(const void*, void* context) {
    qoro_assert(context != nullptr);
    auto* intercom = static_cast<Intercom*>(context);
    qoro_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventStatusChanged);
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    qoro_assert(context != nullptr);
    auto* intercom = static_cast<Intercom*>(context);
    if ((events & IntercomCustomEventStatusChanged) != 0) {
        switch (intercom_get_status(intercom)) {
            case IntercomStatusUnknown:
                intercom_startup_sequence(intercom);
                break;
            case IntercomStatusOk:
                intercom_begin_operation(intercom);
                break;
            case IntercomStatusErrorSync:
                QORO_LOG_E(TAG, "Failed to sync with the other side");
                intercom_unrecoverable_error();
            case IntercomStatusErrorFraming:
                QORO_LOG_E(TAG, "Corrupt frame received");
                intercom_unrecoverable_error();
            case IntercomStatusErrorTimeout:
                QORO_LOG_E(TAG, "Other side is not responding");
                intercom_unrecoverable_error();
            default:
                qoro_crash("Invalid IntercomStatus value");
        }
    }
    if ((events & IntercomCustomEventFrameSent) != 0) {
        qoro_event_loop_timer_stop(intercom->tx_timer);
        // Only a failed link may have handed the slot out already.
        const QoroStatus released = qoro_semaphore_release(intercom->tx_semaphore);
        qoro_check(released == QoroStatusOk || intercom_get_status(intercom) != IntercomStatusOk);
    }
    if ((events & IntercomCustomEventDataAvailable) != 0) {
        qoro_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_TIMEOUT_MS);
        qoro_hal_serial_dma_tx(intercom->serial,
                               reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                               sizeof(intercom->tx_frame));
    }
}

void intercom_begin_operation(Intercom* intercom) {
    qoro_hal_serial_set_tx_callback(intercom->serial, intercom_serial_tx_callback, intercom);
    qoro_hal_serial_dma_init(intercom->serial);
    intercom_start_rx_thread(intercom);
    intercom_start_heartbeat_thread(intercom);
    qoro_check(qoro_semaphore_release(intercom->tx_semaphore) == QoroStatusOk);
}

void intercom_unrecoverable_error(void) {
    QORO_LOG_E(TAG, "Unrecoverable error encountered. Suspending service...");
    for (;;) {
        qoro_thread_suspend(qoro_thread_get_current_id());
    }
}

void intercom_serial_tx_callback(QoroHalSerialHandle*, QoroHalSerialTxEvent event, void* context) {
    qoro_assert(context != nullptr);
    if ((event & QoroHalSerialTxEventComplete) != 0) {
        qoro_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop,
                                         IntercomCustomEventFrameSent);
    }
}

void intercom_tx_timer_callback(void* context) {
    qoro_assert(context != nullptr);
    intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

void intercom_start_heartbeat_thread(Intercom* intercom) {
    intercom->heartbeat_thread = qoro_thread_alloc_service(
        "IntercomHeartbeatSrv", kHeartbeatStackSize, intercom_heartbeat_thread, intercom);
    qoro_thread_start(intercom->heartbeat_thread);
}

int32_t intercom_heartbeat_thread(void* context) {
    qoro_assert(context != nullptr);
    auto* intercom = static_cast<Intercom*>(context);
    while (intercom_meta_send_heartbeat(intercom)) {
        qoro_delay_ms(INTERCOM_HEARTBEAT_INTERVAL_MS);
    }
    // The link has failed for good: nothing to keep alive.
    for (;;) {
        qoro_thread_suspend(qoro_thread_get_current_id());
    }
}

// A frame that failed its check says nothing reliable about itself, its
// channel byte included: one flipped bit makes a shell frame look like any
// other. So no byte of the data ever reaches the log, only the header
// fields as received and both checks.
void intercom_dump_frame(const IntercomFrame* frame) {
    qoro_check(frame != nullptr);
    QoroString* text = qoro_string_alloc();
    qoro_string_printf(text, "chan : %u\r\nsize : %u\r\ncheck: 0x%04X\r\ncalc : 0x%04X\r\n",
                       static_cast<unsigned>(frame->channel_id),
                       static_cast<unsigned>(frame->data_size), static_cast<unsigned>(frame->check),
                       static_cast<unsigned>(intercom_frame_get_checksum(frame)));
    qoro_log_puts(qoro_string_get_cstr(text));
    qoro_string_free(text);
}

}  // extern "C"
