// The board's controls behind a Unix-domain stream socket
// (`firmware --control PATH`), in a small line-based text protocol, so that
// a person or a test can work the buttons, the switch and the encoder and
// watch the light while the firmware runs.
//
// One command per line (LF or CR LF), words separated by spaces, any case:
//   press ok|back|start        the button goes down (its pin low)
//   release ok|back|start      and up again
//   switch velmo|status|off|apps|settings
//                              the switch moves to that position
//   turn N                     the encoder turns N detents (-10000..10000,
//                              negative: backwards), all at once
//   light                      the light's state now
//   help                       the commands
// Each command is answered with one line: "ok" (it is applied on the board
// at once), the light for `light`, the command list for `help`, or
// "error TEXT". The board also sends "light R G B" (each channel's duty
// as a fraction of 65536 of the PWM period, 0 while the channel does not
// drive the light) when a client connects, whenever the light changes
// (checked every 2 ms of board time) and in answer to `light`.
//
// One client at a time; the next one is served when it leaves. Lines
// longer than 255 characters are refused.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "board_controls.h"

namespace firmware {

class ControlSocket {
  public:
    explicit ControlSocket(std::string path);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on the path (replacing a stale socket file). False on failure.
    bool listen();
    // Starts serving clients on a host thread of its own.
    void start();
    // Starts the light watch on the board clock; call before the board runs.
    void attach_to_board();

  private:
    void serve();
    void serve_client(int client);
    // The reply to one line.
    std::string handle(const std::string& line);
    void watch_light();

    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // the light watch writes here when lines are queued
    std::mutex mutex_;
    std::deque<std::string> outgoing_;  // light reports for the client
    controls::Light light_;             // as last seen by the watch; dark before power-on
    std::thread thread_;
};

}  // namespace firmware
