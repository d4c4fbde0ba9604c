/*
 * Encodes pushed records into one byte vector, which a single thread swaps out and sends in
 * batches, so a push takes the mutex but waits on no socket. Fill is the queued bytes plus the
 * part of the batch not yet sent; that sum, guarded by the mutex, decides dropping, holding and
 * letting go. Callbacks run with the mutex released, so they may call holding(). Two offsets into
 * the queue let later pushes extend or rewrite a record already encoded; they mean nothing once
 * the queue is swapped out, so the writer resets them then.
 */
#include "record_writer.h"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "intercom_socket_record.h"

namespace firmware {
namespace {

using intercom_socket::kMaxRecordPayload;
using intercom_socket::kRecordHeaderSize;
using intercom_socket::RecordKind;

// False once the peer has gone: what it misses no longer matters.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process; a short send just moves the start forward.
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

}  // namespace

RecordWriter::RecordWriter(int fd, std::function<void(bool)> on_hold)
    : RecordWriter(fd, std::move(on_hold), Limits{}) {}

RecordWriter::RecordWriter(int fd, std::function<void(bool)> on_hold, Limits limits)
    : fd_(fd), on_hold_(std::move(on_hold)), limits_(limits) {
    thread_ = std::thread([this] { run(); });
}

RecordWriter::~RecordWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    work_.notify_all();
    // Ends a write blocked on a peer that reads nothing; nothing writes here after us.
    ::shutdown(fd_, SHUT_WR);
    thread_.join();
}

void RecordWriter::push_bytes(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool was_empty = queued_.empty();
    for (size_t i = 0; i < size; ++i) {
        const bool open = open_bytes_record_ != SIZE_MAX;
        const size_t length =
            open ? (queued_[open_bytes_record_ + 1] | (queued_[open_bytes_record_ + 2] << 8)) : 0;
        // A byte costs 1 while the open record has room, otherwise a header as well. Pushing "abc"
        // into an empty queue gives kind, 3, 0, a, b, c: one new record, then two bytes added with
        // the length patched, low byte first.
        const size_t grows_by = open && length < kMaxRecordPayload ? 1 : kRecordHeaderSize + 1;
        if (queued_.size() + writing_ + grows_by > limits_.capacity) {
            ++dropped_;
            continue;
        }
        if (grows_by == 1) {
            queued_.push_back(data[i]);
            queued_[open_bytes_record_ + 1] = static_cast<uint8_t>((length + 1) & 0xFF);
            queued_[open_bytes_record_ + 2] = static_cast<uint8_t>((length + 1) >> 8);
        } else {
            open_bytes_record_ = queued_.size();
            // A level queued before these bytes may no longer be rewritten, or its change would
            // overtake them.
            last_level_record_ = SIZE_MAX;
            append_record(static_cast<uint8_t>(RecordKind::Bytes), &data[i], 1);
        }
    }
    lock.unlock();
    note_fill(was_empty);
}

void RecordWriter::push_level(bool asserted) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool was_empty = queued_.empty();
    const uint8_t level = asserted ? 1 : 0;
    // A level change is never dropped; over capacity it replaces the level
    // queued just before it, so only the latest of a run goes out.
    if (last_level_record_ != SIZE_MAX && queued_.size() + writing_ >= limits_.capacity) {
        queued_[last_level_record_ + kRecordHeaderSize] = level;
    } else {
        // Appended even at capacity when no queued level can be replaced, so the fill may go past
        // the limit here.
        last_level_record_ = queued_.size();
        append_record(static_cast<uint8_t>(RecordKind::LineLevel), &level, 1);
    }
    // Bytes that follow need a record of their own; growing the earlier one would put them ahead
    // of this level.
    open_bytes_record_ = SIZE_MAX;
    lock.unlock();
    note_fill(was_empty);
}

void RecordWriter::append_record(uint8_t kind, const uint8_t* payload, size_t size) {
    queued_.push_back(kind);
    queued_.push_back(static_cast<uint8_t>(size & 0xFF));
    queued_.push_back(static_cast<uint8_t>(size >> 8));
    queued_.insert(queued_.end(), payload, payload + size);
}

void RecordWriter::note_fill(bool was_empty) {
    bool now_held = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!holding_ && queued_.size() + writing_ >= limits_.hold_at) {
            holding_ = true;
            now_held = true;
        }
    }
    if (was_empty) {
        work_.notify_one();  // the writer waits only for an empty buffer to fill
    }
    if (now_held && on_hold_) {
        on_hold_(true);
    }
}

void RecordWriter::run() {
    bool peer_reads = true;
    std::vector<uint8_t> batch;
    for (;;) {
        bool released = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writing_ = 0;
            // Covers a hold still on after a batch ends, also when the peer is gone and the batch
            // was thrown away.
            if (holding_ && queued_.size() <= limits_.release_at) {
                holding_ = false;
                released = true;
            }
            if (!released) {
                work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
                if (stopping_) {
                    return;
                }
                batch.swap(queued_);
                queued_.clear();
                open_bytes_record_ = SIZE_MAX;
                last_level_record_ = SIZE_MAX;
                writing_ = batch.size();
            }
        }
        if (released) {
            if (on_hold_) {
                on_hold_(false);
            }
            continue;
        }
        // After a failed write, later batches are taken and discarded, so the queue keeps
        // emptying.
        if (peer_reads) {
            peer_reads = write_batch(batch);
        }
        batch.clear();
    }
}

// Writes a batch taken from the buffer. While the line is held, it stops
// where what is left falls to release_at and lets go there, before the rest:
// the hold ends at that fill whether the bytes behind it came in this batch
// or the next one.
bool RecordWriter::write_batch(const std::vector<uint8_t>& batch) {
    size_t written = 0;
    while (written < batch.size()) {
        size_t chunk = batch.size() - written;
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = batch.size() - written;
            const size_t left = queued_.size() + writing_;
            if (holding_) {
                if (left <= limits_.release_at) {
                    holding_ = false;
                    release = true;
                } else {
                    // Sends just enough to reach release_at: with 10000 bytes left, the default
                    // 2048 and nothing more queued meanwhile, 7952 go first, the next pass lets
                    // go, and the one after sends the last 2048.
                    chunk = std::min(chunk, left - limits_.release_at);
                }
            }
        }
        if (release) {
            if (on_hold_) {
                on_hold_(false);
            }
            continue;
        }
        if (!write_all(fd_, batch.data() + written, chunk)) {
            return false;
        }
        written += chunk;
    }
    return true;
}

bool RecordWriter::holding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

size_t RecordWriter::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size() + writing_;
}

uint64_t RecordWriter::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace firmware
