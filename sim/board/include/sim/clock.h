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
    // Time follows the host's monotonic clock: compute moves it by its cost
    // but never far ahead of the host, and an idle core waits for the host
    // to reach its next deadline. Host time the board did not get (its
    // threads starved, a wake-up late) is dropped, not jumped over.
    RealTime,
};

using EventId = uint64_t;

class Clock {
public:
    Clock();

    Time now() const { return compute::meter.now; }
    ClockMode mode() const { return mode_; }
    void set_mode(ClockMode mode);

    // Moves the clock forward to `when` (never backwards).
    void advance_to(Time when);
    // Real time: the host instant at which board time `when` is reached, and
    // the board time the host's clock has reached.
    int64_t host_ns_at(Time when) const;
    Time host_time() const;
    // Real time, at a preemption point of the running core: up to the host's
    // time, but a host gap since the last one longer than kHostStall (the
    // host did not run the board) is dropped.
    void follow_host_running();
    // Real time, after the core waited: up to the host's time but not past
    // `at_most`; what the host is ahead beyond that is dropped.
    void follow_host(Time at_most);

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
    void follow(int64_t host_ns, Time at_most);

    ClockMode mode_ = ClockMode::Virtual;
    int64_t host_origin_ns_ = 0;  // host time at board time 0 (real time)
    int64_t followed_at_ns_ = 0;  // host time of the last follow (real time)
    uint64_t next_sequence_ = 1;
    std::map<Key, std::function<void()>> events_;
    std::unordered_map<EventId, Key> keys_;
};

// Real time: a host gap this long between two preemption points of a running
// core (which come at least every few microseconds of compute) is a host
// that did not run the board.
constexpr int64_t kHostStallNs = 2000000;

Clock& clock();

}  // namespace sim
