#include "sl_info.h"

#include <string.h>

#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_info.h"

#define TAG "SlInfo"

namespace {

// Zeroed first: no byte after a NUL comes from the stack.
void copy_text(char* destination, const char* source) {
    memset(destination, 0, SL_INFO_TEXT_MAX + 1);
    strncpy(destination, source, SL_INFO_TEXT_MAX);
}

}  // namespace

extern "C" {

void sl_info_property_callback(const char* key, const char* value, bool last, void* context) {
    auto* channel = static_cast<IntercomChannel*>(context);
    SlInfoIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    copy_text(frame.key, key);
    copy_text(frame.value, value);
    frame.is_last = last ? 1 : 0;
    // A link that failed for good takes nothing: a boot without the other
    // side must not halt.
    if (intercom_tx(channel, &frame, sizeof(frame), QoroWaitForever) != sizeof(frame)) {
        QORO_LOG_W(TAG, "Failed to send %s", key);
    }
}

void sl_info_send_data(IntercomChannel* info_channel) {
    QORO_LOG_D(TAG, "Sending info ...");
    qoro_hal_info_get(sl_info_property_callback, '_', info_channel);
    QORO_LOG_D(TAG, "Info sent");
}

void sl_info_on_system_start(void) {
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr,
                                                     nullptr);
    sl_info_send_data(channel);
    qoro_record_close("intercom");
}

}  // extern "C"
