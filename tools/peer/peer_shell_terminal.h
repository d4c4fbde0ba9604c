// `peer shell`: the firmware's shell in the person's terminal. The program
// is the whole other side (link, heartbeat, channel 4) over the socket of a
// running `firmware --intercom PATH`; it puts the terminal in raw mode,
// sends the keys in the forms the shell reads, shows the output as it
// comes, and leaves when the shell ends (Ctrl-D or "exit"), restoring the
// terminal also when the firmware leaves or a signal arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace peer {

// Terminal input to the shell's key forms. The shell knows ESC "[" A/B/C/D
// (arrows), H and F (Home, End), ESC "[1;" m X (one modifier digit), ESC
// followed by a byte (Alt), and plain bytes. Terminals also send arrows as
// ESC "O" X (application mode), Home and End as ESC "[1~" / "[4~" (and 7,
// 8), Ctrl+arrows as ESC "O" a..d (rxvt): those are rewritten. Any other
// sequence (function keys, Insert, Delete, Page Up...) is dropped whole, so
// that it never reaches the line as stray characters. A lone ESC is sent
// as ESC ESC, which the shell reads as the Esc key at once. Ctrl-A and
// Ctrl-E go as Home and End. Bytes from 0x80 up (UTF-8 text) are dropped:
// the shell's line takes ASCII only and reads 0x81..0x86 as editing keys.
class TerminalKeys {
  public:
    // The bytes for the shell. An unfinished sequence waits for more input
    // or for timeout().
    std::string feed(const uint8_t* data, size_t size);
    std::string feed(std::string_view typed);
    // The input went quiet: a pending lone ESC becomes the Esc key; a
    // partial sequence is dropped.
    std::string timeout();
    bool pending() const { return state_ != State::Ground; }

  private:
    enum class State { Ground, Escape, Csi, Ss3 };
    void feed_byte(uint8_t c, std::string& out);
    void finish_csi(uint8_t final_byte, std::string& out);

    State state_ = State::Ground;
    std::string parameters_;
    bool overlong_ = false;
};

// The local escape, read before anything goes to the shell: Ctrl-] then q
// leaves the session from this side, however stuck the other is. Ctrl-]
// followed by anything else sends both.
class LocalEscape {
  public:
    static constexpr uint8_t kKey = 0x1D;  // Ctrl-]
    static constexpr uint8_t kLeave = 'q';
    // The bytes to pass on; stops at the escape once it is complete.
    std::string feed(const uint8_t* data, size_t size);
    bool leave() const { return leave_; }

  private:
    bool armed_ = false;
    bool leave_ = false;
};

// Paces what goes to the shell: a line submitted (CR) is in flight until
// its prompt comes back, and at most `limit` lines are in flight; what
// follows waits here. The shell takes keys as fast as it runs lines, so a
// paste never outruns the firmware's buffers. If nothing comes back for
// long (a command reading its input, a prompt of another form), on_quiet()
// lets one more line go.
class PastePacer {
  public:
    explicit PastePacer(size_t limit) : limit_(limit) {}
    void add(const std::string& keys) { pending_ += keys; }
    // What may go now.
    std::string take();
    // The shell's output, in order: its prompts end lines in flight.
    void on_output(const std::string& output);
    void on_quiet();
    bool holding() const { return !pending_.empty(); }
    size_t in_flight() const { return in_flight_; }

  private:
    size_t limit_;
    std::string pending_;
    size_t in_flight_ = 0;
    std::string tail_;  // the end of the output, for a prompt split across messages
};

// `peer shell [options]`: argv[0] is "shell". Returns the exit status: 0
// when the shell ended, 1 when the firmware could not be reached or left,
// 2 for bad options, 128 + the signal's number after a signal.
int shell_main(int argc, char** argv);

}  // namespace peer
