#include "control_socket.h"

#include "air_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "sim/board.h"
#include "unix_listener.h"

namespace firmware {
namespace {

constexpr size_t kMaxLine = 255;
constexpr int32_t kMaxDetents = 10000;
constexpr sim::Time kLightWatchPeriod = 2 * sim::kMillisecond;

constexpr const char* kHelp =
    "commands: press ok|back|start, release ok|back|start, "
    "switch velmo|status|off|apps|settings, turn N, light, help";

bool write_all(int fd, const std::string& text) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        for (char& c : word) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        words.push_back(word);
    }
    return words;
}

bool parse_detents(const std::string& text, int32_t* detents) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < -kMaxDetents ||
        value > kMaxDetents) {
        return false;
    }
    *detents = static_cast<int32_t>(value);
    return true;
}

}  // namespace

ControlSocket::ControlSocket(std::string path) : path_(std::move(path)) {}

ControlSocket::~ControlSocket() {
    // The serving thread is detached at exit with the rest of the program.
    if (thread_.joinable()) {
        thread_.detach();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool ControlSocket::listen() {
    listener_ = unix_listen(path_, 4);
    if (listener_ < 0) {
        return false;
    }
    if (::pipe(wake_) != 0) {
        std::fprintf(stderr, "firmware: cannot make a pipe: %s\n", std::strerror(errno));
        return false;
    }
    ::fcntl(wake_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(wake_[1], F_SETFL, O_NONBLOCK);
    return true;
}

void ControlSocket::start() {
    thread_ = std::thread([this] { serve(); });
}

void ControlSocket::attach_to_board() {
    sim::clock().schedule_in(0, [this] { watch_light(); });
}

// Board context: compares the light with what was last reported.
void ControlSocket::watch_light() {
    const controls::Light now = controls::light();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!(now == light_)) {
            light_ = now;
            outgoing_.push_back(controls::describe(now));
            changed = true;
        }
    }
    if (changed) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &wake, 1);
    }
    sim::clock().schedule_in(kLightWatchPeriod, [this] { watch_light(); });
}

void ControlSocket::serve() {
    for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        serve_client(client);
        ::close(client);
    }
}

void ControlSocket::serve_client(int client) {
    {
        // A new client first learns where the light stands; older reports
        // were for someone else.
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.clear();
        outgoing_.push_back(controls::describe(light_));
    }
    std::string line;
    bool overlong = false;
    for (;;) {
        std::deque<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines.swap(outgoing_);
        }
        for (const std::string& text : lines) {
            if (!write_all(client, text + "\n")) {
                return;
            }
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char chunk[512];
        const ssize_t got = ::read(client, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        std::string replies;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                replies += (overlong ? std::string("error line too long") : handle(line)) + "\n";
                line.clear();
                overlong = false;
            } else if (line.size() < kMaxLine) {
                line.push_back(c);
            } else {
                overlong = true;
            }
        }
        if (!replies.empty() && !write_all(client, replies)) {
            return;
        }
    }
}

std::string ControlSocket::handle(const std::string& line) {
    if (std::optional<std::string> reply = air_commands::handle(line)) {
        return *reply;
    }
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) {
        return "error empty command";
    }
    const std::string& command = words[0];
    if ((command == "press" || command == "release") && words.size() == 2) {
        const std::optional<InputButton> button = controls::parse_button(words[1]);
        if (!button) {
            return "error unknown button " + words[1];
        }
        const bool press = command == "press";
        sim::Board::get().post([button = *button, press] {
            press ? controls::press(button) : controls::release(button);
        });
        return "ok";
    }
    if (command == "switch" && words.size() == 2) {
        const std::optional<InputSwitchPosition> position = controls::parse_switch(words[1]);
        if (!position) {
            return "error unknown switch position " + words[1];
        }
        sim::Board::get().post([position = *position] { controls::set_switch(position); });
        return "ok";
    }
    if (command == "turn" && words.size() == 2) {
        int32_t detents = 0;
        if (!parse_detents(words[1], &detents)) {
            return "error turn takes a number of detents from -10000 to 10000";
        }
        sim::Board::get().post([detents] { controls::turn(detents); });
        return "ok";
    }
    if (command == "light" && words.size() == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        return controls::describe(light_);
    }
    if (command == "help" && words.size() == 1) {
        return std::string(kHelp) + ", " + air_commands::kHelp;
    }
    return "error unknown command (" + std::string(kHelp) + ")";
}

}  // namespace firmware
