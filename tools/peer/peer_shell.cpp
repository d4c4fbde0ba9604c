/*
 * Sends shell messages over the link's CLI channel and sorts the ones that come back. Outgoing
 * requests and keystrokes go through send_typed, which frames them; send_message bypasses that
 * framing. Incoming frames reach on_frame, which checks them, updates the counters and then passes
 * output or a disconnect to its callback.
 */
#include "peer_shell.h"

#include <algorithm>

namespace peer {

ShellChannel::ShellChannel(Link& link) : ChannelProtocol(link, IntercomChannelIdCli) {}

void ShellChannel::send_typed(CliIntercomMessageType type, const uint8_t* payload, size_t size) {
    CliIntercomMessage message;
    const size_t length = cli_intercom_message_build(&message, type, payload, size);
    send(reinterpret_cast<const uint8_t*>(&message), length);
}

void ShellChannel::spawn() {
    send_typed(CliIntercomMessageTypeSpawn, nullptr, 0);
}

void ShellChannel::disconnect() {
    send_typed(CliIntercomMessageTypeDisconnect, nullptr, 0);
}

size_t ShellChannel::send_keys(const uint8_t* data, size_t size) {
    size_t messages = 0;
    // With the limit of 63, 130 bytes go out as 63, 63 and 4, so 3 is returned. An empty input
    // sends nothing and returns 0.
    for (size_t offset = 0; offset < size; offset += CLI_INTERCOM_MESSAGE_PAYLOAD_MAX) {
        const size_t chunk = std::min<size_t>(size - offset, CLI_INTERCOM_MESSAGE_PAYLOAD_MAX);
        send_typed(CliIntercomMessageTypeData, data + offset, chunk);
        ++messages;
    }
    return messages;
}

size_t ShellChannel::send_keys(std::string_view keys) {
    return send_keys(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
}

void ShellChannel::send_message(const std::vector<uint8_t>& message) {
    send(message.data(), message.size());
}

bool ShellChannel::output_contains(std::string_view text) const {
    // The payloads are joined, so text split across two messages is still found.
    return output_.find(text) != std::string::npos;
}

void ShellChannel::on_frame(const uint8_t* data, size_t size) {
    CliIntercomMessageType type = CliIntercomMessageTypeMAX;
    uint8_t length = 0;
    if (!cli_intercom_message_check(data, size, &type, &length) ||
        type == CliIntercomMessageTypeSpawn) {
        ++malformed_messages_;
        return;
    }
    ++messages_;
    // This is the whole message, first byte included, not just the payload.
    largest_message_ = std::max(largest_message_, size);
    if (keep_history_) {
        statuses_.push_back(data[0]);
    }
    if (type == CliIntercomMessageTypeDisconnect) {
        ++disconnects_;
        if (disconnect_callback_) {
            disconnect_callback_();
        }
        return;
    }
    if (keep_history_) {
        // Appended before the callback runs, so a callback that reads output() already finds this
        // payload in it.
        output_.append(reinterpret_cast<const char*>(data + 1), length);
    }
    if (output_callback_) {
        output_callback_(data + 1, length);
    }
}

}  // namespace peer
