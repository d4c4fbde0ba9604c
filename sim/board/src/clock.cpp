/*
 * Keeps board time in compute::meter.now and ties it to the host's monotonic clock through an
 * origin, so that host time equals the origin plus board time. Following the host moves board time
 * forward up to a cap and shifts the origin by what was left out. Events sit in a map ordered by
 * time, with a second map from id to key for cancelling; both must change together.
 */
#include "sim/clock.h"

#include <time.h>

#include <algorithm>

namespace sim {

Clock::Clock() { host_origin_ns_ = host_now_ns(); }

int64_t Clock::host_now_ns() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void Clock::set_mode(ClockMode mode) {
    mode_ = mode;
    compute::Meter& meter = compute::meter;
    // Board time continues from where it is.
    followed_at_ns_ = host_now_ns();
    // Puts the origin where host_time() equals the current board time, so a mode change causes no
    // jump.
    host_origin_ns_ = followed_at_ns_ - static_cast<int64_t>(meter.now / kNanosecond);
    compute::recheck();
}

void Clock::advance_to(Time when) {
    // Board time never goes back: an earlier time is ignored.
    if (when > compute::meter.now) {
        compute::meter.now = when;
    }
}

int64_t Clock::host_ns_at(Time when) const {
    return host_origin_ns_ + static_cast<int64_t>(when / kNanosecond);
}

Time Clock::host_time() const {
    const int64_t elapsed = host_now_ns() - host_origin_ns_;
    return elapsed > 0 ? static_cast<Time>(elapsed) * kNanosecond : 0;
}

void Clock::follow_host_running() {
    const int64_t host_ns = host_now_ns();
    // After a gap longer than kHostStallNs the cap is the present board time, so the whole gap is
    // dropped.
    follow(host_ns, host_ns - followed_at_ns_ > kHostStallNs ? now() : kForever);
}

void Clock::follow_host(Time at_most) { follow(host_now_ns(), at_most); }

void Clock::follow(int64_t host_ns, Time at_most) {
    const int64_t elapsed = host_ns - host_origin_ns_;
    const Time host = elapsed > 0 ? static_cast<Time>(elapsed) * kNanosecond : 0;
    advance_to(std::min(host, at_most));
    // Host time beyond the cap is forgotten by moving the origin. With origin 0, host at 100 ms
    // and a cap of 30 ms, board time becomes 30 ms and the origin 70 ms.
    if (host > now()) {
        host_origin_ns_ = host_ns - static_cast<int64_t>(now() / kNanosecond);
    }
    followed_at_ns_ = host_ns;
}

EventId Clock::schedule_at(Time when, std::function<void()> action) {
    const Key key{when, next_sequence_++};
    events_.emplace(key, std::move(action));
    keys_.emplace(key.sequence, key);
    compute::due_by(when);
    return key.sequence;
}

EventId Clock::schedule_in(Time delay, std::function<void()> action) {
    return schedule_at(now() + delay, std::move(action));
}

bool Clock::cancel(EventId id) {
    auto found = keys_.find(id);
    if (found == keys_.end()) {
        return false;
    }
    events_.erase(found->second);
    keys_.erase(found);
    return true;
}

Time Clock::next_event_time() const { return events_.empty() ? kForever : events_.begin()->first.when; }

bool Clock::run_due_events() {
    bool ran = false;
    while (!events_.empty() && events_.begin()->first.when <= now()) {
        auto first = events_.begin();
        // Moved out and erased before the call, so the action may schedule or cancel events
        // itself; one it schedules for now runs in this same loop.
        std::function<void()> action = std::move(first->second);
        keys_.erase(first->first.sequence);
        events_.erase(first);
        action();
        ran = true;
    }
    return ran;
}

Clock& clock() {
    static Clock* the_clock = new Clock();  // lives as long as the process
    return *the_clock;
}

}  // namespace sim
