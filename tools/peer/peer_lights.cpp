/*
 * Sends light commands as raw structures built by the firmware's own helpers, and parses the
 * preset names and colours that the program takes as text. The parsers print nothing: they return
 * nullopt for bad text and leave the message to the caller.
 */
#include "peer_lights.h"

#include <cctype>

namespace peer {
namespace {

// parse_preset() casts the index to StatusLightsPreset, so the order must follow that enum.
constexpr const char* kPresetNames[StatusLightsPresetsCount] = {
    "off", "static", "fade", "rainbow", "blink", "notification",
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // tolower() is undefined for negative values, which a plain char can hold, hence the cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

LightCommands::LightCommands(Link& link)
    : ChannelProtocol(link, IntercomChannelIdStatusLights, Direction::SendOnly) {}

void LightCommands::run_preset(StatusLightsPreset preset, Color color) {
    const StatusLightsCommand command = status_lights_command_run_preset(preset, color);
    send(reinterpret_cast<const uint8_t*>(&command), sizeof(command));
}

void LightCommands::set_brightness(uint8_t percent) {
    const StatusLightsCommand command = status_lights_command_set_brightness(percent);
    send(reinterpret_cast<const uint8_t*>(&command), sizeof(command));
}

std::optional<StatusLightsPreset> parse_preset(const std::string& name) {
    for (size_t i = 0; i < StatusLightsPresetsCount; ++i) {
        if (name == kPresetNames[i]) {
            return static_cast<StatusLightsPreset>(i);
        }
    }
    return std::nullopt;
}

std::optional<Color> parse_color(const std::string& text) {
    if (text.size() != 6) {
        return std::nullopt;
    }
    uint8_t bytes[3];
    for (size_t i = 0; i < 3; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    // Color is filled blue first: "FF8000" gives the bytes 255, 128, 0 and so Color{0, 128, 255,
    // 255}.
    return Color{bytes[2], bytes[1], bytes[0], 255};
}

}  // namespace peer
