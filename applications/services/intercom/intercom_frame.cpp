/*
 * Gives the header's inline frame routines C linkage, with the pointers checked before anything
 * reads or writes through them. Null data passes only with a size of 0, and a name lookup must
 * stay below 11, the length of the name table.
 */
#include "intercom_frame.h"

#include "qoro/core/qoro_check.h"

extern "C" {

size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data,
                            size_t data_size) {
    qoro_check(frame != nullptr);
    qoro_check(data != nullptr || data_size == 0);
    return intercom_frame_fill(frame, channel_id, data, data_size);
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    qoro_check(frame != nullptr);
    return intercom_frame_compute_check(frame);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    qoro_check(frame != nullptr);
    return intercom_frame_check_is_valid(frame);
}

const char* intercom_channel_get_name(uint8_t channel_id) {
    qoro_assert(channel_id < IntercomChannelIdMax);
    return intercom_channel_names[channel_id];
}

}  // extern "C"
