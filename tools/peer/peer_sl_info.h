// Channel 9, the network processor information report: one property per
// 259-byte frame (sl_info_frame.h, the firmware's own definition), until the
// one marked last.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "peer_channel.h"
#include "sl_info_frame.h"

namespace peer {

struct SlInfoProperty {
    std::string key;
    std::string value;
    bool last;
};

class SlInfoChannel : public ChannelProtocol {
  public:
    explicit SlInfoChannel(Link& link);

    const std::vector<SlInfoProperty>& properties() const { return properties_; }
    // The frames as they came, for checks of their bytes.
    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    bool complete() const { return !properties_.empty() && properties_.back().last; }
    size_t malformed() const { return malformed_; }
    // Also called for each property, in the link's context.
    void on_property(std::function<void(const SlInfoProperty&)> handler) {
        handler_ = std::move(handler);
    }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<SlInfoProperty> properties_;
    std::vector<std::vector<uint8_t>> frames_;
    size_t malformed_ = 0;
    std::function<void(const SlInfoProperty&)> handler_;
};

}  // namespace peer
