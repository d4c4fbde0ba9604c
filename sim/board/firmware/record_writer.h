// The board's writer of intercom socket records towards the other side.
// Board time never waits on the socket: what the board sends is queued in a
// bounded buffer, and a host thread of its own writes it out. A peer that
// stops reading fills the buffer; at `hold_at` bytes the writer asks for the
// line to be held (the board then sees the peer's RTS de-asserted, and the
// chip's transmitter stops as it would before a real peer that is not
// ready), and at `release_at` it lets go again. What would go beyond
// `capacity` (a transmitter that ignores flow control) is dropped, counted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace firmware {

class RecordWriter {
  public:
    struct Limits {
        size_t hold_at = 8 * 1024;
        size_t release_at = 2 * 1024;
        size_t capacity = 64 * 1024;
    };
    // `on_hold(true)` runs in the pushing thread as the buffer reaches
    // hold_at; `on_hold(false)` in the writer's thread once it has fallen to
    // release_at. Either may be out of date by the time it acts: read
    // holding() for the state now.
    RecordWriter(int fd, std::function<void(bool held)> on_hold);
    RecordWriter(int fd, std::function<void(bool held)> on_hold, Limits limits);
    // Stops the writer and shuts the socket's sending side; what it has not
    // written yet is lost.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Queue records; they never wait for the socket.
    void push_bytes(const uint8_t* data, size_t size);
    void push_level(bool asserted);

    bool holding() const;
    size_t pending() const;  // encoded bytes queued and not yet written
    uint64_t dropped() const;

  private:
    void run();
    bool write_batch(const std::vector<uint8_t>& batch);
    void append_record(uint8_t kind, const uint8_t* payload, size_t size);
    void note_fill(bool was_empty);

    const int fd_;
    const std::function<void(bool)> on_hold_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::vector<uint8_t> queued_;
    size_t open_bytes_record_ = SIZE_MAX;  // where the Bytes record still growing starts
    size_t last_level_record_ = SIZE_MAX;  // where the LineLevel record queued last starts
    size_t writing_ = 0;                   // taken by the writer, not yet written
    bool holding_ = false;
    bool stopping_ = false;
    uint64_t dropped_ = 0;
    std::thread thread_;
};

}  // namespace firmware
