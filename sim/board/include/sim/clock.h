// The board clock: one time base for the core, the tick and every device model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

#include "sim/compute.h"

namespace sim {

// Board time in picoseconds since power-on (213 days fit).
using Time = uint64_t;
constexpr Time kPicosecond = 1;
constexpr Time kNanosecond = 1000;
constexpr Time kMicrosecond = 1000 * kNanosecond;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;
constexpr Time kForever = UINT64_MAX;

enum class ClockMode {
    Virtual,   // time moves by the cost model and jumps when the core is idle
    RealTime,  // time follows the host's monotonic clock
};

using EventId = uint64_t;

class Clock {
public:
    Clock();

    Time now() const { return compute::meter.now; }
    ClockMode mode() const { return mode_; }
    void set_mode(ClockMode mode);

    // In real time, brings the clock up to the host's time (virtual time is
    // moved by the costs of the compute meter).
    void catch_up();
    // Moves the clock forward to `when` (never backwards).
    void advance_to(Time when);
    // Real time: the host instant at which board time `when` is reached.
    int64_t host_ns_at(Time when) const;
    void sync_to_host();

    // Device-model events, run on the core in board context at their time;
    // events at the same time run in the order they were scheduled.
    EventId schedule_at(Time when, std::function<void()> action);
    EventId schedule_in(Time delay, std::function<void()> action);
    bool cancel(EventId id);
    Time next_event_time() const;
    // Runs every event due by now. Returns whether any ran.
    bool run_due_events();

private:
    struct Key {
        Time when;
        uint64_t sequence;
        bool operator<(const Key& other) const {
            return when != other.when ? when < other.when : sequence < other.sequence;
        }
    };
    int64_t host_now_ns() const;

    ClockMode mode_ = ClockMode::Virtual;
    int64_t host_origin_ns_ = 0;  // host time at board time 0 (real time)
    uint64_t next_sequence_ = 1;
    std::map<Key, std::function<void()>> events_;
    std::unordered_map<EventId, Key> keys_;
};

Clock& clock();

}  // namespace sim
