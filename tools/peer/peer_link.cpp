/*
 * Runs the peer's side of a framed serial link, driven by callbacks: on_bytes() brings received
 * bytes, on_firmware_rts() the flow control, and LinkIo timers the pacing and the heartbeat.
 * Received bytes are handshake characters until go_up(), and from then on fixed-size frames for
 * receive_frame(). Channel data waits in its channel's pending list until the link is up and the
 * firmware has opened that channel. It then joins handshake answers and meta frames in the one
 * out_ queue, which pump() empties block by block.
 */
#include "peer_link.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "version_build_info.h"  // the values of the firmware's version record

namespace peer {

std::string build_version() {
    // The firmware sends the first 8 characters of its commit id.
    return std::string(QORO_BUILD_GIT_HASH).substr(0, Link::kHandshakeLength);
}

std::string channel_name(uint8_t channel_id) {
    if (channel_id < IntercomChannelIdMax) {
        return intercom_channel_names[channel_id];
    }
    // This id, one past the service channels, is the one meta frames travel on.
    if (channel_id == IntercomChannelIdMax) {
        return "Meta";
    }
    return "channel " + std::to_string(channel_id);
}

Link::Link(LinkIo& io, LinkOptions options) : io_(io), options_(std::move(options)) {
    // answer_handshake() indexes this string by the number of characters received, so a shorter
    // one would be read past its end.
    if (options_.version.size() != kHandshakeLength) {
        throw std::invalid_argument("the handshake string must be 8 characters: " +
                                    options_.version);
    }
}

Link::~Link() {
    // The timer callbacks capture this, so none may be left armed once the link is gone.
    if (heartbeat_armed_) {
        io_.cancel_timer(heartbeat_timer_);
    }
    if (pacing_) {
        io_.cancel_timer(pace_timer_);
    }
}

void Link::check_channel(uint8_t channel_id) {
    // The meta channel is refused as well: channels_ is indexed with the ids that pass here.
    if (channel_id >= IntercomChannelIdMax) {
        throw std::out_of_range("no service channel " + std::to_string(channel_id));
    }
}

void Link::start() {
    if (state_ != LinkState::Stopped) {
        return;
    }
    // The state changes before RTS is asserted, because bytes that arrive while Stopped are
    // dropped.
    state_ = LinkState::Handshake;
    set_rts(true);
}

void Link::set_rts(bool asserted) {
    rts_ = asserted;
    io_.set_rts(asserted);
}

void Link::on_firmware_rts(bool asserted) {
    // A repeated level must not restart the hold time.
    if (asserted == firmware_rts_) {
        return;
    }
    firmware_rts_ = asserted;
    const uint64_t now = io_.now_ns();
    if (!asserted) {
        hold_since_ns_ = now;
    } else if (state_ == LinkState::Up) {
        // Only holds that end while the link is up count towards the longest one.
        longest_hold_ns_ = std::max(longest_hold_ns_, now - hold_since_ns_);
    }
    pump();
}

// A well-behaved other side: it starts nothing while the firmware holds
// its RTS, and hands the line one block at a time, at the line's rate, so
// that what it has not written yet is still its own to hold.
void Link::write_out(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    out_.emplace_back(data, data + size);
    out_bytes_ += size;
    pump();
}

void Link::pump() {
    // Whatever makes this return is followed by another call: the pacing timer when the line is
    // free, on_firmware_rts() when the hold ends, write_out() when there is data.
    if (pacing_ || !firmware_rts_ || out_.empty()) {
        return;
    }
    const std::vector<uint8_t> block = std::move(out_.front());
    out_.pop_front();
    out_bytes_ -= block.size();
    // At 115200 baud a block of 1024 bytes takes 10240 bit times, about 88.9 ms. The product
    // before the division does not fit in 32 bits, hence the cast to uint64_t.
    if (options_.baud_rate != 0) {
        // Start, 8 data bits, stop.
        const uint64_t on_wire_ns =
            static_cast<uint64_t>(block.size()) * 10u * 1000000000u / options_.baud_rate;
        // Set before io_.write(), so that anything queued from within that call waits for the
        // timer instead of overtaking the pace.
        pacing_ = true;
        pace_timer_ = io_.start_timer(on_wire_ns, [this] {
            pacing_ = false;
            pump();
        });
    }
    io_.write(block.data(), block.size());
    // With a rate of 0 no timer will call back, so the rest of the queue is written here, one
    // nested call per block.
    if (options_.baud_rate == 0) {
        pump();
    }
}

void Link::on_bytes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // The state is looked at again for every byte: the last handshake character can bring the
        // link up in the middle of a buffer, and the next byte then begins a frame.
        switch (state_) {
            case LinkState::Stopped:
                break;
            case LinkState::Handshake:
                answer_handshake(data[i]);
                break;
            case LinkState::Up:
                reinterpret_cast<uint8_t*>(&rx_frame_)[rx_fill_++] = data[i];
                // Frames are told apart by size alone, with no start marker to search for, so one
                // lost byte shifts all that follows.
                if (rx_fill_ == sizeof(rx_frame_)) {
                    rx_fill_ = 0;
                    receive_frame();
                }
                break;
        }
    }
}

// Each character the firmware sends is answered with ours at the same
// place; the firmware drops an answer that differs and gives up at the end
// of its budget, so a mismatch is final here too.
void Link::answer_handshake(uint8_t value) {
    // After a mismatch the link stays in Handshake with all characters taken; later bytes are
    // ignored.
    if (handshake_.size() >= kHandshakeLength) {
        return;
    }
    // Picked before push_back() below, which moves the position on by one.
    const char own = options_.version[handshake_.size()];
    handshake_.push_back(static_cast<char>(value));
    handshake_times_.push_back(io_.now_ns());
    const uint8_t answer = static_cast<uint8_t>(own);
    write_out(&answer, 1);
    // Only the first mismatch is notified, though the remaining characters are still answered.
    if (static_cast<char>(value) != own && !mismatch_) {
        mismatch_ = true;
        LinkEvent event{LinkEvent::Kind::HandshakeMismatch, io_.now_ns()};
        event.received = static_cast<char>(value);
        event.expected = own;
        notify(event);
    }
    // This comes after write_out(), so the last answer is queued ahead of the frames that go_up()
    // sends.
    if (handshake_.size() == kHandshakeLength && !mismatch_) {
        go_up();
    }
}

void Link::go_up() {
    state_ = LinkState::Up;
    up_at_ns_ = io_.now_ns();
    notify({LinkEvent::Kind::LinkUp, up_at_ns_});
    // Channels opened before the link was up are announced now. One opened by the observer during
    // LinkUp was announced by open_channel() itself, and the announced flag keeps it from being
    // sent twice.
    for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
        Channel& channel = channels_[id];
        if (channel.opened && !channel.announced) {
            channel.announced = true;
            send_meta(IntercomMetaFrameTypeChannelReady, id);
        }
    }
    if (options_.heartbeat_interval_ms != 0) {
        send_heartbeat();
    }
}

void Link::send_heartbeat() {
    // No timer is pending at this point: this is either the first heartbeat or the call from the
    // timer that has just fired.
    heartbeat_armed_ = false;
    send_meta(IntercomMetaFrameTypeHeartbeat, 0);
    heartbeat_timer_ =
        io_.start_timer(static_cast<uint64_t>(options_.heartbeat_interval_ms) * 1000000u,
                        [this] { send_heartbeat(); });
    heartbeat_armed_ = true;
}

void Link::send_meta(IntercomMetaFrameType type, uint8_t channel_id) {
    const IntercomMetaFrame meta = {static_cast<uint8_t>(type), {channel_id}};
    IntercomFrame frame;
    intercom_frame_fill(&frame, IntercomChannelIdMax, &meta, sizeof(meta));
    write_frame(frame);
}

void Link::write_frame(const IntercomFrame& frame) {
    write_out(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
    ++frames_sent_;
}

void Link::send_frame(const IntercomFrame& frame) {
    write_frame(frame);
}

void Link::send_raw(const uint8_t* data, size_t size) {
    write_out(data, size);
}

void Link::open_channel(uint8_t channel_id, FrameHandler handler) {
    check_channel(channel_id);
    Channel& channel = channels_[channel_id];
    // Opening a channel again replaces its handler without a second ChannelReady. An empty handler
    // leaves the channel announced, and its frames are counted as unhandled.
    channel.handler = std::move(handler);
    channel.opened = true;
    if (state_ == LinkState::Up && !channel.announced) {
        channel.announced = true;
        send_meta(IntercomMetaFrameTypeChannelReady, channel_id);
    }
}

bool Link::firmware_ready(uint8_t channel_id) const {
    check_channel(channel_id);
    return channels_[channel_id].firmware_ready;
}

size_t Link::send(uint8_t channel_id, const uint8_t* data, size_t size) {
    check_channel(channel_id);
    Channel& channel = channels_[channel_id];
    size_t frames = 0;
    size_t offset = 0;
    // The loop body runs at least once, so an empty message still goes out as one frame without
    // data. A message of 2500 bytes becomes frames of 1019, 1019 and 462 bytes.
    do {
        const size_t chunk = std::min<size_t>(size - offset, INTERCOM_FRAME_DATA_SIZE);
        channel.pending.emplace_back(data + offset, data + offset + chunk);
        offset += chunk;
        ++frames;
    } while (offset < size);
    flush(channel_id);
    return frames;
}

size_t Link::pending_frames(uint8_t channel_id) const {
    check_channel(channel_id);
    return channels_[channel_id].pending.size();
}

void Link::flush(uint8_t channel_id) {
    Channel& channel = channels_[channel_id];
    if (state_ != LinkState::Up || !channel.firmware_ready) {
        return;
    }
    while (!channel.pending.empty()) {
        // This refers into the queue, so the entry is popped only after its bytes are in the
        // frame.
        const std::vector<uint8_t>& data = channel.pending.front();
        IntercomFrame frame;
        intercom_frame_fill(&frame, channel_id, data.data(), data.size());
        write_frame(frame);
        channel.pending.pop_front();
    }
}

void Link::receive_frame() {
    const IntercomFrame& frame = rx_frame_;
    LinkEvent event{LinkEvent::Kind::Frame, io_.now_ns(), frame.channel_id, &frame};
    // The check comes before channel_id selects an entry of channels_ and before data_size reaches
    // a handler.
    if (!intercom_frame_check_is_valid(&frame)) {
        ++corrupt_frames_;
        event.kind = LinkEvent::Kind::CorruptFrame;
        notify(event);
        return;
    }
    // Frames that turn out malformed are included in this count, corrupt ones are not.
    ++frames_received_;
    if (frame.channel_id == IntercomChannelIdMax) {
        process_meta(frame);
        return;
    }
    if (frame.channel_id > IntercomChannelIdMax) {
        ++malformed_frames_;
        event.kind = LinkEvent::Kind::MalformedFrame;
        notify(event);
        return;
    }
    // The observer sees a frame before its channel's handler does, and also when there is no
    // handler.
    notify(event);
    Channel& channel = channels_[frame.channel_id];
    if (channel.handler) {
        channel.handler(frame.data, frame.data_size);
    } else {
        ++unhandled_frames_;
    }
}

void Link::process_meta(const IntercomFrame& frame) {
    // The event starts out as malformed and gets its real kind only once the size, type and
    // channel have passed.
    LinkEvent event{LinkEvent::Kind::MalformedFrame, io_.now_ns(), frame.channel_id, &frame};
    if (frame.data_size != sizeof(IntercomMetaFrame)) {
        ++malformed_frames_;
        notify(event);
        return;
    }
    IntercomMetaFrame meta;
    std::memcpy(&meta, frame.data, sizeof(meta));
    if (meta.type == IntercomMetaFrameTypeHeartbeat) {
        heartbeat_times_.push_back(event.at_ns);
        event.kind = LinkEvent::Kind::Heartbeat;
        notify(event);
        return;
    }
    if (meta.type != IntercomMetaFrameTypeChannelReady ||
        meta.channel_ready.channel_id >= IntercomChannelIdMax) {
        ++malformed_frames_;
        notify(event);
        return;
    }
    const uint8_t id = meta.channel_ready.channel_id;
    // Must be set before flush(), which otherwise returns without sending what is pending.
    channels_[id].firmware_ready = true;
    event.kind = LinkEvent::Kind::FirmwareReady;
    // From here the event names the channel that became ready instead of the meta channel the
    // frame came on.
    event.channel_id = id;
    notify(event);
    flush(id);
}

void Link::set_observer(std::function<void(const LinkEvent&)> observer) {
    observer_ = std::move(observer);
}

void Link::notify(LinkEvent event) {
    if (observer_) {
        // For received frames the event points into rx_frame_, which the next bytes overwrite, so
        // an observer that wants to keep a frame must copy it.
        observer_(event);
    }
}

}  // namespace peer
