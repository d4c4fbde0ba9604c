/*
 * Drives the simulated board's inputs and reads its light back. Buttons and switch positions are
 * looked up in the firmware's own `input_pins` table and become GPIO levels, while knob turns go
 * straight to the quadrature encoder. The light is computed from the PWM channels at the moment of
 * the call. Nothing is cached here, so the peripherals hold all the state.
 */
#include "board_controls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "gpio.h"
#include "mcpwm.h"
#include "qei.h"

namespace firmware::controls {
namespace {

// An entry's index is the enum value that parse_button() and parse_switch() return, so the order
// must follow the enums. Entries must be lower case, because the name looked up is lowered first.
constexpr std::array<const char*, 3> kButtonNames = {"ok", "back", "start"};
constexpr std::array<const char*, 5> kSwitchNames = {"velmo", "status", "off", "apps", "settings"};
constexpr int kRed = 0;
constexpr int kGreen = 2;
constexpr int kBlue = 3;

// The value is compared through `pin.button` for switch rows too, so this relies on that field
// also holding the switch position. A value without a row ends the program.
const InputPin& find_row(InputDevice device, uint8_t value) {
    for (const InputPin& pin : input_pins) {
        if (pin.device == device && static_cast<uint8_t>(pin.button) == value) {
            return pin;
        }
    }
    std::fprintf(stderr, "board controls: no input pin for device %u value %u\n",
                 static_cast<unsigned>(device), static_cast<unsigned>(value));
    std::abort();
}

uint16_t channel_level(int channel) {
    if (!sim::soc::mcpwm::drives_light(channel)) {
        return 0;
    }
    const uint32_t period = sim::soc::mcpwm::period(channel);
    if (period == 0) {
        return 0;
    }
    // Widened to 64 bits because duty * 65536 overflows 32 bits from a duty of 65536 on.
    const uint64_t duty = sim::soc::mcpwm::duty(channel);
    // Half a period is added to round to nearest: duty 1 of period 3 gives (65536 + 1) / 3 =
    // 21845. Full duty gives 65536, which the cast would wrap to 0 without the cap below.
    const uint64_t level = (duty * 65536u + period / 2) / period;
    return static_cast<uint16_t>(std::min<uint64_t>(level, 65535u));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

const InputPin& button_pin(InputButton button) {
    return find_row(InputDeviceButton, button);
}

const InputPin& switch_pin(InputSwitchPosition position) {
    return find_row(InputDeviceSwitch, position);
}

void set_pin(const InputPin& pin, bool pressed) {
    const auto bank = static_cast<sim::soc::Gpio::Bank>(pin.gpio->type);
    if (pressed) {
        sim::soc::gpio().set_input(bank, pin.gpio->pin, false);
    } else {
        sim::soc::gpio().release(bank, pin.gpio->pin);
    }
}

void press(InputButton button) {
    set_pin(button_pin(button), true);
}

void release(InputButton button) {
    set_pin(button_pin(button), false);
}

void set_switch(InputSwitchPosition position) {
    // Break before make: the old position opens before the new one closes.
    for (const InputPin& pin : input_pins) {
        // The wanted position is left out, so setting the position the switch already has does not
        // open its contact.
        if (pin.device == InputDeviceSwitch && pin.switch_position != position) {
            set_pin(pin, false);
        }
    }
    set_pin(switch_pin(position), true);
}

void turn(int32_t detents) {
    sim::soc::qei::turn(detents);
}

Light light() {
    return {channel_level(kRed), channel_level(kGreen), channel_level(kBlue)};
}

std::string describe(const Light& light) {
    return "light " + std::to_string(light.red) + " " + std::to_string(light.green) + " " +
           std::to_string(light.blue);
}

std::optional<InputButton> parse_button(const std::string& name) {
    const std::string key = lower(name);
    for (size_t i = 0; i < kButtonNames.size(); ++i) {
        if (key == kButtonNames[i]) {
            return static_cast<InputButton>(i);
        }
    }
    return std::nullopt;
}

std::optional<InputSwitchPosition> parse_switch(const std::string& name) {
    const std::string key = lower(name);
    for (size_t i = 0; i < kSwitchNames.size(); ++i) {
        if (key == kSwitchNames[i]) {
            return static_cast<InputSwitchPosition>(i);
        }
    }
    return std::nullopt;
}

}  // namespace firmware::controls
