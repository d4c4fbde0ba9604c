// Real programs run as children, for the tests of the host programs. These
// run in real time, so every wait is bounded by a generous limit on the event
// it waits for; none sleeps for a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sim::testing {

constexpr std::chrono::milliseconds kProgramPatience{30000};

// Text read from a descriptor as it arrives.
class TextReader {
  public:
    explicit TextReader(int fd = -1) : fd_(fd) {}
    void set_fd(int fd) { fd_ = fd; }
    // Reads until `text` stands after `from`, the input ends or `within` passes.
    bool wait_for(const std::string& text, size_t from = 0,
                  std::chrono::milliseconds within = kProgramPatience);
    // One read of what came within `wait_ms`; false when nothing came.
    bool read_some(int wait_ms);
    const std::string& text() const { return text_; }
    int fd() const { return fd_; }  // -1 once the input has ended

  private:
    int fd_;
    std::string text_;
};

// Replaces the calling (child) process with argv[0], or exits with 127.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

// Waits until `pid` ends, reading `output` meanwhile so that the child never
// blocks on a full pipe; its exit code, or -1 when it was killed or did not
// end within `within`. `reaped`, when given, tells whether it ended.
int wait_for_exit(pid_t pid, TextReader& output,
                  std::chrono::milliseconds within = kProgramPatience, bool* reaped = nullptr);

// argv[0] is the program's path; its standard output goes to a pipe read
// here (with `with_stderr`, its standard error too) and, with `with_input`,
// its standard input comes from one.
class ChildProgram {
  public:
    explicit ChildProgram(const std::vector<std::string>& argv, bool with_input = false,
                          bool with_stderr = false);
    ~ChildProgram();  // kills one that still runs
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool wait_for(const std::string& text, size_t from = 0,
                  std::chrono::milliseconds within = kProgramPatience) {
        return output_.wait_for(text, from, within);
    }
    const std::string& output() const { return output_.text(); }
    // Writes to its standard input (fails the test when not all of it goes).
    void type(const std::string& text);
    void signal(int number);
    // Its exit code, -1 when killed or not ended in time.
    int exit_status(std::chrono::milliseconds within = kProgramPatience);
    // Ctrl-C, then its exit code.
    int interrupt();
    void kill_now();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
    TextReader output_;
};

// Connects to the Unix stream socket at `path`, trying again until the
// program listens or `within` passes; the descriptor, or -1.
int connect_unix(const std::string& path, std::chrono::milliseconds within = kProgramPatience);
// Sends all of `data` on a connected socket (never raising SIGPIPE); false
// when the other end is gone.
bool send_all(int fd, const void* data, size_t size);
// Closes a descriptor from connect_unix.
void close_socket(int fd);

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace sim::testing
