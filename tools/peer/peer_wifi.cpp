/*
 * Turns Wi-Fi commands into fixed-size request structs on one channel, and rebuilds Ethernet
 * frames from the pieces of another. Incoming control messages are checked for size, stamped,
 * filed as answers or reports and then shown to the watcher. Incoming data pieces collect in a
 * pending buffer until a short one completes the frame.
 */
#include "peer_wifi.h"

#include <cstring>

namespace peer {
namespace {

// The position is the mode's number, so the order must follow the enum: "wpa2" and "2" both parse
// to mode 2.
constexpr const char* kSecurityNames[WifiSecurityModeMax] = {
    "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported",
};

constexpr const char* kStatusNames[WifiStatusMax] = {
    "ok", "error", "timeout", "already connected", "already disconnected",
    "scan not possible", "access point not found", "authentication failed",
    "configuration failed",
};

}  // namespace

WifiControl::WifiControl(Link& link, std::function<uint64_t()> now_ns)
    : ChannelProtocol(link, IntercomChannelIdWifiControl), now_ns_(std::move(now_ns)) {}

void WifiControl::send_type(uint8_t type) {
    WifiRequest request{};
    request.type = static_cast<WifiRequestType>(type);
    send(reinterpret_cast<const uint8_t*>(&request), sizeof(request));
}

void WifiControl::connect(const std::string& ssid, const std::string& passphrase,
                          WifiSecurityMode mode) {
    WifiRequest request{};
    request.type = WifiRequestTypeConnect;
    // strncpy adds no terminator when it cuts a long text; the zeroed request supplies the
    // padding, and the last pass phrase byte stays zero.
    std::strncpy(request.connect.ssid, ssid.c_str(), WIFI_SSID_MAX_LENGTH);
    std::strncpy(request.connect.passphrase, passphrase.c_str(), WIFI_PASSPHRASE_SIZE - 1);
    request.connect.security_mode = mode;
    send(reinterpret_cast<const uint8_t*>(&request), sizeof(request));
    std::memset(&request, 0, sizeof(request));
}

void WifiControl::on_frame(const uint8_t* data, size_t size) {
    if (size != sizeof(WifiResponse)) {
        ++malformed_;
        return;
    }
    WifiMessage message{};
    std::memcpy(&message.message, data, sizeof(message.message));
    message.at_ns = now_ns_ ? now_ns_() : 0;
    (message.message.type == WifiRequestTypeBackendInfo ? reports_ : answers_).push_back(message);
    if (watcher_) {
        watcher_(message);
    }
}

WifiData::WifiData(Link& link) : ChannelProtocol(link, IntercomChannelIdWifiData) {}

bool WifiData::send_frame(const uint8_t* data, size_t size) {
    if (size == 0 || size > kPieceLength) {
        return false;
    }
    send(data, size);
    return true;
}

// A frame of 2500 bytes arrives as pieces of 1019, 1019 and 462, and the last one completes it. An
// empty piece completes a frame too.
void WifiData::on_frame(const uint8_t* data, size_t size) {
    piece_sizes_.push_back(size);
    pending_.insert(pending_.end(), data, data + size);
    if (size == kPieceLength) {
        return;
    }
    frames_.push_back(std::move(pending_));
    // A moved-from vector has unspecified contents, so it is emptied before the next frame.
    pending_.clear();
    if (sink_) {
        sink_(frames_.back());
    }
}

std::optional<WifiSecurityMode> parse_security_mode(const std::string& text) {
    for (size_t i = 0; i < WifiSecurityModeMax; ++i) {
        if (text == kSecurityNames[i] || text == std::to_string(i)) {
            return static_cast<WifiSecurityMode>(i);
        }
    }
    return std::nullopt;
}

const char* security_mode_name(uint8_t mode) {
    return mode < WifiSecurityModeMax ? kSecurityNames[mode] : "invalid";
}

const char* wifi_status_name(uint8_t status) {
    return status < WifiStatusMax ? kStatusNames[status] : "invalid";
}

}  // namespace peer
