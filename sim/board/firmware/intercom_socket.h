// The intercom line behind a Unix-domain stream socket, so that any
// implementation of the other side can drive the board's USART0.
//
// The records are those of intercom_socket_record.h. The board sends its RTS
// level when the peer connects and at each change; the peer's RTS is the
// firmware's CTS. Both start de-asserted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intercom_socket_record.h"

namespace firmware {

using intercom_socket::RecordKind;

class IntercomSocket {
public:
    explicit IntercomSocket(std::string path);
    ~IntercomSocket();

    // Listens and waits for the other side to connect. False on failure.
    bool accept_peer();
    // Wires the connected peer to the board's USART0 line; from then on a
    // host thread reads the peer's records and posts them into the board.
    void attach_to_board();

private:
    void reader_loop();
    void send_record(RecordKind kind, const uint8_t* payload, uint16_t size);

    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
};

}  // namespace firmware
