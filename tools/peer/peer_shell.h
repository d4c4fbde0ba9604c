// The other side's half of the shell channel (channel 4), in the
// firmware's own message format (cli_intercom_message.h): Spawn opens a
// shell, Data carries keystrokes (at most 63 bytes per message) and brings
// the terminal output back, Disconnect ends the shell either way.
//
// Like every channel protocol it runs in its link's context: on the board
// (peer_board.h) from the test's thread while the board is paused, over the
// socket (peer_socket.h) inside SocketPeer::with_link().
//
//     peer::ShellChannel shell(other_side.link());
//     shell.spawn();
//     other_side.run_until([&] { return shell.output_contains("917>: "); }, 2 * sim::kSecond);
//     shell.send_keys("echo hello\r");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_intercom_message.h"
#include "peer_channel.h"

namespace peer {

class ShellChannel : public ChannelProtocol {
  public:
    explicit ShellChannel(Link& link);

    // The single bytes 0x00 and 0x40.
    void spawn();
    void disconnect();
    // Keystrokes as Data messages of at most 63 bytes each, in order.
    // Returns the number of messages.
    size_t send_keys(const uint8_t* data, size_t size);
    size_t send_keys(std::string_view keys);
    // Any bytes as one channel-4 message, well-formed or not (tests).
    void send_message(const std::vector<uint8_t>& message);

    // ---- what the firmware sent
    // Every Data payload, joined (unless kept off).
    const std::string& output() const { return output_; }
    bool output_contains(std::string_view text) const;
    void clear_output() { output_.clear(); }
    // Off: output() and statuses() keep nothing more (a long session); the
    // callbacks still see everything.
    void set_keep_history(bool keep) { keep_history_ = keep; }
    size_t disconnects() const { return disconnects_; }
    // Well-formed messages received, the largest one's size, and every
    // message's first byte in order (0x40 is a Disconnect).
    size_t messages() const { return messages_; }
    size_t largest_message() const { return largest_message_; }
    const std::vector<uint8_t>& statuses() const { return statuses_; }
    // Messages that failed the check (or were a Spawn, which the firmware never sends).
    size_t malformed_messages() const { return malformed_messages_; }

    void on_output(std::function<void(const uint8_t* data, size_t size)> callback) {
        output_callback_ = std::move(callback);
    }
    void on_disconnect(std::function<void()> callback) {
        disconnect_callback_ = std::move(callback);
    }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    void send_typed(CliIntercomMessageType type, const uint8_t* payload, size_t size);

    std::string output_;
    bool keep_history_ = true;
    size_t disconnects_ = 0;
    size_t messages_ = 0;
    size_t largest_message_ = 0;
    std::vector<uint8_t> statuses_;
    size_t malformed_messages_ = 0;
    std::function<void(const uint8_t*, size_t)> output_callback_;
    std::function<void()> disconnect_callback_;
};

}  // namespace peer
