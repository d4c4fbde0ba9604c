/*
 * Decodes input messages and puts them into words. A frame must be exactly one InputCommonEvent;
 * it is stored in events_ before the handler runs, so a handler that looks at events() already
 * finds it there. describe() copes with values it has no name for, so its callers need not check
 * an event first.
 */
#include "peer_input.h"

#include <cstring>

namespace peer {
namespace {

// The index in each table is the value in the event, so the order matters.
constexpr const char* kButtonNames[] = {"Ok", "Back", "Start"};
constexpr const char* kSwitchNames[] = {"Velmo", "Status", "Off", "Apps", "Settings"};

template <size_t N>
std::string name_of(const char* const (&names)[N], uint8_t value) {
    // With three button names, 1 gives "Back" and 7 gives "#7".
    return value < N ? names[value] : "#" + std::to_string(value);
}

}  // namespace

InputEvents::InputEvents(Link& link) : ChannelProtocol(link, IntercomChannelIdInput) {}

void InputEvents::set_handler(std::function<void(const InputCommonEvent&)> handler) {
    handler_ = std::move(handler);
}

void InputEvents::on_frame(const uint8_t* data, size_t size) {
    if (size != sizeof(InputCommonEvent)) {
        ++malformed_;
        return;
    }
    InputCommonEvent event{};
    std::memcpy(&event, data, sizeof(event));
    events_.push_back(event);
    if (handler_) {
        handler_(event);
    }
}

std::string describe(const InputCommonEvent& event) {
    switch (event.device) {
        case InputDeviceButton:
            return "button " + name_of(kButtonNames, event.button) + " " +
                   (event.action == InputActionPress ? "press"
                    : event.action == InputActionRelease
                        ? "release"
                        : "action #" + std::to_string(event.action));
        case InputDeviceSwitch:
            return "switch " + name_of(kSwitchNames, event.switch_position);
        case InputDeviceEncoder:
            return "encoder " + std::to_string(event.encoder_delta);
    }
    return "device #" + std::to_string(static_cast<unsigned>(event.device));
}

}  // namespace peer
