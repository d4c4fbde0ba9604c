// The peer over the socket of `firmware --intercom PATH`, in real time: a
// host thread reads the socket's records (intercom_socket_record.h), runs
// the link and its timers; other threads reach the link through
// with_link() and wait for it with wait_until().
#pragma once

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "peer_link.h"
#include "program_args.h"

namespace peer {

class SocketPeer {
  public:
    explicit SocketPeer(LinkOptions options = {});
    // Stops the link's thread and closes the socket.
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // Connects to `path`, trying again until `within` has passed (the
    // firmware may not listen yet), then starts the link (presence) on its
    // thread. False when no connection was made.
    bool connect(const std::string& path, std::chrono::milliseconds within);
    // False once the firmware has closed its end.
    bool connected() const;

    // Runs `action` on the link, between the link thread's steps.
    template <typename Action>
    auto with_link(Action&& action) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return action(link_);
    }
    // Waits until `done(link)` holds (checked after every step of the link),
    // the firmware has left or `within` has passed. Returns whether it held.
    bool wait_until(const std::function<bool(const Link&)>& done, std::chrono::milliseconds within);

    // Ends the link's thread; the socket stays open until destruction.
    void stop();

  private:
    class Io final : public LinkIo {
      public:
        explicit Io(SocketPeer& owner) : owner_(owner) {}
        void write(const uint8_t* data, size_t size) override;
        void set_rts(bool asserted) override;
        uint64_t now_ns() const override;
        TimerId start_timer(uint64_t delay_ns, std::function<void()> action) override;
        void cancel_timer(TimerId id) override;

      private:
        SocketPeer& owner_;
    };

    void run();
    void send_record(uint8_t kind, const uint8_t* payload, size_t size);
    void run_due_timers();
    int next_timeout_ms() const;

    struct Timer {
        LinkIo::TimerId id;
        std::function<void()> action;
    };

    Io io_;
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    std::multimap<uint64_t, Timer> timers_;  // by deadline, host nanoseconds
    LinkIo::TimerId next_timer_id_ = 1;
    Link link_;  // after what its destructor reaches
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // stop() writes here to end the thread's poll
    bool connected_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The value of --version: the 8 characters the peer answers the handshake
// with; false, and said, otherwise.
bool handshake_version_value(ProgramArgs& args, std::string* version);

// The options every peer program takes: --help and -h (usage to standard
// output, then exit 0), --socket PATH and --version HASH. True when the
// option was one of them; *ok then says whether its value was good.
bool parse_connection_option(ProgramArgs& args, void (*usage)(FILE*), std::string* socket,
                             std::string* version, bool* ok);

}  // namespace peer
