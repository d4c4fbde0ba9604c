#include "sim/clock.h"

#include <time.h>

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
    host_origin_ns_ = host_now_ns() - static_cast<int64_t>(meter.now / kNanosecond);
    meter.spent = mode == ClockMode::Virtual ? &meter.now : &meter.spare;
    compute::recheck();
}

void Clock::catch_up() {
    if (mode_ == ClockMode::RealTime) {
        sync_to_host();
    }
}

void Clock::advance_to(Time when) {
    if (when > compute::meter.now) {
        compute::meter.now = when;
    }
}

int64_t Clock::host_ns_at(Time when) const {
    return host_origin_ns_ + static_cast<int64_t>(when / kNanosecond);
}

void Clock::sync_to_host() {
    const int64_t elapsed = host_now_ns() - host_origin_ns_;
    if (elapsed > 0) {
        advance_to(static_cast<Time>(elapsed) * kNanosecond);
    }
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
