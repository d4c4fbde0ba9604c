// The receive thread "IntercomRxSrv": one 1024-byte DMA receive at a time,
// the check, then the frame's channel callback or the meta channel. The next
// receive is armed only after the callback returns; until then flow control
// holds the other side.
#include "intercom_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

namespace {

// Channel callbacks and the meta handling run on this thread, so their stack use comes out of this
// size too.
constexpr uint32_t kRxStackSize = 2048;

// The loop puts the thread back to sleep if something resumes it, so the receive loop can never go
// on past a failure.
[[noreturn]] void suspend_self() {
    for (;;) {
        qoro_thread_suspend(qoro_thread_get_current_id());
    }
}

}  // namespace

extern "C" {

// The thread object must exist before the subscription, which passes it as context, and the
// subscription comes before the start so that the thread does not run without hearing of link
// errors.
void intercom_start_rx_thread(Intercom* intercom) {
    qoro_check(intercom != nullptr);
    intercom->rx_thread =
        qoro_thread_alloc_service("IntercomRxSrv", kRxStackSize, intercom_rx_thread, intercom);
    qoro_state_subscribe(intercom->state, intercom_rx_state_callback, intercom->rx_thread);
    qoro_thread_start(intercom->rx_thread);
}

// Only raises a flag; the receive thread parks itself when it next waits. Every status other than
// Ok counts, Unknown included.
void intercom_rx_state_callback(const void* value, void* context) {
    qoro_assert(value != nullptr);
    qoro_assert(context != nullptr);
    if (*static_cast<const IntercomStatus*>(value) != IntercomStatusOk) {
        qoro_thread_flags_set(qoro_thread_get_id(static_cast<QoroThread*>(context)),
                              IntercomRxThreadFlagErrorOccurred);
    }
}

// The context here is a thread id, unlike the state callback above, which gets the thread object.
// Events without the data bit do not wake the thread.
void intercom_serial_rx_callback(QoroHalSerialHandle*, QoroHalSerialRxEvent event, void* context) {
    qoro_assert(context != nullptr);
    if ((event & QoroHalSerialRxEventData) != 0) {
        qoro_thread_flags_set(static_cast<QoroThreadId>(context),
                              IntercomRxThreadFlagFrameReceived);
    }
}

// Ids below IntercomChannelIdMax index the channels array, the id equal to it is the meta channel,
// and higher ones are dropped with a warning while the link stays up.
void intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame) {
    if (frame->channel_id < IntercomChannelIdMax) {
        intercom_channel_call_callback(&intercom->channels[frame->channel_id], frame);
    } else if (frame->channel_id == IntercomChannelIdMax) {
        intercom_meta_process_frame(intercom, frame);
    } else {
        QORO_LOG_W("IntercomMeta", "Dropped frame on unknown channel %u",
                   static_cast<unsigned>(frame->channel_id));
    }
}

int32_t intercom_rx_thread(void* context) {
    qoro_assert(context != nullptr);
    auto* intercom = static_cast<Intercom*>(context);
    // Registered from inside the thread because it needs the thread's own id, and before the first
    // receive so that its completion finds the callback in place.
    qoro_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback,
                                    qoro_thread_get_current_id());
    for (;;) {
        // Every receive fills the same buffer, so a channel callback must copy whatever it wants
        // to keep after it returns.
        qoro_hal_serial_dma_rx_start(intercom->serial,
                                     reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                     sizeof(intercom->rx_frame));
        const uint32_t flags = qoro_thread_flags_wait(
            IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred, QoroFlagWaitAny,
            QoroWaitForever);
        // An error result is a code, not a set of flags, so it must be ruled out before single
        // bits are tested.
        qoro_check((flags & QoroFlagError) == 0);
        // Tested ahead of the frame: if both flags are set, the received frame is not dispatched.
        if ((flags & IntercomRxThreadFlagErrorOccurred) != 0) {
            suspend_self();
        }
        // A bad frame ends reception for good; there is no search for the next frame boundary. No
        // new receive has been armed, so the buffer still holds the bad frame for the dump.
        if (!intercom_frame_is_valid(&intercom->rx_frame)) {
            intercom_set_status(intercom, IntercomStatusErrorFraming);
            intercom_dump_frame(&intercom->rx_frame);
            suspend_self();
        }
        intercom_rx_dispatch(intercom, &intercom->rx_frame);
    }
}

}  // extern "C"
