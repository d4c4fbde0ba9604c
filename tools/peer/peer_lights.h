// Channel 3, light commands: 6-byte StatusLightsCommand messages to the
// firmware (status_lights_command.h, the firmware's own definition). The
// firmware only receives on this channel, so it is not declared ready; what
// is sent waits until the firmware has opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "peer_channel.h"
#include "status_lights_command.h"

namespace peer {

class LightCommands : public ChannelProtocol {
  public:
    explicit LightCommands(Link& link);

    void run_preset(StatusLightsPreset preset, Color color);
    void set_brightness(uint8_t percent);
    // Any message as it is, valid or not: for trying the firmware's checks.
    void send_message(const uint8_t* data, size_t size) { send(data, size); }
};

// Preset names as the `peer` program takes them: "off", "static", "fade",
// "rainbow", "blink", "notification".
std::optional<StatusLightsPreset> parse_preset(const std::string& name);
// "RRGGBB" in hexadecimal (alpha 255).
std::optional<Color> parse_color(const std::string& text);

}  // namespace peer
