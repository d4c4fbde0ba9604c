// The `peer` program with the real `firmware` program over its socket, in
// real time: the one test here that takes wall time, bounded by generous
// limits on each event it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

constexpr auto kGenerous = std::chrono::seconds(30);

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
            std::vector<char*> args;
            for (const std::string& arg : argv) {
                args.push_back(const_cast<char*>(arg.c_str()));
            }
            args.push_back(nullptr);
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

    // Reads the output until `text` appears, the output ends or `within` passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds within = kGenerous) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd = {out_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof(buffer));
            if (got <= 0) {
                return output_.find(text) != std::string::npos;
            }
            output_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    // Sends SIGINT and returns the exit status (-1 if it did not exit normally).
    int interrupt() {
        kill(pid_, SIGINT);
        return status();
    }
    int status() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

TEST(PeerProgram, HelpNamesEveryOptionAndAnUnknownOneIsRefused) {
    Program help({PEER_PROGRAM, "--help"});
    help.wait_for("\x04");  // all of it
    for (const char* option : {"--socket", "--version", "--dump", "--help"}) {
        EXPECT_THAT(help.output(), HasSubstr(option));
    }
    EXPECT_EQ(help.status(), 0);
    Program bad({PEER_PROGRAM, "--version", "short"});
    EXPECT_EQ(bad.status(), 2);
}

TEST(PeerProgram, CompletesTheLinkWithTheFirmwareProgramOverItsSocket) {
    char folder_template[] = "/tmp/peer-program-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string socket = folder + "/intercom.sock";

    Program firmware({FIRMWARE_PROGRAM, "--intercom", socket});
    Program other_side({PEER_PROGRAM, "--socket", socket, "--dump"});
    EXPECT_TRUE(other_side.wait_for("link up\n")) << other_side.output();
    // The firmware's first heartbeat follows the link at once.
    EXPECT_TRUE(other_side.wait_for("heartbeat\n")) << other_side.output();
    EXPECT_THAT(other_side.output(), HasSubstr("frame Meta, 2 bytes: 0B 02 00 01 00 | E5 2E"));
    // The peer's ChannelReady frames, as the firmware logs them.
    EXPECT_TRUE(firmware.wait_for("OTHER side ready: Input\r\n")) << firmware.output();
    EXPECT_TRUE(firmware.wait_for("OTHER side ready: SlInfo\r\n")) << firmware.output();
    EXPECT_THAT(firmware.output(), ::testing::Not(HasSubstr("[E]")));

    EXPECT_EQ(other_side.interrupt(), 0);
    EXPECT_EQ(firmware.interrupt(), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
