/*
 * Ties a peer's Link to the simulated intercom line: received bytes and RTS changes reach the link
 * through callbacks, and its output and timers go through Io to the line and the board's clock.
 */
#include "peer_board.h"

#include "sim/board.h"
#include "uart.h"

namespace peer {

void BoardPeer::Io::write(const uint8_t* data, size_t size) {
    sim::soc::intercom_line().send(data, size);
}

void BoardPeer::Io::set_rts(bool asserted) {
    sim::soc::intercom_line().set_rts(asserted);
}

uint64_t BoardPeer::Io::now_ns() const {
    return sim::clock().now() / sim::kNanosecond;
}

LinkIo::TimerId BoardPeer::Io::start_timer(uint64_t delay_ns, std::function<void()> action) {
    // LinkIo counts in nanoseconds and the clock in its own unit, so this multiplies where
    // now_ns() divides.
    return sim::clock().schedule_in(delay_ns * sim::kNanosecond, std::move(action));
}

void BoardPeer::Io::cancel_timer(TimerId id) {
    sim::clock().cancel(id);
}

BoardPeer::BoardPeer(LinkOptions options) : link_(io_, std::move(options)) {
    sim::soc::UartLineEnd& line = sim::soc::intercom_line();
    // A peer sees every byte through its callback; the line need not keep them.
    line.set_recording(false);
    line.on_receive([this](uint8_t value) { link_.on_bytes(&value, 1); });
    line.on_rts_change([this](bool asserted) { link_.on_firmware_rts(asserted); });
    // The callback tells of changes, so the level RTS already has is passed on once here.
    link_.on_firmware_rts(line.chip_rts_asserted());
}

BoardPeer::~BoardPeer() {
    sim::soc::UartLineEnd& line = sim::soc::intercom_line();
    // Both callbacks hold `this` and must be gone before link_ is.
    line.on_receive(nullptr);
    line.on_rts_change(nullptr);
}

bool BoardPeer::run_until(const std::function<bool()>& done, sim::Time within) {
    return sim::Board::get().run_until(done, within);
}

}  // namespace peer
