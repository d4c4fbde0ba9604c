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
// Several clients at once, each with its own queue: light reports a client
// does not read are dropped oldest first beyond the last 16, and a client
// whose answers pile up (64 unread) is not read from until it catches up, so
// none stops another's commands. Lines longer than 255 characters are
// refused. Across a power cycle of the board the listener and the clients
// stay connected (board_handover.h); each then learns the light anew.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_controls.h"
#include "board_handover.h"

namespace firmware {

class ControlSocket {
  public:
    explicit ControlSocket(std::string path);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on the path (replacing a stale socket file), or goes on with
    // the listener and clients of the boot before a power cycle. False on
    // failure.
    bool listen(const Handover* adopted = nullptr);
    // Starts serving clients on a host thread of its own.
    void start();
    // Starts the light watch on the board clock; call before the board runs.
    void attach_to_board();
    // A report line to every client (the simulated central's); any context.
    void broadcast(const std::string& line);
    // Stops serving for good and puts what must stay open into `handover`.
    void hand_over(Handover* handover);

  private:
    struct Client {
        int fd = -1;
        std::string line;  // the command being read
        bool overlong = false;
        struct Out {
            std::string text;
            bool report;
        };
        std::deque<Out> out;  // lines not yet written
        size_t written = 0;   // of out.front()
        size_t reports = 0;   // light reports among them
        size_t replies = 0;
    };

    void serve();
    void accept_clients();
    void add_client(int fd);
    // False once the client has gone.
    bool read_from(Client& client);
    bool write_to(Client& client);
    static void queue(Client& client, std::string text, bool report);
    // The reply to one line.
    std::string handle(const std::string& line);
    void watch_light();
    void wake();

    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a report was queued, or the serving ends
    std::mutex mutex_;        // everything below, and the serving step
    std::vector<Client> clients_;
    controls::Light light_;  // as last seen by the watch; dark before power-on
    bool serving_ = true;  // false once handed over or being destroyed
    std::thread thread_;
};

}  // namespace firmware
