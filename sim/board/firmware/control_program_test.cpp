// The control socket of the `firmware` program, with the `peer` program as
// the other side, in real time: every wait is bounded by a generous limit on
// the event it waits for, never a fixed sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace {

constexpr auto kGenerous = std::chrono::seconds(30);

// Reads a descriptor into a growing text until a wanted piece shows up.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}
    // Waits until `text` appears after `from` (a position in text()).
    bool wait_for(const std::string& text, size_t from = 0,
                  std::chrono::milliseconds within = kGenerous) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (text_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0) {
                return false;
            }
            pollfd fd = {fd_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof(buffer));
            if (got <= 0) {
                return text_.find(text, from) != std::string::npos;
            }
            text_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    const std::string& text() const { return text_; }

  private:
    int fd_;
    std::string text_;
};

// A program with its standard input and output on pipes.
class Program {
  public:
    explicit Program(const std::vector<std::string>& argv) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char*> args;
            for (const std::string& arg : argv) {
                args.push_back(const_cast<char*>(arg.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        reader_ = std::make_unique<Reader>(out_);
    }
    ~Program() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(in_);
    }
    Reader& output() { return *reader_; }
    void type(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Sends SIGINT and returns the exit status (-1 if it did not exit normally).
    int interrupt() {
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool reaped_ = false;
    std::unique_ptr<Reader> reader_;
};

// A client of the control socket.
class Control {
  public:
    // Connects, trying again until the program listens or `within` passes.
    bool connect(const std::string& path, std::chrono::milliseconds within = kGenerous) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                reader_ = std::make_unique<Reader>(fd_);
                return true;
            }
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~Control() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Sends a command line; its reply is the next line that is not a light report.
    std::string command(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        for (;;) {
            const size_t end = reader_->text().find('\n', consumed_);
            if (end == std::string::npos) {
                if (!reader_->wait_for("\n", consumed_)) {
                    return "(no reply)";
                }
                continue;
            }
            const std::string reply = reader_->text().substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            if (reply.rfind("light ", 0) != 0 || line == "light") {
                return reply;
            }
        }
    }
    Reader& lines() { return *reader_; }

  private:
    int fd_ = -1;
    std::unique_ptr<Reader> reader_;
    size_t consumed_ = 0;
};

class ControlProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder_template[] = "/tmp/firmware-control-XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        folder_ = folder_template;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    // The firmware with the intercom and control sockets, its log in a file.
    std::unique_ptr<Program> start_firmware(bool peer = true) {
        std::vector<std::string> argv = {FIRMWARE_PROGRAM, "--control", path("control.sock"),
                                         "--log", path("firmware.log")};
        if (peer) {
            argv.insert(argv.end(), {"--intercom", path("intercom.sock")});
        } else {
            argv.push_back("--no-peer");
        }
        return std::make_unique<Program>(argv);
    }
    std::unique_ptr<Program> start_peer(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {PEER_PROGRAM, "--socket", path("intercom.sock")};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Program>(argv);
    }

  private:
    std::string folder_;
};

TEST_F(ControlProgram, AButtonPressedThroughTheControlsArrivesAtThePeer) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    std::unique_ptr<Program> other_side = start_peer();
    ASSERT_TRUE(other_side->output().wait_for("firmware ready: Input (0)\n"))
        << other_side->output().text();

    EXPECT_EQ(control.command("press ok"), "ok");
    EXPECT_TRUE(other_side->output().wait_for("input button Ok press\n"))
        << other_side->output().text();
    EXPECT_EQ(control.command("release OK"), "ok");
    EXPECT_TRUE(other_side->output().wait_for("input button Ok release\n"));
    EXPECT_EQ(control.command("switch apps"), "ok");
    EXPECT_TRUE(other_side->output().wait_for("input switch Apps\n"));
    EXPECT_EQ(control.command("turn -1"), "ok");
    EXPECT_TRUE(other_side->output().wait_for("input encoder -1\n")) << other_side->output().text();

    EXPECT_EQ(other_side->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, ALightCommandFromThePeerChangesTheLightTheBoardShows) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    // Dark to begin with.
    ASSERT_TRUE(control.lines().wait_for("light 0 0 0\n"));
    std::unique_ptr<Program> other_side = start_peer({"--light", "static,00FF00"});
    EXPECT_TRUE(control.lines().wait_for("light 0 65535 0\n")) << control.lines().text();

    // Commands typed while the peer runs: 255 at half brightness is 18183.
    other_side->type("brightness 50");
    EXPECT_TRUE(control.lines().wait_for("light 0 18183 0\n")) << control.lines().text();
    other_side->type("light static FF0000");
    EXPECT_TRUE(control.lines().wait_for("light 18183 0 0\n")) << control.lines().text();
    other_side->type("light off");
    const size_t before_off = control.lines().text().size();
    EXPECT_TRUE(control.lines().wait_for("light 0 0 0\n", before_off)) << control.lines().text();
    EXPECT_EQ(control.command("light"), "light 0 0 0");

    EXPECT_EQ(other_side->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, BadCommandsAreRefusedAndTheConnectionGoesOn) {
    std::unique_ptr<Program> firmware = start_firmware(/*peer=*/false);
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    const struct {
        std::string line;
        std::string reply;
    } cases[] = {
        {"", "error empty command"},
        {"jump", "error unknown command"},
        {"press", "error unknown command"},
        {"press elbow", "error unknown button elbow"},
        {"switch sideways", "error unknown switch position sideways"},
        {"turn", "error unknown command"},
        {"turn 10001", "error turn takes a number of detents"},
        {"turn -3x", "error turn takes a number of detents"},
        {"turn 99999999999999999999", "error turn takes a number of detents"},
        {std::string(300, 'x'), "error line too long"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(control.command(c.line), HasSubstr(c.reply)) << c.line;
    }
    EXPECT_THAT(control.command("help"), HasSubstr("press ok|back|start"));
    EXPECT_EQ(control.command("turn 2"), "ok");
    EXPECT_EQ(control.command("switch Off"), "ok");
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, HelpDescribesTheControlSocket) {
    Program help({FIRMWARE_PROGRAM, "--help"});
    help.output().wait_for("\x04");  // all of it
    EXPECT_THAT(help.output().text(), HasSubstr("--control PATH"));
    EXPECT_THAT(help.output().text(), HasSubstr("light R G B"));
}

}  // namespace
