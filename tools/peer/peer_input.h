// Channel 0, input events: what the firmware reports of its buttons, switch
// and encoder, one 4-byte InputCommonEvent per message (input_event.h, the
// firmware's own definition). The channel is declared ready to the
// firmware, which sends nothing before that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input_event.h"
#include "peer_channel.h"

namespace peer {

class InputEvents : public ChannelProtocol {
  public:
    explicit InputEvents(Link& link);

    // In the order they arrived.
    const std::vector<InputCommonEvent>& events() const { return events_; }
    // Messages that were not exactly 4 bytes: kept out of events().
    size_t malformed() const { return malformed_; }
    // Also called for each event, in the link's context.
    void set_handler(std::function<void(const InputCommonEvent&)> handler);

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<InputCommonEvent> events_;
    size_t malformed_ = 0;
    std::function<void(const InputCommonEvent&)> handler_;
};

// "button Ok press", "switch Apps", "encoder -1"; unknown values by number.
std::string describe(const InputCommonEvent& event);

}  // namespace peer
