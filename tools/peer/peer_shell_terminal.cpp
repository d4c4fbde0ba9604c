/*
 * Runs an interactive session between the local terminal and a remote shell on one poll loop.
 * Typed bytes pass through LocalEscape, then TerminalKeys, then PastePacer, and reach the channel
 * under the peer's lock. Output takes the other way: callbacks append it to the shared Inbox and
 * write a byte to a wake pipe, and the loop then prints it and lets the pacer count the prompts in
 * it. Signals reach the same loop through a second pipe, so the handler does nothing but write.
 * The channel must be open before the terminal goes raw, and the link must stop before the channel
 * and its pipe go.
 */
#include "peer_shell_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "peer_link.h"
#include "peer_shell.h"
#include "peer_socket.h"

namespace peer {

// ---- keys

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlA = 0x01;
constexpr uint8_t kCtrlE = 0x05;
constexpr uint8_t kFirstHigh = 0x80;
// The shell's prompt ends every line it ran.
constexpr std::string_view kShellPrompt = "917>: ";
constexpr size_t kMaxParameters = 16;  // longer sequences are no key the shell knows

bool is_shell_final(uint8_t c) {
    return c == 'A' || c == 'B' || c == 'C' || c == 'D' || c == 'H' || c == 'F';
}

// The numbers of a CSI sequence's parameters ("1;5" gives 1 and 5); -1 when absent.
std::pair<int, int> parameter_numbers(const std::string& parameters) {
    // -1 marks a number that was not given, so ";5" yields -1 and 5. Numbers after a second ';'
    // are ignored.
    int values[2] = {-1, -1};
    size_t index = 0;
    for (char c : parameters) {
        if (c == ';') {
            if (++index >= 2) {
                break;
            }
        } else if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            // The cap is applied at each digit, so a long run of digits cannot overflow the int:
            // 1000 followed by a 9 would be 10009 and becomes 1000 again.
            values[index] = values[index] < 0 ? digit : std::min(values[index] * 10 + digit, 1000);
        } else {
            return {-2, -2};  // private markers ("?", "<"...): nothing for the shell
        }
    }
    return {values[0], values[1]};
}

// ESC "[" X, or ESC "[1;" m X when a modifier digit the shell reads is given.
void emit_key(char final_byte, int modifier, std::string& out) {
    out += static_cast<char>(kEsc);
    out += '[';
    // Only one digit fits the form, so -1 (absent), 1 and anything above 9 give the plain key: 'D'
    // with 5 becomes ESC "[1;5D", 'D' with 12 becomes ESC "[D".
    if (modifier >= 2 && modifier <= 9) {
        out += "1;";
        out += static_cast<char>('0' + modifier);
    }
    out += final_byte;
}

}  // namespace

// The state lives in the object and not in this call, so a sequence cut by the end of one read
// goes on with the next.
std::string TerminalKeys::feed(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        feed_byte(data[i], out);
    }
    return out;
}

std::string TerminalKeys::feed(std::string_view typed) {
    return feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
}

std::string TerminalKeys::timeout() {
    std::string out;
    // Only a bare ESC turns into a key. In Csi or Ss3 the bytes so far are forgotten and the
    // result is empty, so the caller may send it without asking which case it was.
    if (state_ == State::Escape) {
        out = "\x1b\x1b";
    }
    state_ = State::Ground;
    return out;
}

// One step of the state machine. Bytes are added to out only when their meaning is settled; until
// then the state, and for CSI the parameters, hold what was read.
void TerminalKeys::feed_byte(uint8_t c, std::string& out) {
    if (c >= kFirstHigh) {
        state_ = State::Ground;  // ends a sequence too: no key the shell knows has one
        return;
    }
    switch (state_) {
        case State::Ground:
            if (c == kEsc) {
                state_ = State::Escape;
            } else if (c == kCtrlA) {
                emit_key('H', -1, out);
            } else if (c == kCtrlE) {
                emit_key('F', -1, out);
            } else {
                out += static_cast<char>(c);
            }
            return;
        case State::Escape:
            if (c == '[') {
                state_ = State::Csi;
                // Both are reset here because a sequence that was cancelled or timed out leaves
                // its parameters and its flag behind.
                parameters_.clear();
                overlong_ = false;
            } else if (c == 'O') {
                state_ = State::Ss3;
            } else if (c == kEsc) {
                // The state stays Escape, so ESC ESC "[A" gives the Esc key and then the Up arrow
                // rather than a stray "[A".
                out += "\x1b\x1b";  // the first was a lone Esc; this one starts afresh
            } else {
                out += static_cast<char>(kEsc);  // Alt + the byte
                out += static_cast<char>(c);
                state_ = State::Ground;
            }
            return;
        case State::Csi:
            if (c >= 0x30 && c <= 0x3F) {
                // The buffer stops growing at the limit but the sequence is still read to its
                // final byte. Going back to Ground here would let the remaining digits through as
                // typed text.
                if (parameters_.size() < kMaxParameters) {
                    parameters_ += static_cast<char>(c);
                } else {
                    overlong_ = true;
                }
            } else if (c >= 0x20 && c <= 0x2F) {
                // The overlong flag serves as a general "drop this one" mark, tested once the
                // final byte arrives.
                overlong_ = true;  // intermediates: no key the shell knows
            } else if (c >= 0x40 && c <= 0x7E) {
                state_ = State::Ground;
                if (!overlong_) {
                    finish_csi(c, out);
                }
            } else {
                // A control byte cancels the sequence and counts as typed (Ctrl+C still works).
                state_ = State::Ground;
                // The state must be Ground before this call: the byte is then read as a fresh one,
                // so an ESC starts a new sequence and the recursion goes one level deep.
                feed_byte(c, out);
            }
            return;
        case State::Ss3:
            state_ = State::Ground;
            if (is_shell_final(c)) {
                emit_key(static_cast<char>(c), -1, out);
            } else if (c >= 'a' && c <= 'd') {
                emit_key(static_cast<char>(c - 'a' + 'A'), 5, out);  // rxvt: Ctrl+arrow
            } else if (c == 'M') {
                out += '\r';  // keypad Enter
            } else if (c < 0x20 || c == 0x7F) {
                // Control bytes and DEL count as typed, as they do inside a CSI sequence. Any
                // other unknown byte, such as the P of ESC "OP", ends here and is dropped with its
                // prefix.
                feed_byte(c, out);
            }
            return;
    }
}

// Called with the state already back at Ground. It either emits one key or nothing, and nothing
// means that the sequence is dropped.
void TerminalKeys::finish_csi(uint8_t final_byte, std::string& out) {
    const auto [first, modifier] = parameter_numbers(parameters_);
    if (first == -2) {
        return;
    }
    // The first number is not looked at for these keys: "1;5" before D keeps the 5 as modifier,
    // while a single "5" is no modifier and gives the plain arrow.
    if (is_shell_final(final_byte)) {
        emit_key(static_cast<char>(final_byte), modifier, out);
    } else if (final_byte >= 'a' && final_byte <= 'd' && parameters_.empty()) {
        emit_key(static_cast<char>(final_byte - 'a' + 'A'), 2, out);  // rxvt: Shift+arrow
    } else if (final_byte == '~') {
        // The number names the key and the modifier moves over to the letter form: ESC "[1;5~"
        // becomes ESC "[1;5H". Other numbers, such as 3 or 200, match neither test and vanish.
        if (first == 1 || first == 7) {
            emit_key('H', modifier, out);
        } else if (first == 4 || first == 8) {
            emit_key('F', modifier, out);
        }
    }
}

// ---- the local escape and the pace of a paste

std::string LocalEscape::feed(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && !leave_; ++i) {
        const uint8_t c = data[i];
        // Decides about the Ctrl-] held back earlier, perhaps in a previous read. Unless q
        // follows, it is sent first, so the order of the keys is kept.
        if (armed_) {
            armed_ = false;
            if (c == kLeave) {
                leave_ = true;
                break;
            }
            out += static_cast<char>(kKey);
        }
        // This also sees the byte after a held Ctrl-], so of two in a row the first goes out and
        // the second is armed: Ctrl-] Ctrl-] q sends one Ctrl-] and leaves.
        if (c == kKey) {
            armed_ = true;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Cuts the queue at the last CR that still fits the limit. With a limit of 2, "a\rb\rc\rd" gives
// "a\rb\r"; the "d" waits too, because it may not overtake the held "c\r".
std::string PastePacer::take() {
    size_t end = 0;
    while (end < pending_.size()) {
        const size_t cr = pending_.find('\r', end);
        if (cr == std::string::npos) {
            end = pending_.size();  // a line being typed: it costs the shell nothing yet
            break;
        }
        // Tested only once a CR was found, so keys of an unfinished line pass even when the limit
        // is reached, provided that no whole line is held before them.
        if (in_flight_ >= limit_) {
            break;
        }
        ++in_flight_;
        end = cr + 1;
    }
    std::string out = pending_.substr(0, end);
    pending_.erase(0, end);
    return out;
}

void PastePacer::on_output(const std::string& output) {
    // Putting the kept tail in front lets a prompt be found when it arrives as "917" in one
    // message and ">: " in the next.
    const std::string text = tail_ + output;
    size_t at = 0;
    for (size_t found = text.find(kShellPrompt); found != std::string::npos;
         found = text.find(kShellPrompt, at)) {
        // Prompts can outnumber the lines sent; the test keeps the unsigned count from wrapping
        // below zero, which would hold back each later line.
        if (in_flight_ > 0) {
            --in_flight_;
        }
        at = found + kShellPrompt.size();
    }
    // The tail is at most one character shorter than the prompt, and it starts after the last
    // match. So it never holds a whole prompt, and none is counted twice.
    const size_t keep = std::min(text.size() - at, kShellPrompt.size() - 1);
    tail_ = text.substr(text.size() - keep);
}

void PastePacer::on_quiet() {
    // Treats one line as finished without its prompt, which frees one place for take(). Should
    // that prompt still come, it counts against a later line.
    if (in_flight_ > 0) {
        --in_flight_;
    }
}

// ---- the program

namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitEnded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The connection and the channel are waited for one after the other, so a failing start can take
// up to 25 seconds.
constexpr auto kConnectWithin = std::chrono::seconds(10);
constexpr auto kChannelWithin = std::chrono::seconds(15);
// After Ctrl-D from a closed input, or a Disconnect of ours, the firmware's answer.
constexpr auto kGoodbyeWithin = std::chrono::seconds(2);
constexpr int kEscapeQuietMs = 30;  // a lone ESC: no more bytes for this long
constexpr int kCheckMs = 200;       // how often the link's presence is looked at
// Lines of a paste that may wait for their prompt at once; the firmware's
// buffers hold far more, so the shell never waits for the next one.
constexpr size_t kLinesInFlight = 8;
// No output for this long with lines in flight: one more goes anyway.
constexpr auto kPasteQuiet = std::chrono::milliseconds(1000);
// The loop wakes this often while lines are held, so the quiet limit of 1000 ms is noticed at most
// about 50 ms late.
constexpr int kPasteCheckMs = 50;
constexpr size_t kReadSize = 512;

struct Options {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
};

// The stream is a parameter because help that was asked for goes to stdout, while the same text
// after a bad option goes to stderr.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer shell [options]\n"
                 "Opens the firmware's command shell in this terminal, as the other side of\n"
                 "the intercom link of a running `firmware --intercom PATH`.\n\n"
                 "  --socket PATH    the firmware's intercom socket (default %s)\n"
                 "  --version HASH   the 8-character handshake string (default this build's, %s)\n"
                 "  --help           this text\n\n"
                 "Keys go to the shell as typed (arrows, Home, End, Tab, Ctrl+C...); Ctrl-A\n"
                 "and Ctrl-E go as Home and End. Bytes from 0x80 up (UTF-8 text such as\n"
                 "accented letters) are dropped: the shell takes ASCII only. A paste goes\n"
                 "out as fast as the shell runs its lines. Ctrl-D at the prompt or `exit`\n"
                 "leaves; Ctrl-] then q leaves from this side, however stuck the session.\n"
                 "Exit status: 0 when the shell ended or was left, 1 when the firmware could\n"
                 "not be reached or left, 2 for bad options, 128 + the signal's number\n"
                 "after a signal.\n",
                 kDefaultSocket, build_version().c_str());
}

// Returns false at the first option that fails. --help only sets a flag and the loop goes on, so
// options after it are still read.
bool parse(int argc, char** argv, Options* options, bool* help) {
    ProgramArgs args("peer shell", argc, argv);
    while (args.next()) {
        bool ok = true;
        if (args.is("--help") || args.is("-h")) {
            *help = true;
        } else if (!parse_connection_option(args, usage, &options->socket, &options->version,
                                            &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Raw mode for the life of the object, and back however the program leaves.
class RawTerminal {
  public:
    bool enter(int fd) {
        if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) {
            return false;
        }
        // The change is made on a copy, so saved_ keeps the settings that restore() puts back.
        termios raw = saved_;
        // Raw mode also turns off the terminal's own signal keys: Ctrl+C then arrives as byte 0x03
        // and goes to the shell instead of raising SIGINT here.
        cfmakeraw(&raw);
        // A read returns as soon as one byte is there, with no timer of its own; the wait after a
        // lone ESC is timed by the session's loop.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
            return false;
        }
        // Set only after the settings took effect, so restore() does nothing when enter() failed.
        fd_ = fd;
        return true;
    }
    void restore() {
        // May be called more than once: the first call puts the settings back and clears fd_, so
        // the destructor's call after an explicit one has no effect. TCSAFLUSH throws away input
        // not yet read, which keeps it from the host's shell.
        if (fd_ >= 0) {
            (void)tcsetattr(fd_, TCSAFLUSH, &saved_);
            fd_ = -1;
        }
    }
    bool active() const { return fd_ >= 0; }
    ~RawTerminal() { restore(); }

  private:
    int fd_ = -1;
    termios saved_{};
};

// Global because a signal handler gets no pointer to an object. Both ends are made before the
// handlers are installed.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal_number) {
    const uint8_t value = static_cast<uint8_t>(signal_number);
    // The handler can run between a failed call and the test of its errno, so the value is put
    // back after write(), which may change it.
    const int saved = errno;
    (void)!::write(signal_pipe[1], &value, 1);
    errno = saved;
}

bool make_pipe(int fds[2]) {
    if (::pipe(fds) != 0) {
        return false;
    }
    // Neither end may block: a full pipe must not hold up a signal handler or the link's
    // callbacks, and drain_fd() reads until the pipe is empty.
    for (int i = 0; i < 2; ++i) {
        (void)fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        (void)fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
}

void install_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal_number, &action, nullptr);
    }
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE, which write_all() handles,
    // instead of killing the program before the terminal is restored.
    signal(SIGPIPE, SIG_IGN);
}

void write_all(int fd, const char* data, size_t size) {
    // write() may take only part of the data, so the loop goes on from where it stopped. A full
    // non-blocking descriptor is waited for in steps of 100 ms, an interrupted call is repeated,
    // and on any other failure the rest is dropped.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd out = {fd, POLLOUT, 0};
            (void)poll(&out, 1, 100);
        } else if (!(written < 0 && errno == EINTR)) {
            return;  // the terminal has gone
        }
    }
}

void drain_fd(int fd) {
    uint8_t scratch[64];
    // Ends when read() fails with EAGAIN on the empty pipe, so it is meant for non-blocking
    // descriptors only. The bytes carry no data; what they announce is in the Inbox.
    while (::read(fd, scratch, sizeof(scratch)) > 0) {
    }
}

// What the link's thread hands to the terminal's thread, under the peer's lock.
struct Inbox {
    std::string output;
    bool ended = false;  // the firmware's Disconnect
};

// Two threads meet here: the link's callbacks fill inbox_ and write to wake_[1], while run() and
// its helpers do the rest. The pacer, output_at_ and last_was_newline_ are used by run()'s thread
// alone and need no lock.
class ShellSession {
  public:
    explicit ShellSession(const Options& options) : peer_(link_options(options)) {}
    ~ShellSession() { close(); }

    int run(const Options& options);

  private:
    static LinkOptions link_options(const Options& options) {
        LinkOptions link;
        link.version = options.version;
        return link;
    }
    void close() {
        // Comes first because the callbacks use inbox_ and the wake pipe; with the pipe closed
        // earlier, a callback could write to a descriptor number that has since been given to
        // something else.
        peer_.stop();
        channel_.reset();  // the link's thread has ended: nobody else touches the link
        for (int& fd : wake_) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    bool open_channel(const Options& options);
    // Writes what arrived; true once the firmware's Disconnect has come.
    bool show_output();
    // Through the pacer: what the shell is not ready for waits here.
    void send(const std::string& keys) {
        pacer_.add(keys);
        pump_keys();
    }
    // Called after new keys, after output and after a quiet spell, the three events that can let
    // something go.
    void pump_keys() {
        const std::string keys = pacer_.take();
        if (!keys.empty()) {
            peer_.with_link([&](Link&) { return channel_->send_keys(keys); });
        }
    }
    // Lines held for long without any output: let one go.
    void check_quiet() {
        const auto now = std::chrono::steady_clock::now();
        if (pacer_.holding() && now - output_at_ >= kPasteQuiet) {
            pacer_.on_quiet();
            // Restarting the clock spaces the releases: a command that prints nothing gets one
            // held line per second, not the whole rest at once.
            output_at_ = now;
            pump_keys();
        }
    }
    // Sends Disconnect and waits a little for the answer.
    void say_goodbye();
    bool wait_for_end(std::chrono::milliseconds within);

    // Declared before channel_, which is built on this peer's Link, so it is also destroyed after
    // it.
    SocketPeer peer_;
    std::unique_ptr<ShellChannel> channel_;
    Inbox inbox_;
    PastePacer pacer_{kLinesInFlight};
    std::chrono::steady_clock::time_point output_at_ = std::chrono::steady_clock::now();
    int wake_[2] = {-1, -1};
    bool last_was_newline_ = true;
};

bool ShellSession::open_channel(const Options& options) {
    if (!make_pipe(wake_)) {
        std::fprintf(stderr, "peer shell: no pipe: %s\n", std::strerror(errno));
        return false;
    }
    const int wake = wake_[1];
    // The callbacks are set before connect(), so output or a Disconnect that comes early is not
    // missed.
    peer_.with_link([&](Link& link) {
        channel_ = std::make_unique<ShellChannel>(link);
        channel_->set_keep_history(false);
        channel_->on_output([this, wake](const uint8_t* data, size_t size) {
            // The bytes are stored before the wake byte is written, so the loop finds them when it
            // wakes. A failed write on a full pipe does no harm: the pipe is readable already.
            inbox_.output.append(reinterpret_cast<const char*>(data), size);
            const uint8_t byte = 0;
            (void)!::write(wake, &byte, 1);
        });
        channel_->on_disconnect([this, wake] {
            inbox_.ended = true;
            const uint8_t byte = 1;
            (void)!::write(wake, &byte, 1);
        });
        return 0;
    });
    if (!peer_.connect(options.socket, kConnectWithin)) {
        std::fprintf(stderr, "peer shell: cannot connect to %s\n", options.socket.c_str());
        return false;
    }
    // A mismatch ends the wait as well, so a wrong version is reported at once and not after 15
    // seconds. A true result therefore does not yet mean success, and the mismatch is asked for
    // separately below.
    const bool ready = peer_.wait_until(
        [](const Link& link) {
            return link.handshake_mismatch() ||
                   (link.state() == LinkState::Up && link.firmware_ready(IntercomChannelIdCli));
        },
        kChannelWithin);
    const bool mismatch = peer_.with_link([](Link& link) { return link.handshake_mismatch(); });
    if (mismatch) {
        const std::string received =
            peer_.with_link([](Link& link) { return link.handshake_received(); });
        std::fprintf(stderr,
                     "peer shell: the firmware's handshake (%s) is not ours (%s); "
                     "try --version\n",
                     received.c_str(), options.version.c_str());
        return false;
    }
    if (!ready) {
        if (!peer_.connected()) {
            std::fprintf(stderr,
                         "peer shell: the firmware has left (its program was stopped or "
                         "crashed)\n");
        } else {
            std::fprintf(stderr, "peer shell: the firmware did not open its shell channel\n");
        }
        return false;
    }
    return true;
}

bool ShellSession::show_output() {
    // The pipe is emptied before the inbox is taken. The other way round, output arriving in
    // between would lose its wake byte and lie there until the next message.
    drain_fd(wake_[0]);
    std::string output;
    const bool ended = peer_.with_link([&](Link&) {
        // Swapping keeps the lock short; the slow write to the terminal happens after it is
        // released.
        output.swap(inbox_.output);
        return inbox_.ended;
    });
    if (!output.empty()) {
        write_all(STDOUT_FILENO, output.data(), output.size());
        last_was_newline_ = output.back() == '\n';
        pacer_.on_output(output);
        output_at_ = std::chrono::steady_clock::now();
        pump_keys();
    }
    return ended;
}

bool ShellSession::wait_for_end(std::chrono::milliseconds within) {
    // Returns on the Disconnect or when the time is up; output that came meanwhile is shown in
    // both cases.
    const bool ended = peer_.wait_until([this](const Link&) { return inbox_.ended; }, within);
    (void)show_output();
    return ended;
}

void ShellSession::say_goodbye() {
    peer_.with_link([&](Link&) {
        channel_->disconnect();
        return 0;
    });
    (void)wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(kGoodbyeWithin));
}

int ShellSession::run(const Options& options) {
    // Done before raw mode, so that error messages and the hint below appear on a terminal that
    // still turns LF into CR LF.
    if (!open_channel(options)) {
        return kExitFailed;
    }
    std::fprintf(stderr, "peer shell: Ctrl-] then q leaves\n");
    RawTerminal terminal;
    // False when the input is a pipe or file. The session runs all the same, but line ends are
    // then translated below.
    const bool raw = terminal.enter(STDIN_FILENO);
    peer_.with_link([&](Link&) {
        channel_->spawn();
        return 0;
    });

    TerminalKeys keys;
    LocalEscape escape;
    std::chrono::steady_clock::time_point typed_at{};     // the last input, for a lone ESC
    std::chrono::steady_clock::time_point all_sent_at{};  // after the end of input
    bool input_open = true;
    int status = kExitEnded;
    for (;;) {
        int wait_ms = pacer_.holding() ? kPasteCheckMs : kCheckMs;
        check_quiet();
        if (!input_open && !pacer_.holding()) {
            // Everything typed is gone, Ctrl-D last: the shell's end is due.
            const auto now = std::chrono::steady_clock::now();
            // The zero time point stands for "not started". The two seconds begin once the last
            // held byte has gone, and the loop keeps showing output until they are over.
            if (all_sent_at == std::chrono::steady_clock::time_point{}) {
                all_sent_at = now;
            } else if (now - all_sent_at >= kGoodbyeWithin) {
                say_goodbye();
                break;
            }
        }
        if (keys.pending()) {
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - typed_at);
            if (quiet.count() >= kEscapeQuietMs) {
                send(keys.timeout());
            } else {
                // Sleeps just until the ESC is due: with 12 ms gone since the last input, poll()
                // waits 18 ms.
                wait_ms = kEscapeQuietMs - static_cast<int>(quiet.count());
            }
        }
        // poll() skips an entry whose descriptor is -1. Left in place, an input at its end would
        // be ready each time and the loop would spin.
        pollfd fds[3] = {{wake_[0], POLLIN, 0},
                         {signal_pipe[0], POLLIN, 0},
                         {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = poll(fds, 3, wait_ms);
        // A signal may interrupt poll(); revents are still zero then, so the turn does nothing and
        // the next one finds the byte in the signal pipe.
        if (ready < 0 && errno != EINTR) {
            say_goodbye();
            status = kExitFailed;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0 && show_output()) {
            break;  // the shell has ended
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint8_t signal_number = 0;
            if (::read(signal_pipe[0], &signal_number, 1) == 1) {
                say_goodbye();
                // SIGTERM, number 15, gives exit status 143.
                status = 128 + signal_number;
                break;
            }
        }
        // A closed pipe may report POLLHUP without POLLIN, so read() is called for that too and
        // its 0 tells the end of input.
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            uint8_t buffer[kReadSize];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got > 0) {
                const std::string typed = escape.feed(buffer, static_cast<size_t>(got));
                if (escape.leave()) {
                    say_goodbye();
                    break;
                }
                std::memcpy(buffer, typed.data(), typed.size());
                const ssize_t kept = static_cast<ssize_t>(typed.size());
                // The pacer counts lines by their CR as well, so without this neither the shell
                // nor the pacer would see a line end in piped input.
                if (!raw) {
                    // Lines from a pipe or file end in LF; the shell submits on CR.
                    for (ssize_t i = 0; i < kept; ++i) {
                        if (buffer[i] == '\n') {
                            buffer[i] = '\r';
                        }
                    }
                }
                send(keys.feed(buffer, static_cast<size_t>(kept)));
                typed_at = std::chrono::steady_clock::now();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of input: leave as Ctrl-D at the prompt does, once
                // what was typed before it has gone.
                input_open = false;
                // timeout() first settles a pending ESC, so Ctrl-D is not taken for Alt plus a
                // byte. Going through send() puts it behind the lines still held.
                send(keys.timeout() + "\x04");
            }
        }
        if (!peer_.connected()) {
            (void)show_output();
            // The terminal is restored before the message, since in raw mode its line feed would
            // not return the cursor to the first column.
            terminal.restore();
            std::fprintf(stderr,
                         "%speer shell: the firmware has left (its program was stopped or "
                         "crashed)\n",
                         last_was_newline_ ? "" : "\n");
            return kExitFailed;
        }
    }
    terminal.restore();
    // The colour reset is for a terminal only; a file or pipe gets at most a closing line feed,
    // and no escape bytes.
    if (isatty(STDOUT_FILENO)) {
        // Whatever colour the last output left, and the host's prompt on a line of its own.
        const char* reset = last_was_newline_ ? "\x1b[0m" : "\x1b[0m\n";
        write_all(STDOUT_FILENO, reset, std::strlen(reset));
    } else if (!last_was_newline_) {
        write_all(STDOUT_FILENO, "\n", 1);
    }
    return status;
}

}  // namespace

int shell_main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parse(argc, argv, &options, &help)) {
        usage(stderr);
        return kExitUsage;
    }
    if (help) {
        usage(stdout);
        return kExitEnded;
    }
    // The pipe outlives the call, so a second call in the same process uses it again.
    if (signal_pipe[0] < 0 && !make_pipe(signal_pipe)) {
        std::fprintf(stderr, "peer shell: no pipe: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    install_signals();
    try {
        // Built inside the try, so the session and the raw terminal are undone before the message
        // is printed. An exception that nobody catches may end the program without running
        // destructors, which would leave the terminal raw.
        ShellSession session(options);
        return session.run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "peer shell: %s\n", error.what());
        return kExitFailed;
    }
}

}  // namespace peer
