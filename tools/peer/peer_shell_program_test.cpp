// `peer shell` in a terminal of the test's own (a pseudo-terminal), against
// the real `firmware` program over its socket, in real time: every wait is
// bounded by a generous limit on the event it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr auto kGenerous = std::chrono::seconds(30);
const std::string kPrompt = "\r\n917>: ";

std::vector<char*> argv_of(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Reads `fd` into `text` until `done(text)`, end of input or `within`.
template <typename Done>
bool read_until(int fd, std::string& text, Done done, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd poll_fd = {fd, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            return done(text);  // EIO once the terminal's last user has gone
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// A program with its standard output on a pipe (the firmware: its log port).
class Program {
  public:
    explicit Program(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args = argv_of(argv);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    bool wait_for(const std::string& text) {
        return read_until(
            out_, output_,
            [&](const std::string& all) { return all.find(text) != std::string::npos; }, kGenerous);
    }
    void kill_now() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// `peer shell` on a pseudo-terminal: the test types on the master side and
// reads the screen there; the slave stays open here to look at its modes.
class Terminal {
  public:
    explicit Terminal(const std::vector<std::string>& argv) {
        termios cooked{};
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 ||
            tcgetattr(slave_, &cooked) != 0) {
            ADD_FAILURE() << "openpty";
            return;
        }
        before_ = cooked;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            dup2(slave_, STDERR_FILENO);
            close(master_);
            close(slave_);
            std::vector<char*> args = argv_of(argv);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    bool wait_for(const std::string& text, size_t from = 0) {
        return read_until(
            master_, screen_,
            [&](const std::string& all) { return all.find(text, from) != std::string::npos; },
            kGenerous);
    }
    // The exit status, reading the screen meanwhile; -1 if it did not end normally in time.
    int status() {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                while (read_some(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(20);  // returns as soon as output comes
        }
        return -1;
    }
    void signal(int number) { kill(pid_, number); }
    const std::string& screen() const { return screen_; }
    termios modes() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    // The modes a shell program compares: input, output and local flags.
    bool restored() const {
        const termios now = modes();
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_lflag == before_.c_lflag;
    }
    bool raw() const {
        const termios now = modes();
        return (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (now.c_iflag & ICRNL) == 0;
    }

  private:
    // One read of what the screen got within `wait_ms`; false when nothing came.
    bool read_some(int wait_ms) {
        pollfd poll_fd = {master_, POLLIN, 0};
        if (poll(&poll_fd, 1, wait_ms) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        screen_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios before_{};
    std::string screen_;
};

class PeerShellProgram : public ::testing::Test {
  protected:
    PeerShellProgram() {
        char folder_template[] = "/tmp/peer-shell-XXXXXX";
        folder_ = mkdtemp(folder_template) != nullptr ? folder_template : "";
        socket_ = folder_ + "/intercom.sock";
    }
    ~PeerShellProgram() override {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    // The firmware, then `peer shell` on it, up to the first prompt.
    void start() {
        ASSERT_FALSE(folder_.empty());
        firmware_ = std::make_unique<Program>(
            std::vector<std::string>{FIRMWARE_PROGRAM, "--intercom", socket_});
        terminal_ = std::make_unique<Terminal>(
            std::vector<std::string>{PEER_PROGRAM, "shell", "--socket", socket_});
        ASSERT_TRUE(terminal_->wait_for(kPrompt)) << terminal_->screen();
        EXPECT_TRUE(terminal_->raw());
    }
    // Types a line and returns the screen from the line's echo to the next prompt.
    std::string run_line(const std::string& keys, const std::string& echo) {
        const size_t from = terminal_->screen().size();
        terminal_->type(keys);
        EXPECT_TRUE(terminal_->wait_for(echo, from)) << terminal_->screen().substr(from);
        const size_t at = terminal_->screen().find(echo, from);
        EXPECT_TRUE(terminal_->wait_for(kPrompt, at)) << terminal_->screen().substr(from);
        return terminal_->screen().substr(at);
    }

    std::string folder_;
    std::string socket_;
    std::unique_ptr<Program> firmware_;
    std::unique_ptr<Terminal> terminal_;
};

TEST_F(PeerShellProgram, EchoHelloThenCtrlDLeavesAndRestoresTheTerminal) {
    start();
    EXPECT_THAT(terminal_->screen(), HasSubstr("Command Line Interface!"));
    EXPECT_THAT(run_line("echo hello\r", "echo hello\r\n"), HasSubstr("echo hello\r\nhello\r\n"));
    terminal_->type("\x04");
    EXPECT_EQ(terminal_->status(), 0) << terminal_->screen();
    EXPECT_THAT(terminal_->screen(), HasSubstr("^D"));
    EXPECT_TRUE(terminal_->restored());
    EXPECT_TRUE(firmware_->wait_for("ProtocolSpawn"));
    EXPECT_THAT(firmware_->output(), Not(HasSubstr("[E]")));
}

// Keys as a terminal in application mode sends them: the shell edits the line.
TEST_F(PeerShellProgram, EditingKeysReachTheShellAsItReadsThem) {
    start();
    // "ello", four Lefts, "h": hello; then "x" and Backspace; End.
    EXPECT_THAT(run_line("echo ello\x1bOD\x1bOD\x1bOD\x1bODhx\x7f\x1b[4~\r", "\r\nhello\r\n"),
                HasSubstr("hello"));
    // Tab completes the command's name; Home and End as a vt220 sends them.
    EXPECT_THAT(run_line("ech\t big\x1b[1~\x1b[4~ top\r", "big top\r\n"), HasSubstr("big top"));
    terminal_->type("exit\r");
    EXPECT_EQ(terminal_->status(), 0) << terminal_->screen();
    EXPECT_TRUE(terminal_->restored());
}

TEST_F(PeerShellProgram, ASignalEndsTheSessionAndRestoresTheTerminal) {
    start();
    terminal_->signal(SIGTERM);
    EXPECT_EQ(terminal_->status(), 128 + SIGTERM) << terminal_->screen();
    EXPECT_TRUE(terminal_->restored());
    // The firmware was told: its shell went.
    EXPECT_TRUE(firmware_->wait_for("ProtocolDisconnect"));
}

TEST_F(PeerShellProgram, TheFirmwareLeavingEndsTheSessionAndRestoresTheTerminal) {
    start();
    firmware_->kill_now();
    EXPECT_EQ(terminal_->status(), 1) << terminal_->screen();
    EXPECT_THAT(terminal_->screen(), HasSubstr("peer shell: the firmware has left"));
    EXPECT_TRUE(terminal_->restored());
}

}  // namespace
