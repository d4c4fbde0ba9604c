/*
 * Keeps what arrives in two forms: each frame as raw bytes, and each frame of exactly the expected
 * size as a decoded property, which also goes to the handler if one is set.
 */
#include "peer_sl_info.h"

#include <cstring>

namespace peer {
namespace {

// Up to the NUL, never past the field.
std::string text_of(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

SlInfoChannel::SlInfoChannel(Link& link) : ChannelProtocol(link, IntercomChannelIdSlInfo) {}

void SlInfoChannel::on_frame(const uint8_t* data, size_t size) {
    // Stored before the size check, so malformed frames can be inspected too.
    frames_.emplace_back(data, data + size);
    if (size != sizeof(SlInfoIntercomFrame)) {
        ++malformed_;
        return;
    }
    SlInfoIntercomFrame frame{};
    std::memcpy(&frame, data, sizeof(frame));
    SlInfoProperty property{text_of(frame.key, sizeof(frame.key)),
                            text_of(frame.value, sizeof(frame.value)), frame.is_last != 0};
    properties_.push_back(property);
    if (handler_) {
        handler_(property);
    }
}

}  // namespace peer
