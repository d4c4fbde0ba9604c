/*
 * Carries Matter frames over a channel in both directions. Each typed send builds one zeroed
 * MatterIntercomFrame, sets its type and the part that goes with it, and passes the whole struct
 * on as bytes, so both ends must agree on its layout. On the way in, on_frame accepts a block of
 * exactly that size, stores a copy in frames_ and then calls the handler. describe turns a frame
 * into text and touches no channel state.
 */
#include "peer_matter.h"

#include <algorithm>
#include <cstring>

namespace peer {

MatterChannel::MatterChannel(Link& link) : ChannelProtocol(link, IntercomChannelIdMatter) {}

void MatterChannel::send_frame(const MatterIntercomFrame& frame) {
    send(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
}

void MatterChannel::send_initialization(uint8_t version_number, const std::string& version_text,
                                        const std::vector<uint8_t>& declaration) {
    // The zeroing matters: the copy below takes no terminator along and stops one byte short of
    // the field, so the NUL after the version text is one of these zeros.
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeInitialization;
    frame.initialization.hardware_version_num = version_number;
    std::memcpy(frame.initialization.hardware_version_str, version_text.data(),
                std::min<size_t>(version_text.size(), MATTER_HARDWARE_VERSION_STR_SIZE - 1));
    const size_t length = std::min<size_t>(declaration.size(), MATTER_CERTIFICATE_DECLARATION_SIZE);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(frame.initialization.cd.data, declaration.data(), length);
    }
    // The clipped length goes out, not declaration.size(), so the frame never announces more bytes
    // than were copied into it.
    frame.initialization.cd.length = static_cast<uint16_t>(length);
    send_frame(frame);
}

void MatterChannel::send_switch_state(uint8_t state) {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeSwitchState;
    frame.switch_state.state = state;
    send_frame(frame);
}

void MatterChannel::send_startup_mode(uint8_t mode) {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeSwitchStartupMode;
    frame.startup.mode = mode;
    send_frame(frame);
}

void MatterChannel::send_reset() {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeReset;
    send_frame(frame);
}

void MatterChannel::send_commission() {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeCommission;
    send_frame(frame);
}

size_t MatterChannel::count(uint8_t type) const {
    return static_cast<size_t>(std::count_if(frames_.begin(), frames_.end(),
                                             [type](const auto& f) { return f.type == type; }));
}

// A block that is shorter or longer than the struct is only counted: it reaches neither frames_
// nor the handler.
void MatterChannel::on_frame(const uint8_t* data, size_t size) {
    if (size != sizeof(MatterIntercomFrame)) {
        ++malformed_;
        return;
    }
    // Copied instead of cast, because a byte pointer need not be aligned for the struct.
    MatterIntercomFrame frame;
    std::memcpy(&frame, data, sizeof(frame));
    // Stored before the handler runs, so a handler that calls frames() or count() already finds
    // this frame. The handler gets the local copy, which stays valid even if the vector grows.
    frames_.push_back(frame);
    if (handler_) {
        handler_(frame);
    }
}

// A field filled to its end without a NUL gives all of its size bytes.
std::string field_text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

namespace {

const char* switch_state_name(uint8_t state) {
    switch (state) {
        case MatterSwitchStateOff:
            return "off";
        case MatterSwitchStateOn:
            return "on";
        default:
            return "unknown";
    }
}

const char* commissioning_status_name(uint8_t status) {
    switch (status) {
        case MatterCommissioningStatusNeverStarted:
            return "never started";
        case MatterCommissioningStatusStarted:
            return "started";
        case MatterCommissioningStatusComplete:
            return "complete";
        case MatterCommissioningStatusFailed:
            return "failed";
        default:
            return "unknown";
    }
}

}  // namespace

// The type decides which part of the frame is read. A type without a case is still shown, by its
// number.
std::string describe(const MatterIntercomFrame& frame) {
    switch (frame.type) {
        case MatterIntercomFrameTypeBackendReady:
            return "backend ready";
        case MatterIntercomFrameTypeSwitchState:
            return std::string("switch ") + switch_state_name(frame.switch_state.state);
        case MatterIntercomFrameTypePairingCodes:
            return std::string("codes ") + (frame.codes.success ? "ok " : "failed ") +
                   field_text(frame.codes.qr_code, sizeof(frame.codes.qr_code)) + " " +
                   field_text(frame.codes.manual_code, sizeof(frame.codes.manual_code));
        case MatterIntercomFrameTypeCommissionStatus:
            return std::string("commissioning ") +
                   commissioning_status_name(frame.commission_status.status);
        case MatterIntercomFrameTypeFabricCountUpdate:
            return "fabrics " + std::to_string(frame.fabric_count.fabric_count);
        default:
            return "frame of type " + std::to_string(frame.type);
    }
}

}  // namespace peer
