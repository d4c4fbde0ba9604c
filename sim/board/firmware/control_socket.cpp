/*
 * Lets clients of a Unix socket work the board's controls by text lines and tells them how the
 * light changes. A host thread polls the listener, a wake pipe and the clients; each line it reads
 * becomes one queued reply, while presses, switch moves and turns are posted to the board instead
 * of being done on that thread. On the board's side a repeating timer compares the light, queues
 * reports and writes to the pipe so that the poll ends and they are sent. One mutex guards the
 * clients and their queues and is free during the poll. listen() must come before start(), and
 * hand_over() ends the serving but leaves the descriptors open.
 */
#include "control_socket.h"

#include "air_commands.h"
#include "matter_commands.h"
#include "central_commands.h"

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

// Both limits are per client but act differently: a report over the limit pushes out an older one,
// while replies are never dropped and instead stop further reading from that client.
constexpr size_t kMaxQueuedReports = 16;
constexpr size_t kMaxQueuedReplies = 64;
constexpr int kClientSendBuffer = 4096;

// Splits at any white space, so a blank line gives an empty list.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        for (char& c : word) {
            // tolower() is undefined for negative values, which a plain char above 127 can be.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        words.push_back(word);
    }
    return words;
}

bool parse_detents(const std::string& text, int32_t* detents) {
    // "-10000" needs only 6 characters, so 8 is ample and long strings of digits never reach
    // strtol.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // end shows where the number stopped: for "-3x" it points at the x, so the word is refused and
    // not taken as -3.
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
    // Not joinable if start() was never called.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            serving_ = false;
        }
        // The poll has no time limit, so without this the thread might not see the flag and join()
        // could wait forever.
        wake();
        thread_.join();
    }
    // The thread has ended by now, so it can no longer use these descriptors and no lock is
    // needed.
    for (const Client& client : clients_) {
        ::close(client.fd);
    }
    for (const int fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool ControlSocket::listen(const Handover* adopted) {
    // Neither end may block: the thread reads until the pipe is empty, and the board must not wait
    // when it is full.
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "firmware: cannot make a pipe: %s\n", std::strerror(errno));
        return false;
    }
    // Adopted clients are added without the lock, which is sound only because the serving thread
    // has not been started yet.
    if (adopted != nullptr && adopted->control_listener >= 0) {
        listener_ = adopted->control_listener;
        for (const int client : adopted->control_clients) {
            add_client(client);
        }
    } else {
        listener_ = unix_listen(path_, 16);
    }
    if (listener_ < 0) {
        return false;
    }
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    return true;
}

void ControlSocket::start() {
    thread_ = std::thread([this] { serve(); });
}

void ControlSocket::attach_to_board() {
    sim::clock().schedule_in(0, [this] { watch_light(); });
}

void ControlSocket::hand_over(Handover* handover) {
    // Getting the lock means that no serving step is under way. The thread sees the flag after its
    // next poll and returns before it reads, so input that arrives from now on stays in the
    // sockets for the next boot.
    std::lock_guard<std::mutex> lock(mutex_);
    serving_ = false;
    handover->control_listener = listener_;
    for (const Client& client : clients_) {
        // The descriptors are copied and also stay in this object, whose destructor would close
        // them and remove the socket file.
        handover->control_clients.push_back(client.fd);
    }
}

void ControlSocket::broadcast(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Not a light report: none may be dropped (a discovery is many lines).
        for (Client& client : clients_) {
            // Counted as a reply, so a client that leaves 64 of these unread has its commands held
            // back too.
            queue(client, line, /*report=*/false);
        }
    }
    wake();
}

void ControlSocket::wake() {
    const char wake = 1;
    // The result does not matter: if the pipe is full, there are already bytes in it that will end
    // the poll.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &wake, 1);
}

// A new client first learns where the light stands.
void ControlSocket::add_client(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Little room in the socket: what a client does not read waits in its
    // own bounded queue, where the newest reports push out the oldest.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof(kClientSendBuffer));
    // The caller holds the mutex, or the thread does not run yet.
    Client client;
    client.fd = fd;
    queue(client, controls::describe(light_), /*report=*/true);
    clients_.push_back(std::move(client));
}

void ControlSocket::queue(Client& client, std::string text, bool report) {
    // With 16 reports waiting and the first one partly sent, the second is removed and the new one
    // goes to the end, which keeps the count at 16.
    if (report && client.reports >= kMaxQueuedReports) {
        // The oldest report not begun on the wire makes room: the newest matter.
        for (auto it = client.out.begin(); it != client.out.end(); ++it) {
            // Removing a line that is partly sent would give the client a broken line and leave
            // `written` pointing into the wrong text.
            const bool begun = it == client.out.begin() && client.written > 0;
            if (it->report && !begun) {
                client.out.erase(it);
                --client.reports;
                break;
            }
        }
    }
    client.out.push_back({std::move(text) + "\n", report});
    ++(report ? client.reports : client.replies);
}

// Board context: compares the light with what was last reported.
void ControlSocket::watch_light() {
    // Read before taking the lock, so the mutex is held only for the comparison and the queueing.
    const controls::Light now = controls::light();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!(now == light_)) {
            light_ = now;
            for (Client& client : clients_) {
                queue(client, controls::describe(now), /*report=*/true);
            }
            changed = true;
        }
    }
    if (changed) {
        wake();
    }
    // Each run schedules the next, so one call from attach_to_board() keeps the watch going.
    sim::clock().schedule_in(kLightWatchPeriod, [this] { watch_light(); });
}

void ControlSocket::serve() {
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!serving_) {
                return;  // the descriptors belong to the next boot now, or to nobody
            }
            // The order is fixed: listener at 0, pipe at 1, and client i at i + 2.
            fds.assign({{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
            for (const Client& client : clients_) {
                // Checked once per pass, so the lines of one chunk can still take the count beyond
                // the limit. Reading resumes when write_to() has brought it below 64.
                const short in = client.replies < kMaxQueuedReplies ? POLLIN : 0;
                // A socket with room is always writable, so asking for POLLOUT with nothing to
                // send would make the loop spin.
                const short out = client.out.empty() ? 0 : POLLOUT;
                fds.push_back({client.fd, static_cast<short>(in | out), 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again because the lock was free during the poll and hand_over() may have run
        // meanwhile.
        if (!serving_) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[64];
            // Empties the pipe, so many wakes end in a single pass over the clients.
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        // Clients polled are the first ones; any added since come after them.
        std::vector<bool> gone(clients_.size(), false);
        for (size_t i = 0; i + 2 < fds.size() && i < clients_.size(); ++i) {
            const short events = fds[i + 2].revents;
            // Hang-ups are reported even for a client whose input is not being asked for; the
            // recv() in read_from() then tells whether it has really gone.
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_from(clients_[i])) {
                gone[i] = true;
            }
        }
        // Tried for every client, not only those with POLLOUT, so replies queued just above go out
        // in the same pass.
        for (size_t i = 0; i < clients_.size(); ++i) {
            if (!gone[i] && !write_to(clients_[i])) {
                gone[i] = true;
            }
        }
        // Backwards, so that erasing one client does not shift the places still to be visited.
        for (size_t i = clients_.size(); i-- > 0;) {
            if (gone[i]) {
                ::close(clients_[i].fd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Last, because new clients have no entry in fds or gone.
        if ((fds[0].revents & POLLIN) != 0) {
            accept_clients();
        }
    }
}

void ControlSocket::accept_clients() {
    // Takes all waiting connections. The listener does not block, so the loop ends with an error
    // once none is left.
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // none left waiting
        }
        add_client(client);
        write_to(clients_.back());
    }
}

bool ControlSocket::read_from(Client& client) {
    char chunk[512];
    // One chunk per pass, so a client that sends without pause cannot keep the others waiting.
    const ssize_t got = ::recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Zero means that the other side has closed its end.
    if (got == 0) {
        return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = chunk[i];
        if (c == '\n') {
            if (!client.line.empty() && client.line.back() == '\r') {
                client.line.pop_back();
            }
            // A line that is too long is answered once, at its line end, and what was kept of it
            // is not run as a command.
            queue(client,
                  client.overlong ? std::string("error line too long") : handle(client.line),
                  /*report=*/false);
            client.line.clear();
            client.overlong = false;
        } else if (client.line.size() < kMaxLine) {
            // A line may arrive in several chunks: what has come so far waits here for the next
            // read.
            client.line.push_back(c);
        } else {
            client.overlong = true;
        }
    }
    return true;
}

bool ControlSocket::write_to(Client& client) {
    while (!client.out.empty()) {
        const std::string& text = client.out.front().text;
        const ssize_t sent = ::send(client.fd, text.data() + client.written,
                                    text.size() - client.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A full socket is no failure: the text stays queued until poll reports room again.
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.written += static_cast<size_t>(sent);
        // Only part of the line went out; `written` marks where the next call goes on.
        if (client.written < text.size()) {
            return true;
        }
        --(client.out.front().report ? client.reports : client.replies);
        client.out.pop_front();
        client.written = 0;
    }
    return true;
}

std::string ControlSocket::handle(const std::string& line) {
    // The other command groups get the line as typed, before any change to lower case. The first
    // one to give a reply ends the search.
    if (std::optional<std::string> reply = air_commands::handle(line)) {
        return *reply;
    }
    if (std::optional<std::string> reply = matter_commands::handle(line)) {
        return *reply;
    }
    if (std::optional<std::string> reply = central_commands::handle(line)) {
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
        // Captured by value, since the board may run this after the function has returned.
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
        return controls::describe(light_);  // the serving step holds the mutex
    }
    if (command == "help" && words.size() == 1) {
        return std::string(kHelp) + ", " + air_commands::kHelp + ", " + matter_commands::kHelp +
               ", " + central_commands::kHelp;
    }
    // A known word with the wrong number of arguments also ends here, such as "press" alone or
    // "light now".
    return "error unknown command (" + std::string(kHelp) + ")";
}

}  // namespace firmware
