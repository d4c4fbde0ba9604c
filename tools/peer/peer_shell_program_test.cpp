// `peer shell` in a terminal of the test's own (a pseudo-terminal), against
// the real `firmware` program over its socket, in real time: every wait is
// bounded by a generous limit on the event it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kPrompt = "\r\n917>: ";

using Program = sim::testing::ChildProgram;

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
            sim::testing::exec_program(argv);
        }
        screen_.set_fd(master_);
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
    bool wait_for(const std::string& text, size_t from = 0) { return screen_.wait_for(text, from); }
    // The exit status, reading the screen meanwhile; -1 if it did not end normally in time.
    int status() {
        return sim::testing::wait_for_exit(pid_, screen_, sim::testing::kProgramPatience, &reaped_);
    }
    void signal(int number) { kill(pid_, number); }
    const std::string& screen() const { return screen_.text(); }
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
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios before_{};
    sim::testing::TextReader screen_;
};

class PeerShellProgram : public ::testing::Test {
  protected:
    PeerShellProgram() : socket_(folder_.path("intercom.sock")) {}
    // The firmware, then `peer shell` on it, up to the first prompt.
    void start() {
        ASSERT_TRUE(folder_.ok());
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

    sim::testing::ScratchFolder folder_{"peer-shell"};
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

// A paste of 800 lines in one write: every command runs, in order, none
// garbled; `peer shell` sends no faster than the shell takes it.
TEST_F(PeerShellProgram, APasteOf800LinesRunsEveryCommandInOrder) {
    start();
    std::string paste;
    for (int i = 0; i < 800; ++i) {
        paste += "echo L" + std::to_string(i) + "\r";
    }
    const size_t from = terminal_->screen().size();
    terminal_->type(paste);
    // A quarter of the paste at a time, each with its own patience.
    for (int i = 199; i < 800; i += 200) {
        ASSERT_TRUE(terminal_->wait_for("\r\nL" + std::to_string(i) + "\r\n", from))
            << terminal_->screen().substr(from);
    }
    const std::string screen = terminal_->screen().substr(from);
    size_t at = 0;
    for (int i = 0; i < 800; ++i) {
        const std::string expected =
            "echo L" + std::to_string(i) + "\r\nL" + std::to_string(i) + "\r\n";
        const size_t found = screen.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "line " << i;
        at = found + expected.size();
    }
    EXPECT_THAT(screen, Not(HasSubstr("could not find command")));
    terminal_->type("exit\r");
    EXPECT_EQ(terminal_->status(), 0) << terminal_->screen();
    EXPECT_THAT(firmware_->output(), Not(HasSubstr("dropped")));
}

// Ctrl-] then q leaves from this side, whatever the shell is doing (here a
// command that runs until Ctrl-C); the escape is told at start and in --help.
TEST_F(PeerShellProgram, TheLocalEscapeLeavesWhateverTheShellDoes) {
    start();
    EXPECT_THAT(terminal_->screen(), HasSubstr("Ctrl-] then q leaves"));
    terminal_->type("log\r");
    ASSERT_TRUE(terminal_->wait_for("log\r\n"));
    terminal_->type("\x1d");
    terminal_->type("q");
    EXPECT_EQ(terminal_->status(), 0) << terminal_->screen();
    EXPECT_TRUE(terminal_->restored());
    EXPECT_TRUE(firmware_->wait_for("ProtocolDisconnect"));

    Terminal help({PEER_PROGRAM, "shell", "--help"});
    EXPECT_EQ(help.status(), 0);
    EXPECT_THAT(help.screen(), HasSubstr("Ctrl-] then q leaves"));
    EXPECT_THAT(help.screen(), HasSubstr("from 0x80 up"));
    EXPECT_THAT(help.screen(), HasSubstr("are dropped"));
}

// Ctrl-A and Ctrl-E move to Home and End; UTF-8 text never reaches the line.
TEST_F(PeerShellProgram, CtrlAAndCtrlEAreHomeAndEndAndUtf8IsDropped) {
    start();
    EXPECT_THAT(run_line("cho b\x01"
                         "e\x05ig \xc3\xa9\xc4\x85top\r",
                         "\r\nbig top\r\n"),
                HasSubstr("big top\r\n"));
    terminal_->type("exit\r");
    EXPECT_EQ(terminal_->status(), 0) << terminal_->screen();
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
