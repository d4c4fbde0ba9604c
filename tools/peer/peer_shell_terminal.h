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
// as ESC ESC, which the shell reads as the Esc key at once.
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

// `peer shell [options]`: argv[0] is "shell". Returns the exit status: 0
// when the shell ended, 1 when the firmware could not be reached or left,
// 2 for bad options, 128 + the signal's number after a signal.
int shell_main(int argc, char** argv);

}  // namespace peer
