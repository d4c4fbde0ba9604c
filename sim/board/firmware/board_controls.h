// The board's user controls and its light, as the outside sees them: the
// three buttons and the five-position switch (active low, on the pins of
// the firmware's input pin table), the encoder knob, and the RGB light's
// PWM outputs. Used by the `firmware` program's control socket and by tests.
//
// Call from the test's thread while the board is paused, or in board
// context (a device event, a post).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qoro_hal_resources.h"

namespace firmware::controls {

// The table row of a button or of a switch position.
const InputPin& button_pin(InputButton button);
const InputPin& switch_pin(InputSwitchPosition position);

// Drives a row's pin low (pressed, the switch at that position) or lets it
// go (the board's pull-up, or the firmware's, makes it read high).
void set_pin(const InputPin& pin, bool pressed);
void press(InputButton button);
void release(InputButton button);
// The switch stands at `position`: its pin low, every other position's pin
// let go, as the mechanical switch does.
void set_switch(InputSwitchPosition position);
// Turns the knob by `detents` (negative: backwards), all at once.
void turn(int32_t detents);

// The light: each channel's duty as a fraction of 65536 of its period
// (65535 at most), 0 for a channel that does not drive its pin.
struct Light {
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
    bool operator==(const Light&) const = default;
};
Light light();
// "light R G B".
std::string describe(const Light& light);

// Names as the control socket takes them: "ok", "back", "start"; "velmo",
// "status", "off", "apps", "settings" (any case).
std::optional<InputButton> parse_button(const std::string& name);
std::optional<InputSwitchPosition> parse_switch(const std::string& name);

}  // namespace firmware::controls
