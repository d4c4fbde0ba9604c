/*
 * Carries a Link over a Unix stream socket in real time. connect() opens the socket and a wake
 * pipe, starts the link and then the thread, whose run() loop polls both descriptors, feeds
 * decoded records to the link, fires due timers and wakes waiters. What the link sends goes back
 * through Io to send_record(). One mutex guards the link, the timers and the flags; it is
 * recursive because link code running under it calls back into Io, which locks it again.
 */
#include "peer_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "intercom_socket_record.h"

namespace peer {
namespace {

// The steady clock never steps back, so deadlines built from it survive changes of the wall clock.
uint64_t host_now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Loops because a stream socket may accept just part of the data. MSG_NOSIGNAL turns a write to a
// closed peer into an error return; without it SIGPIPE would end the process by default.
void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;  // the firmware has gone; the reader notices
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

}  // namespace

void SocketPeer::Io::write(const uint8_t* data, size_t size) {
    owner_.send_record(static_cast<uint8_t>(intercom_socket::RecordKind::Bytes), data, size);
}

void SocketPeer::Io::set_rts(bool asserted) {
    const uint8_t level = asserted ? 1 : 0;
    owner_.send_record(static_cast<uint8_t>(intercom_socket::RecordKind::LineLevel), &level, 1);
}

uint64_t SocketPeer::Io::now_ns() const {
    return host_now_ns();
}

// The deadline is absolute, and timers with equal deadlines run in the order they were started,
// since a multimap keeps insertion order among equal keys. Callable from any thread that may use
// the link.
LinkIo::TimerId SocketPeer::Io::start_timer(uint64_t delay_ns, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
    const TimerId id = owner_.next_timer_id_++;
    owner_.timers_.emplace(host_now_ns() + delay_ns, Timer{id, std::move(action)});
    if (owner_.wake_[1] >= 0) {
        const uint8_t byte = 0;
        (void)!::write(owner_.wake_[1], &byte, 1);  // the thread may sleep past the new deadline
    }
    return id;
}

// Searches linearly because the map is ordered by deadline, not id. An id that is unknown or whose
// action has already begun is ignored: run_due_timers() erases a timer before running it.
void SocketPeer::Io::cancel_timer(TimerId id) {
    std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
    for (auto it = owner_.timers_.begin(); it != owner_.timers_.end(); ++it) {
        if (it->second.id == id) {
            owner_.timers_.erase(it);
            return;
        }
    }
}

// io_ just stores the reference here; the members it uses are not constructed yet.
SocketPeer::SocketPeer(LinkOptions options) : io_(*this), link_(io_, std::move(options)) {}

SocketPeer::~SocketPeer() {
    // The thread must have ended before the descriptors it polls are closed below.
    stop();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        timers_.clear();
    }
    for (int fd : {fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Makes at least one attempt, even when `within` is zero. The order at the end matters: the wake
// pipe exists before the link can start timers, and connected_ is set before the thread that may
// clear it.
bool SocketPeer::connect(const std::string& path, std::chrono::milliseconds within) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its NUL, and an object connects once: fd_ stays set after stop().
    if (path.size() >= sizeof(address.sun_path) || fd_ >= 0) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Each attempt gets a fresh socket, as POSIX leaves the state of one whose connect()
        // failed unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The firmware may not listen yet: this is a program's retry, not a test's wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        connected_ = true;
        // Runs on the caller's thread. Timers started here wait in the map until run() computes
        // its first timeout.
        link_.start();
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

bool SocketPeer::connected() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connected_;
}

// `done` runs on the calling thread with the mutex held, so it may read the link freely but should
// be quick. Don't call this from inside with_link(): the wait releases one level of the recursive
// mutex, and the link's thread would stay locked out.
bool SocketPeer::wait_until(const std::function<bool(const Link&)>& done,
                            std::chrono::milliseconds within) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    changed_.wait_for(lock, within, [&] { return done(link_) || !connected_; });
    // Evaluated once more, so a condition met by the last bytes before a disconnect still counts
    // as held.
    return done(link_);
}

// May be called repeatedly, or without a connection: the pipe and the thread are each checked
// first. It must not be called on the link's thread, which cannot join itself.
void SocketPeer::stop() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        stopping_ = true;
        if (wake_[1] >= 0) {
            const uint8_t byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Splits the payload into records of at most kMaxRecordPayload bytes, a limit that must fit the
// 16-bit size passed on. The lock spans the whole loop, so records from two threads cannot
// interleave. An empty payload still sends one empty record, because the loop tests its condition
// last.
void SocketPeer::send_record(uint8_t kind, const uint8_t* payload, size_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    do {
        const size_t chunk = std::min(size, intercom_socket::kMaxRecordPayload);
        const std::vector<uint8_t> record = intercom_socket::encode_record(
            static_cast<intercom_socket::RecordKind>(kind), payload, static_cast<uint16_t>(chunk));
        write_all(fd_, record.data(), record.size());
        payload += chunk;
        size -= chunk;
    } while (size > 0);
}

int SocketPeer::next_timeout_ms() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (timers_.empty()) {
        // A negative timeout makes poll() wait indefinitely; a new timer or stop() then ends the
        // wait through the pipe.
        return -1;
    }
    const uint64_t now = host_now_ns();
    const uint64_t due = timers_.begin()->first;
    if (due <= now) {
        return 0;
    }
    // Rounds up, so that poll() does not return just short of the deadline and spin: 1,500,000 ns
    // left gives 2 ms, not 1. The cap of 60000 keeps the value within int; a later deadline merely
    // costs an extra pass.
    return static_cast<int>(std::min<uint64_t>((due - now + 999999) / 1000000, 60000));
}

void SocketPeer::run_due_timers() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    while (!timers_.empty() && timers_.begin()->first <= host_now_ns()) {
        // Moved out and erased before the call, since the action may start or cancel timers and so
        // change the map.
        std::function<void()> action = std::move(timers_.begin()->second.action);
        timers_.erase(timers_.begin());
        action();
    }
}

void SocketPeer::run() {
    // Lives outside the loop because one read may end in the middle of a record.
    intercom_socket::RecordDecoder decoder;
    uint8_t chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, next_timeout_ms());
        // After EINTR the revents are still the zeros set above, so the pass goes straight on to
        // the timers.
        if (ready < 0 && errno != EINTR) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            connected_ = false;
            changed_.notify_all();
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint8_t drain[64];
            (void)!::read(wake_[0], drain, sizeof(drain));
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // A byte from start_timer() leaves stopping_ false; the pass then goes on, and the
            // next one computes a new timeout.
            if (stopping_) {
                return;
            }
        }
        // Hang-up and error count as readable, so that read() reports the end and the loop stops
        // instead of polling the same condition again.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::read(fd_, chunk, sizeof(chunk));
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                connected_ = false;
                changed_.notify_all();
                return;
            }
            if (got > 0) {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                decoder.feed(
                    chunk, static_cast<size_t>(got),
                    [this](uint8_t kind, const uint8_t* payload, size_t size) {
                        // Records of other kinds, and line levels that are not exactly one byte,
                        // are dropped.
                        if (kind == static_cast<uint8_t>(intercom_socket::RecordKind::Bytes)) {
                            link_.on_bytes(payload, size);
                        } else if (kind == static_cast<uint8_t>(
                                               intercom_socket::RecordKind::LineLevel) &&
                                   size == 1) {
                            link_.on_firmware_rts(payload[0] != 0);
                        }
                    });
            }
        }
        run_due_timers();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Notifies on each completed pass, even without input, since a timer may have changed what
        // a waiter tests.
        changed_.notify_all();
    }
}

bool handshake_version_value(ProgramArgs& args, std::string* version) {
    if (!args.value(version)) {
        return false;
    }
    // The number in the message is fixed text and has to follow kHandshakeLength.
    return version->size() == Link::kHandshakeLength || args.refuse("needs 8 characters");
}

// *ok is left untouched when the result is false, so callers must look at the result first.
bool parse_connection_option(ProgramArgs& args, void (*usage)(FILE*), std::string* socket,
                             std::string* version, bool* ok) {
    if (args.is("--help") || args.is("-h")) {
        usage(stdout);
        std::exit(0);
    }
    if (args.is("--socket")) {
        *ok = args.value(socket);
    } else if (args.is("--version")) {
        *ok = handshake_version_value(args, version);
    } else {
        return false;
    }
    return true;
}

}  // namespace peer
