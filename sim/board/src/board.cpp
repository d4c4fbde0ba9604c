#include "sim/board.h"

#include <sched.h>

#include <chrono>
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

void preempt_for_register_access() { Board::get().preempt(kRegisterAccessCost); }

}  // namespace

Board& Board::get() {
    static Board* board = new Board();  // lives as long as the process
    return *board;
}

Board::Board() {
    pin_to_current_cpu();
    host_context_ = Context::adopt_current_thread("host");
    cpu::reset();
    set_bus_access_hook(preempt_for_register_access);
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
    switch_to(paused_context_);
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
        posts_waiting_ = true;
    }
    posts_signal_.notify_all();
}

void Board::request_pause() {
    pause_requested_ = true;
    post([] {});
}

void Board::drain_posts() {
    if (!posts_waiting_.load(std::memory_order_acquire)) {
        return;
    }
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(posts_mutex_);
        batch.swap(posts_);
        posts_waiting_ = false;
    }
    for (auto& action : batch) {
        action();
    }
}

void Board::preempt(Time cost) {
    Clock& board_clock = clock();
    board_clock.charge(cost);
    cpu::systick_update();
    board_clock.run_due_events();
    drain_posts();
    if (run_should_pause()) {
        pause_to_host();
    }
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
    std::unique_lock<std::mutex> lock(posts_mutex_);
    if (when == kForever) {
        posts_signal_.wait(lock, [this] { return posts_waiting_.load(); });
        return;
    }
    const auto host_deadline =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock().host_ns_at(when)));
    posts_signal_.wait_until(lock, host_deadline, [this] { return posts_waiting_.load(); });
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
    // Nothing scheduled in virtual time, or real time: wait on the host.
    wait_host_until(next);
    board_clock.sync_to_host();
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
