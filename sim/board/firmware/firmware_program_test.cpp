// The `firmware` program itself: options, boot, and its exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ProgramRun {
    pid_t pid = -1;
    int out = -1;  // the program's standard output
};

ProgramRun start(const std::vector<std::string>& args) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    ProgramRun run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FIRMWARE_PROGRAM));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(FIRMWARE_PROGRAM, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    run.out = pipe_fds[0];
    return run;
}

// Reads the program's output until `text` appears or the output ends.
std::string read_until(const ProgramRun& run, const std::string& text) {
    std::string output;
    char buffer[256];
    while (output.find(text) == std::string::npos) {
        const ssize_t got = read(run.out, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    return output;
}

int exit_status(const ProgramRun& run) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FirmwareProgram, BootsToStartupCompleteAndEndsCleanlyOnCtrlC) {
    ProgramRun run = start({"--no-peer", "--virtual-time"});
    const std::string output = read_until(run, "Startup complete\r\n");
    EXPECT_THAT(output, ::testing::HasSubstr("[QoroHalInterrupt] \x1b[0mInit OK"));
    EXPECT_THAT(output, ::testing::HasSubstr("Boot mode 0"));
    EXPECT_THAT(output, ::testing::HasSubstr("Startup complete\r\n"));
    kill(run.pid, SIGINT);
    EXPECT_EQ(exit_status(run), 0);
}

TEST(FirmwareProgram, HelpNamesEveryOptionAndAnUnknownOneIsRefused) {
    ProgramRun help = start({"--help"});
    const std::string text = read_until(help, "\x04");  // all of it
    for (const char* option : {"--intercom", "--no-peer", "--flash", "--real-time",
                               "--virtual-time", "--log", "--help"}) {
        EXPECT_THAT(text, ::testing::HasSubstr(option));
    }
    EXPECT_EQ(exit_status(help), 0);
    ProgramRun bad = start({"--frobnicate"});
    read_until(bad, "\x04");
    EXPECT_EQ(exit_status(bad), 2);
}
