#include "sim/board.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "sim/bus.h"
#include "sim/cpu.h"

namespace sim {
namespace {

// The board emulates one core: keep all of its host threads on one CPU so
// that hand-offs stay cheap (new threads inherit the mask).
void pin_to_current_cpu() {
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Sets a flag for as long as it lives.
class Flag {
public:
    Flag(std::atomic<bool>& flag, bool value) : flag_(flag), saved_(flag.load()) { flag_ = value; }
    ~Flag() { flag_ = saved_; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    std::atomic<bool>& flag_;
    bool saved_;
};

}  // namespace

Board& Board::get() {
    static Board* board = new Board();  // lives as long as the process
    return *board;
}

Board::Board() {
    pin_to_current_cpu();
    host_context_ = Context::adopt_current_thread("host");
    compute::meter.point = slow_point;
    compute::meter.overflow = stack_overflow;
    cpu::reset();
}

void Board::power_on(std::function<void()> reset_entry) {
    if (reset_context_ != nullptr) {
        std::fprintf(stderr, "virtual board: powered on twice\n");
        std::abort();
    }
    reset_context_ = Context::spawn("reset", [this, entry = std::move(reset_entry)] {
        entry();
        halt("reset context returned");
    });
    paused_context_ = reset_context_.get();
    start_watchdog();
}

Time Board::now() const { return clock().now(); }

bool Board::run_until(const std::function<bool()>& done, Time within) {
    if (done()) {
        return true;
    }
    if (halted_ || paused_context_ == nullptr) {
        return false;
    }
    const Time start = clock().now();
    deadline_ = within >= kForever - start ? kForever : start + within;
    done_ = &done;
    done_met_ = false;
    running_ = true;
    pause_requested_ = false;
    {
        Flag busy(core_busy_, true);
        switch_to(paused_context_);
    }
    running_ = false;
    done_ = nullptr;
    return done_met_ || done();
}

void Board::run_for(Time duration) {
    static const std::function<bool()> never = [] { return false; };
    run_until(never, duration);
}

bool Board::run_should_pause() {
    if (!running_) {
        return false;
    }
    if (done_ != nullptr && (*done_)()) {
        done_met_ = true;
        return true;
    }
    return clock().now() >= deadline_ || pause_requested_.load(std::memory_order_relaxed);
}

void Board::pause_to_host() {
    paused_context_ = current_context();
    switch_to(host_context_.get());
}

void Board::halt(const std::string& reason) {
    halted_ = true;
    halt_reason_ = reason;
    paused_context_ = nullptr;
    // The core stops here for good; this host thread waits for ever.
    for (;;) {
        Context* self = current_context();
        if (self != host_context_.get()) {
            switch_to(host_context_.get());
        } else {
            std::fprintf(stderr, "virtual board: halted: %s\n", reason.c_str());
            std::abort();
        }
    }
}

void Board::post(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(posts_mutex_);
        posts_.push_back(std::move(action));
        compute::meter.posted = true;
    }
    posts_signal_.notify_all();
}

void Board::request_pause() {
    pause_requested_ = true;
    post([] {});
}

void Board::drain_posts() {
    if (!compute::meter.posted.load(std::memory_order_acquire)) {
        return;
    }
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(posts_mutex_);
        batch.swap(posts_);
        compute::meter.posted = false;
    }
    for (auto& action : batch) {
        action();
    }
}

void Board::preempt(Time cost) {
    if (!compute::core_thread.counting) {
        // Not firmware on the core (the board's own code, or a host thread).
        return;
    }
    // Measured here, near the kernel call, rather than in the board's own
    // frames below.
    if (compute::note_depth(compute::here())) {
        stack_overflow();
    }
    compute::meter.now += cost;
    point();
}

void Board::slow_point() { get().point(); }

void Board::point() {
    {
        compute::NotCounting board_code;
        Clock& board_clock = clock();
        if (board_clock.mode() == ClockMode::RealTime) {
            pace_to_host();
        }
        cpu::systick_update();
        board_clock.run_due_events();
        drain_posts();
    }
    points_.fetch_add(1, std::memory_order_relaxed);
    if (run_should_pause()) {
        pause_to_host();
    }
    set_horizon();
    cpu::take_pending();
}

void Board::set_horizon() {
    compute::Meter& meter = compute::meter;
    Time horizon = meter.now + kPointQuantum;
    horizon = std::min(horizon, clock().next_event_time());
    horizon = std::min(horizon, cpu::systick_time_of_wrap(1));
    if (running_) {
        horizon = std::min(horizon, deadline_);
    }
    meter.horizon = horizon;
}

// Compute that outruns the host waits for it. A host that did not run the
// board for a while (starved threads) leaves board time behind, and that lag
// is dropped rather than jumped over: a starved board does not see its
// time-outs expire for time it never had.
void Board::pace_to_host() {
    Clock& board_clock = clock();
    if (board_clock.now() > board_clock.host_time() + kRealTimeLead) {
        wait_host_until(board_clock.now());
    }
    board_clock.follow_host_running();
}

void Board::stack_overflow() {
    compute::StackWatch* stack = compute::core_thread.stack;
    if (stack == nullptr || stack->overflowed) {
        return;
    }
    stack->overflowed = true;
    // What the core does when exception entry cannot push the frame.
    cpu::raise_stacking_fault();
    cpu::take_pending();
}

void Board::set_next_wake_source(Time (*source)()) { next_wake_source_ = source; }

Time Board::next_deadline() const {
    Time next = clock().next_event_time();
    if (next_wake_source_ != nullptr) {
        next = std::min(next, next_wake_source_());
    }
    if (running_) {
        next = std::min(next, deadline_);
    }
    return next;
}

void Board::wait_host_until(Time when) {
    Flag waiting(core_busy_, false);
    std::unique_lock<std::mutex> lock(posts_mutex_);
    auto posted = [] { return compute::meter.posted.load(); };
    if (when == kForever) {
        posts_signal_.wait(lock, posted);
        return;
    }
    const auto host_deadline =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock().host_ns_at(when)));
    posts_signal_.wait_until(lock, host_deadline, posted);
}

void Board::idle() {
    preempt(0);
    if (cpu::any_takeable_pending(false) || cpu::context_switch_requested()) {
        return;
    }
    const Time next = next_deadline();
    Clock& board_clock = clock();
    if (board_clock.mode() == ClockMode::Virtual && next != kForever) {
        board_clock.advance_to(next);
        return;
    }
    // Nothing scheduled in virtual time, or real time: wait on the host. A
    // wake-up later than the deadline (a starved host) moves only to it.
    wait_host_until(next);
    if (board_clock.mode() == ClockMode::RealTime) {
        board_clock.follow_host(next);
    } else {
        board_clock.advance_to(board_clock.host_time());
    }
}

void Board::set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ms_ = limit.count(); }

void Board::start_watchdog() {
    watchdog_ = std::thread([this] { watch(); });
    watchdog_.detach();
}

// Host time, on a thread of its own: the only way to see a context that
// never reaches a preemption point, since board time stands still for it.
void Board::watch() {
    using namespace std::chrono;
    uint64_t last_points = points_.load();
    auto last_change = steady_clock::now();
    for (;;) {
        const milliseconds limit(stall_limit_ms_.load());
        std::this_thread::sleep_for(std::min(limit / 4, milliseconds(500)));
        const uint64_t points = points_.load(std::memory_order_relaxed);
        const auto now = steady_clock::now();
        if (points != last_points || !core_busy_.load()) {
            last_points = points;
            last_change = now;
            continue;
        }
        if (now - last_change < limit) {
            continue;
        }
        Context* context = current_context_seen();
        std::fprintf(stderr,
                     "virtual board: \"%s\" has held the core for %lld ms of host time without a "
                     "preemption point (at board time %llu us): a loop that calls no firmware "
                     "function, makes no kernel call and touches no register lets no board time "
                     "pass\n",
                     context != nullptr ? context->name().c_str() : "?",
                     static_cast<long long>(duration_cast<milliseconds>(now - last_change).count()),
                     static_cast<unsigned long long>(clock().now() / kMicrosecond));
        std::abort();
    }
}

}  // namespace sim

extern "C" void sim_cpu_wfi(void) {
    sim::Board& board = sim::Board::get();
    if (sim::cpu::primask()) {
        // Nothing can be taken any more: the core sleeps until reset.
        board.halt("halted with interrupts masked");
    }
    board.idle();
    sim::cpu::take_pending();
}

extern "C" void sim_cpu_bkpt(void) { sim::Board::get().halt("breakpoint"); }
