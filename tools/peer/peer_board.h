// The peer as a device on the virtual board's intercom line
// (sim::soc::intercom_line()): its protocol runs in board time, its
// callbacks and timers in board context. Use it from the test's thread while
// the board is paused, and wait for what it sees with run_until().
//
//     peer::BoardPeer other_side;
//     sim::Board::get().power_on(...);
//     other_side.link().start();
//     ASSERT_TRUE(other_side.run_until([&] { return other_side.link().state() ==
//                                                   peer::LinkState::Up; }, 3 * sim::kSecond));
#pragma once

#include <functional>
#include <map>

#include "peer_link.h"
#include "sim/clock.h"

namespace peer {

class BoardPeer {
  public:
    // Takes the line's callbacks; one peer per line at a time.
    explicit BoardPeer(LinkOptions options = {});
    ~BoardPeer();
    BoardPeer(const BoardPeer&) = delete;
    BoardPeer& operator=(const BoardPeer&) = delete;

    Link& link() { return link_; }
    const Link& link() const { return link_; }

    // Runs the board until `done` holds or `within` of board time has passed.
    bool run_until(const std::function<bool()>& done, sim::Time within);

  private:
    class Io final : public LinkIo {
      public:
        void write(const uint8_t* data, size_t size) override;
        void set_rts(bool asserted) override;
        uint64_t now_ns() const override;
        TimerId start_timer(uint64_t delay_ns, std::function<void()> action) override;
        void cancel_timer(TimerId id) override;
    };

    Io io_;
    Link link_;
};

}  // namespace peer
