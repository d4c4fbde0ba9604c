// The virtual board: power, the run control of tests, idle and halt.
//
// Firmware runs only inside run_until/run_for, on the board's own host
// threads, one context at a time. Between those calls the board is paused
// and the caller may read and change board state freely.
//
// Preemption points are where board time passes and the board may act: a
// kernel call, a register access and the entry of any firmware function
// (sim/compute.h). Their common path only runs up the time; the board's slow
// point runs due device events, the tick and outside posts, checks the run's
// end, and takes pending interrupts (which may switch tasks).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/clock.h"
#include "sim/compute.h"
#include "sim/context.h"

namespace sim {

// Cost model: board time that one step of firmware work takes.
constexpr Time kKernelCallCost = compute::kKernelCallCost;
constexpr Time kRegisterAccessCost = compute::kRegisterAccessCost;
// Compute with nothing due still comes to the slow point this often, so that
// a run's end condition is seen soon after it holds.
constexpr Time kPointQuantum = 10 * kMicrosecond;
// Real time: how far compute may run ahead of the host's clock before the
// core waits for it.
constexpr Time kRealTimeLead = 1 * kMillisecond;

class Board {
public:
    static Board& get();

    // The reset context runs `reset_entry` (the vendor start-up and `main`)
    // on the first run. Call once.
    void power_on(std::function<void()> reset_entry);
    bool powered() const { return reset_context_ != nullptr; }

    // Runs the firmware until `done` holds (checked at every slow point, at
    // least every kPointQuantum of board time), the board halts, or `within`
    // of board time has passed. Returns whether `done` held.
    bool run_until(const std::function<bool()>& done, Time within);
    void run_for(Time duration);

    Time now() const;
    bool halted() const { return halted_; }
    const std::string& halt_reason() const { return halt_reason_; }

    // Stops the core for good (the crash routine's last step, a failed model).
    [[noreturn]] void halt(const std::string& reason);

    // From any host thread: runs `action` on the core in board context soon.
    void post(std::function<void()> action);
    // From any host thread: makes the current run_until return.
    void request_pause();

    // A kernel call's preemption point: `cost` passes, then the slow point.
    void preempt(Time cost);
    // The idle task's step: wait for the next thing to happen.
    void idle();

    // Kernel hook: board time at which the kernel next needs the core
    // (a delayed task's wake-up), kForever when none.
    void set_next_wake_source(Time (*source)());

    // A context that holds the core this long in host time without reaching
    // a preemption point (a loop that calls nothing) is reported on the
    // standard error and the process aborts, rather than hang silently.
    void set_stall_limit(std::chrono::milliseconds limit);

private:
    Board();
    static void slow_point();
    static void stack_overflow();
    void point();
    void set_horizon();
    void pause_to_host();
    void drain_posts();
    bool run_should_pause();
    Time next_deadline() const;
    void wait_host_until(Time when);
    void pace_to_host();
    void start_watchdog();
    void watch();

    std::shared_ptr<Context> host_context_;
    std::shared_ptr<Context> reset_context_;
    Context* paused_context_ = nullptr;
    bool running_ = false;
    const std::function<bool()>* done_ = nullptr;
    bool done_met_ = false;
    Time deadline_ = kForever;
    bool halted_ = false;
    std::string halt_reason_;
    Time (*next_wake_source_)() = nullptr;

    std::mutex posts_mutex_;
    std::condition_variable posts_signal_;
    std::deque<std::function<void()>> posts_;
    std::atomic<bool> pause_requested_{false};

    // The watchdog's view: whether firmware holds the core, and how far it got.
    std::atomic<bool> core_busy_{false};
    std::atomic<uint64_t> points_{0};
    std::atomic<int64_t> stall_limit_ms_{20000};
    std::thread watchdog_;
};

}  // namespace sim
