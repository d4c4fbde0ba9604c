// The link's meta channel: ChannelReady and Heartbeat frames, both ways.
#include "intercom_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "IntercomMeta"

extern "C" {

// True means the link took the whole frame, false that the link has failed; a partial count is
// ruled out by the check below. The call may block for as long as the link is up.
bool intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta) {
    qoro_check(intercom != nullptr);
    qoro_check(meta != nullptr);
    // The meta channel's id is IntercomChannelIdMax, one past the last entry of the channels
    // array, so it has no channel object and goes through the internal send.
    const size_t taken =
        intercom_tx_internal(intercom, IntercomChannelIdMax, meta, sizeof(*meta), QoroWaitForever);
    // Without a time limit only a failed link gives 0.
    qoro_check(taken == sizeof(*meta) || taken == 0);
    return taken == sizeof(*meta);
}

bool intercom_meta_send_heartbeat(Intercom* intercom) {
    const IntercomMetaFrame heartbeat = {IntercomMetaFrameTypeHeartbeat, {0}};
    return intercom_meta_send_frame(intercom, &heartbeat);
}

bool intercom_meta_activate_channel(Intercom* intercom, uint8_t channel_id) {
    // The meta channel itself is never declared ready, so its own id is refused here as well.
    qoro_check(channel_id < IntercomChannelIdMax);
    const IntercomMetaFrame ready = {IntercomMetaFrameTypeChannelReady, {channel_id}};
    return intercom_meta_send_frame(intercom, &ready);
}

// The frame passed its check, but its fields come from the other side: only
// a frame within the meta channel's limits is acted on.
void intercom_meta_process_frame(Intercom* intercom, const IntercomFrame* frame) {
    qoro_check(intercom != nullptr);
    qoro_check(frame != nullptr);
    // The size must match exactly before the copy below. The struct is two bytes: a frame of 1 or
    // 3 bytes stops here, while {0, 255} passes and is dropped later for its channel number.
    if (frame->data_size != sizeof(IntercomMetaFrame)) {
        QORO_LOG_W(TAG, "Dropped meta frame of %u bytes", static_cast<unsigned>(frame->data_size));
        return;
    }
    IntercomMetaFrame meta = {};
    memcpy(&meta, frame->data, sizeof(meta));
    switch (meta.type) {
        case IntercomMetaFrameTypeChannelReady:
            intercom_meta_handle_channel_ready(intercom, &meta);
            return;
        // A heartbeat needs no answer and its second byte is not looked at.
        case IntercomMetaFrameTypeHeartbeat:
            return;
        default:
            QORO_LOG_W(TAG, "Dropped meta frame of unknown type %u",
                       static_cast<unsigned>(meta.type));
            return;
    }
}

void intercom_meta_handle_channel_ready(Intercom* intercom, const IntercomMetaFrame* ready) {
    qoro_check(intercom != nullptr);
    qoro_check(ready != nullptr);
    const uint8_t channel_id = ready->channel_ready.channel_id;
    // The id is a byte chosen by the other side and indexes the channels array next, so the bound
    // has to come first. A repeated ChannelReady is not filtered out: it marks the channel and
    // logs again.
    if (channel_id >= IntercomChannelIdMax) {
        QORO_LOG_W(TAG, "Dropped ChannelReady for channel %u", static_cast<unsigned>(channel_id));
        return;
    }
    intercom_channel_mark_as_ready(&intercom->channels[channel_id]);
    QORO_LOG_D(TAG, "OTHER side ready: %s", intercom_channel_get_name(channel_id));
}

}  // extern "C"
