// Channel protocols of the peer. Each channel's protocol (input events,
// light commands, the shell...) is a small module deriving from
// ChannelProtocol: it names its channel, decodes what arrives in on_frame()
// and encodes what it sends through send(). The link stays protocol-free.
//
//     class LightCommands : public peer::ChannelProtocol {
//       public:
//         explicit LightCommands(peer::Link& link)
//             : ChannelProtocol(link, IntercomChannelIdStatusLights, Direction::SendOnly) {}
//         void run_preset(...) { send(encoded, sizeof(encoded)); }
//     };
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "peer_link.h"

namespace peer {

class ChannelProtocol {
  public:
    enum class Direction {
        Both,      // declared ready to the firmware; frames reach on_frame()
        SendOnly,  // no ChannelReady: the firmware sends nothing on it
    };

    // A protocol lives no longer than its link.
    ChannelProtocol(Link& link, uint8_t channel_id, Direction direction = Direction::Both);
    virtual ~ChannelProtocol();
    ChannelProtocol(const ChannelProtocol&) = delete;
    ChannelProtocol& operator=(const ChannelProtocol&) = delete;

    uint8_t channel_id() const { return channel_id_; }
    // The firmware has opened the channel: what is sent now leaves at once.
    bool firmware_ready() const { return link_.firmware_ready(channel_id_); }

  protected:
    // One frame's data, in the link's context. Frames are never joined.
    virtual void on_frame(const uint8_t* data, size_t size);
    // Queues a message as frames of at most 1019 bytes (see Link::send).
    size_t send(const uint8_t* data, size_t size) { return link_.send(channel_id_, data, size); }
    Link& link() { return link_; }

  private:
    Link& link_;
    uint8_t channel_id_;
    Direction direction_;
};

// A channel with no protocol of its own: keeps every frame as it arrived.
class RawChannel : public ChannelProtocol {
  public:
    RawChannel(Link& link, uint8_t channel_id) : ChannelProtocol(link, channel_id) {}

    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    // All frames' data, joined.
    std::vector<uint8_t> bytes() const;
    size_t write(const uint8_t* data, size_t size) { return send(data, size); }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace peer
