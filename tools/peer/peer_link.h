// The other side's half of the intercom link, whatever carries its bytes:
// presence (its RTS asserted), the answer to the firmware's handshake, then
// 1024-byte frames with their check (intercom_frame.h, the firmware's own
// definition), ChannelReady for the channels it receives on, a heartbeat of
// its own, and per-channel sending and receiving.
//
// A Link is single-threaded: its transport (peer_board.h on the board's
// line, peer_socket.h over the `firmware` program's socket) calls it from
// one context at a time and runs its timers there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "intercom_frame.h"

namespace peer {

// What a Link needs of its transport.
class LinkIo {
  public:
    using TimerId = uint64_t;
    virtual ~LinkIo() = default;
    // Bytes towards the firmware, in order.
    virtual void write(const uint8_t* data, size_t size) = 0;
    // Our RTS, which is the firmware's CTS (true: asserted, ready to receive).
    virtual void set_rts(bool asserted) = 0;
    virtual uint64_t now_ns() const = 0;
    // Runs `action` once after `delay_ns`, in the link's context.
    virtual TimerId start_timer(uint64_t delay_ns, std::function<void()> action) = 0;
    virtual void cancel_timer(TimerId id) = 0;
};

// This build's commit id: the default handshake string, as the firmware's.
std::string build_version();

struct LinkOptions {
    std::string version = build_version();  // 8 characters
    uint32_t heartbeat_interval_ms = 5000;  // 0: no heartbeat
    // Paces what is written: one frame (or raw block) per its time on the
    // wire at this rate; 0: as fast as the transport takes it.
    uint32_t baud_rate = 11250000;
};

enum class LinkState {
    Stopped,    // not started: RTS de-asserted, bytes ignored
    Handshake,  // present, answering the firmware's characters
    Up,         // frames flow
};

struct LinkEvent {
    enum class Kind {
        LinkUp,             // the eighth character was answered and matched
        HandshakeMismatch,  // the firmware sent a character we do not have
        FirmwareReady,      // the firmware's ChannelReady for `channel_id`
        Heartbeat,          // the firmware's heartbeat
        Frame,              // a frame on service channel `channel_id`
        CorruptFrame,       // a frame that failed its check
        MalformedFrame,     // a valid frame outside the meta channel's limits
    };
    Kind kind;
    uint64_t at_ns;
    uint8_t channel_id = 0;
    const IntercomFrame* frame = nullptr;  // every frame event; valid during the call
    char received = 0;                     // HandshakeMismatch
    char expected = 0;
};

using FrameHandler = std::function<void(const uint8_t* data, size_t size)>;

class Link {
  public:
    static constexpr size_t kHandshakeLength = 8;

    // Throws std::invalid_argument for a version that is not 8 characters.
    Link(LinkIo& io, LinkOptions options = {});
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Presence: asserts RTS; from now on the firmware's characters are answered.
    void start();
    // The transport's input.
    void on_bytes(const uint8_t* data, size_t size);
    void on_firmware_rts(bool asserted);

    // While de-asserted the firmware's transmitter holds (the byte on the wire finishes).
    void set_rts(bool asserted);
    bool rts() const { return rts_; }
    // Ours is held likewise: nothing is written while the firmware's RTS is
    // de-asserted, and what is written goes one frame per frame time.
    bool firmware_rts() const { return firmware_rts_; }
    // Bytes waiting to be written, held by the firmware's RTS or the pace.
    size_t tx_backlog() const { return out_bytes_; }
    // The longest time the firmware's RTS stayed de-asserted while the link was up.
    uint64_t longest_firmware_hold_ns() const { return longest_hold_ns_; }

    LinkState state() const { return state_; }
    const std::string& version() const { return options_.version; }
    // The firmware's handshake characters so far, and when each arrived.
    const std::string& handshake_received() const { return handshake_; }
    const std::vector<uint64_t>& handshake_times_ns() const { return handshake_times_; }
    bool handshake_mismatch() const { return mismatch_; }
    uint64_t up_at_ns() const { return up_at_ns_; }

    // ---- channels
    // Receives channel 0..10 with `handler` and declares it ready to the
    // firmware (now, or as soon as the link is up). Opening again replaces
    // the handler without a second ChannelReady.
    void open_channel(uint8_t channel_id, FrameHandler handler);
    bool firmware_ready(uint8_t channel_id) const;
    // Queues `size` bytes on channel 0..10 as frames of at most 1019 bytes,
    // each a frame of its own on the wire; they leave once the firmware has
    // declared the channel ready. Returns the number of frames.
    size_t send(uint8_t channel_id, const uint8_t* data, size_t size);
    size_t pending_frames(uint8_t channel_id) const;
    // Now, whatever the link's state or the firmware's readiness: a frame as
    // it is, or raw bytes (frames of any content, for tests).
    void send_frame(const IntercomFrame& frame);
    void send_raw(const uint8_t* data, size_t size);

    // Every event, in the link's context.
    void set_observer(std::function<void(const LinkEvent&)> observer);

    // ---- what happened
    const std::vector<uint64_t>& heartbeat_times_ns() const { return heartbeat_times_; }
    size_t frames_received() const { return frames_received_; }
    size_t corrupt_frames() const { return corrupt_frames_; }
    size_t malformed_frames() const { return malformed_frames_; }
    size_t frames_sent() const { return frames_sent_; }
    // Frames on service channels that nobody opened here.
    size_t unhandled_frames() const { return unhandled_frames_; }

  private:
    void answer_handshake(uint8_t value);
    void go_up();
    void send_heartbeat();
    void send_meta(IntercomMetaFrameType type, uint8_t channel_id);
    void write_frame(const IntercomFrame& frame);
    void write_out(const uint8_t* data, size_t size);
    void pump();
    void flush(uint8_t channel_id);
    void receive_frame();
    void process_meta(const IntercomFrame& frame);
    void notify(LinkEvent event);
    static void check_channel(uint8_t channel_id);

    LinkIo& io_;
    LinkOptions options_;
    LinkState state_ = LinkState::Stopped;
    bool rts_ = false;
    bool firmware_rts_ = false;
    std::string handshake_;
    std::vector<uint64_t> handshake_times_;
    bool mismatch_ = false;
    uint64_t up_at_ns_ = 0;
    LinkIo::TimerId heartbeat_timer_ = 0;
    bool heartbeat_armed_ = false;

    std::deque<std::vector<uint8_t>> out_;  // in order: frames, handshake answers, raw blocks
    size_t out_bytes_ = 0;
    bool pacing_ = false;  // the last block is still on the wire
    LinkIo::TimerId pace_timer_ = 0;
    uint64_t hold_since_ns_ = 0;
    uint64_t longest_hold_ns_ = 0;

    IntercomFrame rx_frame_{};
    size_t rx_fill_ = 0;

    struct Channel {
        FrameHandler handler;
        bool opened = false;
        bool announced = false;
        bool firmware_ready = false;
        std::deque<std::vector<uint8_t>> pending;
    };
    std::array<Channel, IntercomChannelIdMax> channels_{};

    std::function<void(const LinkEvent&)> observer_;
    std::vector<uint64_t> heartbeat_times_;
    size_t frames_received_ = 0;
    size_t corrupt_frames_ = 0;
    size_t malformed_frames_ = 0;
    size_t frames_sent_ = 0;
    size_t unhandled_frames_ = 0;
};

// The channel's name, or "channel N" for a number outside the table.
std::string channel_name(uint8_t channel_id);

}  // namespace peer
