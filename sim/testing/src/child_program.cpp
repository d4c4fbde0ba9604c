/*
 * Runs real programs as child processes and talks to them over pipes and Unix sockets.
 * ChildProgram forks, hands the child its pipe ends and keeps the others; what the child prints
 * gathers in a TextReader, which keeps all of it so that a test can search from an offset. Waits
 * for output or exit count down to a steady-clock deadline. Once wait_for_exit or kill_now has
 * collected the child, reaped_ keeps exit_status and the destructor from waiting for its pid
 * again.
 */
#include "sim/testing/child_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace sim::testing {

bool TextReader::read_some(int wait_ms) {
    if (fd_ < 0) {
        return false;
    }
    pollfd poll_fd = {fd_, POLLIN, 0};
    // A wait of 0 takes only what has already arrived, which is how wait_for_exit drains the pipe.
    if (poll(&poll_fd, 1, wait_ms) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof(buffer));
    if (got <= 0) {
        // The reader only forgets the descriptor; ChildProgram still closes it through out_.
        fd_ = -1;  // ended (a terminal says EIO once its last user has gone)
        return false;
    }
    text_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool TextReader::wait_for(const std::string& text, size_t from, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Searches the gathered text again after each read, so a text split over two reads ("rea",
    // then "dy") is still found.
    while (text_.find(text, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0) {
            return false;
        }
        read_some(static_cast<int>(left.count()));
    }
    return true;
}

void exec_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, both of which the
    // child inherited from the test process.
    _exit(127);
}

int wait_for_exit(pid_t pid, TextReader& output, std::chrono::milliseconds within, bool* reaped) {
    if (reaped != nullptr) {
        *reaped = false;
    }
    // Readable once the child has ended: no polling on a timer.
    const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, 0 means the child still runs; its pid or an error (-1) ends the loop.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || exit_fd < 0) {
            break;
        }
        pollfd fds[2] = {{exit_fd, POLLIN, 0}, {output.fd(), POLLIN, 0}};
        // Once the output has ended only exit_fd is polled, and fds[1].revents keeps its initial
        // 0. A hang-up must be read too: that read drops the descriptor, which would otherwise
        // wake every following poll at once.
        if (poll(fds, output.fd() >= 0 ? 2 : 1, static_cast<int>(left.count())) > 0 &&
            (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            output.read_some(0);
        }
    }
    if (exit_fd >= 0) {
        close(exit_fd);
    }
    if (ended != pid) {
        return -1;
    }
    if (reaped != nullptr) {
        *reaped = true;
    }
    // Collects what the child wrote just before it ended and still stands in the pipe.
    while (output.read_some(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv, bool with_input,
                           bool with_stderr) {
    int out[2];
    int in[2] = {-1, -1};
    if (pipe(out) != 0 || (with_input && pipe(in) != 0)) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (with_stderr) {
            dup2(out[1], STDERR_FILENO);
        }
        close(out[0]);
        close(out[1]);
        if (with_input) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
        }
        exec_program(argv);
    }
    // While the parent held this write end, reading the pipe would never report the end of the
    // output.
    close(out[1]);
    out_ = out[0];
    output_.set_fd(out_);
    if (with_input) {
        close(in[0]);
        in_ = in[1];
    }
}

ChildProgram::~ChildProgram() {
    // A reaped pid may already belong to another process, so only an uncollected child is killed;
    // the wait then leaves no zombie.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, in_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ChildProgram::type(const std::string& text) {
    ASSERT_GE(in_, 0) << "started without an input pipe";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void ChildProgram::signal(int number) {
    kill(pid_, number);
}

int ChildProgram::exit_status(std::chrono::milliseconds within) {
    if (!reaped_) {
        // After a timeout reaped_ stays false, so a later call waits afresh; once it is true, the
        // stored code is returned.
        exit_code_ = wait_for_exit(pid_, output_, within, &reaped_);
    }
    return exit_code_;
}

int ChildProgram::interrupt() {
    signal(SIGINT);
    return exit_status();
}

void ChildProgram::kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
}

int connect_unix(const std::string& path, std::chrono::milliseconds within) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            return fd;
        }
        close(fd);
        // Not listening yet: the program is still starting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool send_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // The socket may take only part: of 10000 bytes with 4096 sent, the next round offers the
        // other 5904.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void close_socket(int fd) { ::close(fd); }

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place. When it fails path_ stays empty, so ok() is false and the
    // destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) {
        std::filesystem::remove_all(path_);
    }
}

}  // namespace sim::testing
