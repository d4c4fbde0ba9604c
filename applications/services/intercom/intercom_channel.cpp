// Channels and the send path: opening, the other side's ready flag, and
// buffers handed to the link frame by frame through the one transmit slot.
#include "intercom_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

namespace {

// Turns one overall time-out into what is left of it, so that several waits in a row share one
// budget. The subtraction is unsigned and stays right when the tick counter wraps: start
// 0xFFFFFFF0 and now 0x10 give 32 elapsed, so 100 leaves 68. A spent budget gives 0 instead of
// wrapping to a huge wait.
QoroWait time_left(uint32_t start_tick, QoroWait timeout) {
    if (timeout == QoroWaitForever) {
        return QoroWaitForever;
    }
    const uint32_t elapsed = qoro_get_tick() - start_tick;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

}  // namespace

extern "C" {

void intercom_channel_init(IntercomChannel* channel, Intercom* owner) {
    qoro_assert(channel != nullptr);
    qoro_assert(owner != nullptr);
    channel->owner = owner;
    channel->flags = qoro_event_flag_alloc();
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context) {
    qoro_assert(channel != nullptr);
    channel->rx_callback = callback;
    channel->rx_callback_context = context;
}

// The id isn't stored: it is the element's position in the owner's array, so &channels[10] gives
// 10. A copy of a channel outside that array would break this.
uint8_t intercom_channel_get_id(const IntercomChannel* channel) {
    qoro_assert(channel != nullptr && channel->owner != nullptr);
    const ptrdiff_t index = channel - channel->owner->channels;
    qoro_assert(index >= 0 && index < IntercomChannelIdMax);
    return static_cast<uint8_t>(index);
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context) {
    qoro_check(intercom != nullptr);
    qoro_check(channel_id < IntercomChannelIdMax);
    IntercomChannel* channel = &intercom->channels[channel_id];
    // Set before the channel is declared ready, because the other side may send as soon as it sees
    // the declaration.
    intercom_channel_set_callback(channel, callback, context);
    if (intercom_meta_activate_channel(intercom, channel_id)) {
        QORO_LOG_D("IntercomMeta", "THIS side ready: %s", intercom_channel_get_name(channel_id));
    }
    return channel;
}

// False on time-out and once the link has failed.
bool intercom_channel_wait_until_ready(IntercomChannel* channel, QoroWait timeout) {
    qoro_assert(channel != nullptr);
    // NoClear leaves the flags set, so one declaration serves every later send. If both flags are
    // set, the failure wins.
    const uint32_t result = qoro_event_flag_wait(
        channel->flags, IntercomChannelFlagReady | IntercomChannelFlagLinkFailed,
        QoroFlagWaitAny | QoroFlagNoClear, timeout);
    // Sorted out before the check below, which would crash on these two codes as well.
    if (result == QoroFlagErrorTimeout || result == QoroFlagErrorResource) {
        return false;
    }
    qoro_check((result & QoroFlagError) == 0);
    return (result & IntercomChannelFlagLinkFailed) == 0;
}

void intercom_channel_mark_as_ready(IntercomChannel* channel) {
    qoro_assert(channel != nullptr);
    qoro_check((qoro_event_flag_set(channel->flags, IntercomChannelFlagReady) & QoroFlagError) ==
               0);
}

void intercom_channel_mark_link_failed(IntercomChannel* channel) {
    qoro_assert(channel != nullptr);
    qoro_check(
        (qoro_event_flag_set(channel->flags, IntercomChannelFlagLinkFailed) & QoroFlagError) == 0);
}

void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* frame) {
    qoro_assert(channel != nullptr);
    qoro_assert(frame != nullptr);
    if (channel->rx_callback == nullptr) {
        QORO_LOG_W("IntercomChannel",
                   "Receive callback is NOT set, but other side is sending data");
        return;
    }
    // The callback gets a pointer into the frame itself, not a copy.
    channel->rx_callback(frame->data, frame->data_size, channel->rx_callback_context);
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    qoro_check(channel != nullptr);
    qoro_check(data != nullptr);
    qoro_check(data_size != 0);
    const QoroWait ticks = timeout == QoroWaitForever ? QoroWaitForever : qoro_ms_to_ticks(timeout);
    const uint32_t start_tick = qoro_get_tick();
    // Relies on the enum's order: the errors, 2 to 4, lie above Unknown. A link still starting
    // passes and waits for the ready flag instead.
    if (intercom_get_status(channel->owner) > IntercomStatusUnknown) {
        return 0;  // failed for good: nothing will be sent
    }
    if (!intercom_channel_wait_until_ready(channel, ticks)) {
        return 0;
    }
    Intercom* intercom = channel->owner;
    const uint8_t channel_id = intercom_channel_get_id(channel);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < data_size) {
        // The slot is taken anew for each frame, so frames of other senders may come between. With
        // room for 1019 bytes, 2500 go out as 1019, 1019 and 462.
        const size_t taken = intercom_tx_internal(intercom, channel_id, bytes + sent,
                                                  data_size - sent, time_left(start_tick, ticks));
        if (taken == 0) {
            break;
        }
        sent += taken;
    }
    return sent;
}

size_t intercom_tx_internal(Intercom* intercom, uint8_t channel_id, const void* data,
                            size_t data_size, QoroWait timeout_ticks) {
    qoro_check(intercom != nullptr);
    // Taken here but given back by the event loop once the frame has been sent, so tx_frame has
    // one writer and stays unchanged during the transfer.
    if (qoro_semaphore_acquire(intercom->tx_semaphore, timeout_ticks) != QoroStatusOk) {
        return 0;
    }
    // A slot taken after the link failed carries nothing any more: the
    // service no longer starts transfers. The next waiter gets it, and the
    // same answer.
    if (intercom_get_status(intercom) != IntercomStatusOk) {
        (void)qoro_semaphore_release(intercom->tx_semaphore);
        return 0;
    }
    const size_t placed = intercom_build_frame(&intercom->tx_frame, channel_id, data, data_size);
    // Only after the frame is complete, since the event loop starts the transfer from tx_frame.
    qoro_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    // Counts bytes placed in the frame, not bytes delivered: the transfer may still time out
    // afterwards.
    return placed;
}

}  // extern "C"
