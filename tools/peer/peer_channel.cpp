/*
 * A two-way protocol puts on_frame() on the link as its channel's handler for as long as the
 * object lives, and a send-only one registers nothing.
 */
#include "peer_channel.h"

namespace peer {

ChannelProtocol::ChannelProtocol(Link& link, uint8_t channel_id, Direction direction)
    : link_(link), channel_id_(channel_id), direction_(direction) {
    if (direction_ == Direction::Both) {
        // The handler captures this, so the object must stay at one address until the destructor
        // replaces it.
        link_.open_channel(channel_id_,
                           [this](const uint8_t* data, size_t size) { on_frame(data, size); });
    }
}

ChannelProtocol::~ChannelProtocol() {
    if (direction_ == Direction::Both) {
        link_.open_channel(channel_id_, nullptr);  // frames after this one are unhandled
    }
}

void ChannelProtocol::on_frame(const uint8_t*, size_t) {}

std::vector<uint8_t> RawChannel::bytes() const {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& frame : frames_) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

void RawChannel::on_frame(const uint8_t* data, size_t size) {
    frames_.emplace_back(data, data + size);
}

}  // namespace peer
