// Channels 1 and 2, the Wi-Fi service's: requests and their answers and the
// information reports on channel 1 (wifi_message.h, the firmware's own
// definition), and Ethernet frames on channel 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer_channel.h"
#include "wifi_message.h"

namespace peer {

struct WifiMessage {
    WifiResponse message;
    uint64_t at_ns;
};

class WifiControl : public ChannelProtocol {
  public:
    // `now_ns` stamps each message (none: 0).
    explicit WifiControl(Link& link, std::function<uint64_t()> now_ns = nullptr);

    void init() { send_type(WifiRequestTypeInit); }
    void scan() { send_type(WifiRequestTypeScan); }
    void disconnect() { send_type(WifiRequestTypeDisconnect); }
    // The pass phrase is copied into the request only, which is zeroed once queued.
    void connect(const std::string& ssid, const std::string& passphrase, WifiSecurityMode mode);
    void send_type(uint8_t type);
    // Any message as it is, valid or not: for trying the firmware's checks.
    void send_message(const uint8_t* data, size_t size) { send(data, size); }

    // Answers to requests (every type but 4), and information reports (type 4).
    const std::vector<WifiMessage>& answers() const { return answers_; }
    const std::vector<WifiMessage>& reports() const { return reports_; }
    // Messages of another size than a response's.
    size_t malformed() const { return malformed_; }
    void on_message(std::function<void(const WifiMessage&)> watcher) { watcher_ = std::move(watcher); }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<WifiMessage> answers_;
    std::vector<WifiMessage> reports_;
    size_t malformed_ = 0;
    std::function<void(const WifiMessage&)> watcher_;
    std::function<uint64_t()> now_ns_;
};

// Channel 2: a piece of 1019 bytes is continued by the next, a shorter one
// ends the frame. Frames from here are never over 1019 bytes.
class WifiData : public ChannelProtocol {
  public:
    static constexpr size_t kPieceLength = 1019;

    explicit WifiData(Link& link);

    // False (nothing sent) for a frame over 1019 bytes.
    bool send_frame(const uint8_t* data, size_t size);
    void on_ethernet_frame(std::function<void(const std::vector<uint8_t>&)> sink) {
        sink_ = std::move(sink);
    }
    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    // The channel-2 messages as they arrived, before reassembly.
    const std::vector<size_t>& piece_sizes() const { return piece_sizes_; }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<size_t> piece_sizes_;
    std::function<void(const std::vector<uint8_t>&)> sink_;
};

// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition",
// "unsupported", or the number 0..7.
std::optional<WifiSecurityMode> parse_security_mode(const std::string& text);
const char* security_mode_name(uint8_t mode);
const char* wifi_status_name(uint8_t status);

}  // namespace peer
