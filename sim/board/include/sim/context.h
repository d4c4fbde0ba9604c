// Contexts: the host threads that take turns on the one simulated core.
//
// Exactly one context holds the core at a time; it alone touches board
// state. A context gives the core away by naming the next holder and
// waiting on its own semaphore, so hand-offs order all memory accesses and
// no lock guards the board.
#pragma once

#include <csetjmp>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>

#include "sim/compute.h"

namespace sim {

class Context;
// The context that holds the core.
Context* current_context();
// The same, for host threads outside the board (only to report it).
Context* current_context_seen();
// Hands the core to `next` and waits until it comes back to the caller.
void switch_to(Context* next);
// Hands the core to `next` and ends the calling context's thread.
[[noreturn]] void exit_to(Context* next);

class Context {
public:
    explicit Context(std::string name) : name_(std::move(name)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& name() const { return name_; }

    // Starts a host thread that waits for the core, then runs `body`. When
    // the body returns, or the context is killed, the thread ends.
    static std::shared_ptr<Context> spawn(std::string name, std::function<void()> body);
    // The calling host thread becomes a context (for the thread that owns the
    // board); it holds the core from now on.
    static std::shared_ptr<Context> adopt_current_thread(std::string name);

    // Ends a context that waits for the core; its host thread unwinds to its
    // start and exits without running board code again.
    void kill();

    // Approximate start of this context's host stack (for stack figures).
    uintptr_t stack_top() const { return stack_top_; }
    // The depth its firmware reached at preemption points (spawned contexts).
    const compute::StackWatch& stack_watch() const { return stack_watch_; }

private:
    friend void switch_to(Context* next);
    friend void exit_to(Context* next);
    static void* thread_main(void* raw);
    void wait_for_core();

    std::string name_;
    std::binary_semaphore turn_{0};
    bool killed_ = false;
    bool spawned_ = false;
    std::jmp_buf exit_point_{};
    uintptr_t stack_top_ = 0;
    compute::StackWatch stack_watch_;
};

}  // namespace sim
