// The intercom line behind a Unix-domain stream socket, so that any
// implementation of the other side can drive the board's USART0.
//
// The records are those of intercom_socket_record.h. The board sends its RTS
// level when the peer connects and at each change; the peer's RTS is the
// firmware's CTS. Both start de-asserted. The board's records go out through
// a bounded buffer (record_writer.h): while a peer that reads nothing has it
// full, the firmware sees that peer's RTS de-asserted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "record_writer.h"

namespace firmware {

class IntercomSocket {
  public:
    explicit IntercomSocket(std::string path);
    ~IntercomSocket();

    // Listens on the path, or goes on with `adopted`, the listening
    // descriptor of the boot before a power cycle. False on failure.
    bool listen(int adopted = -1);
    int listener() const { return listener_; }
    // Waits for the other side to connect. False on failure, or when
    // `stop_fd` became readable first.
    bool accept_peer(int stop_fd);
    // Wires the connected peer to the board's USART0 line; from then on a
    // host thread reads the peer's records and posts them into the board,
    // and calls `on_peer_left` (on that thread) once the peer has closed.
    void attach_to_board(std::function<void()> on_peer_left);

  private:
    void reader_loop();
    // Board context: the firmware's CTS is the peer's RTS unless the line is held.
    void apply_cts();

    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
    std::unique_ptr<RecordWriter> writer_;
    std::function<void()> on_peer_left_;
    bool peer_rts_ = false;  // board context
    bool held_ = false;      // board context
};

}  // namespace firmware
