/*
 * Passes one simulated core between host threads. Each context blocks on its own turn_, and a
 * switch records the next context as holder, releases its turn and then waits for its own, so
 * firmware threads run one at a time. A thread ends by a long jump back into thread_main, either
 * from exit_to or when it wakes up killed.
 */
#include "sim/context.h"

#include <pthread.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim {
namespace {
// Needs no atomic: it is written before a turn is released and read by the thread that acquired
// that turn.
Context* holder = nullptr;
// The holder as other host threads may read it (the board's watchdog).
std::atomic<Context*> holder_seen{nullptr};

// Host threads get roomy stacks; the sanitizers need them.
constexpr size_t kHostStackBytes = 8u << 20;

struct SpawnArgs {
    std::shared_ptr<Context> context;
    std::function<void()> body;
};

void set_holder(Context* next) {
    holder = next;
    holder_seen.store(next, std::memory_order_relaxed);
}
}  // namespace

Context* current_context() { return holder; }
Context* current_context_seen() { return holder_seen.load(std::memory_order_relaxed); }

void Context::wait_for_core() {
    turn_.acquire();
    if (killed_) {
        std::longjmp(exit_point_, 1);
    }
}

// The flag is set before the release, so the woken thread sees it and leaves. The holder stays as
// it is: the caller keeps the core. Only for spawned contexts, since thread_main alone sets
// exit_point_.
void Context::kill() {
    killed_ = true;
    turn_.release();
}

void switch_to(Context* next) {
    Context* self = holder;
    if (next == self) {
        return;
    }
    // Must come before the release: the next thread may run at once and read the holder.
    set_holder(next);
    next->turn_.release();
    self->wait_for_core();
}

// Like switch_to, but the calling thread never waits for the core again; it ends.
void exit_to(Context* next) {
    Context* self = holder;
    set_holder(next);
    next->turn_.release();
    std::longjmp(self->exit_point_, 1);
}

void* Context::thread_main(void* raw) {
    SpawnArgs* args = static_cast<SpawnArgs*>(raw);
    // This reference keeps the Context alive until the thread ends, even if its creator drops its
    // own.
    std::shared_ptr<Context> context = std::move(args->context);
    std::function<void()> body = std::move(args->body);
    delete args;
    int marker = 0;
    context->stack_top_ = reinterpret_cast<uintptr_t>(&marker);
    // Every spawned context runs firmware: its function entries cost board time.
    sim::compute::enter_core(&context->stack_watch_, context->stack_top_);
    // Zero on the first pass; a long jump returns here with 1 and skips the body.
    if (setjmp(context->exit_point_) == 0) {
        context->wait_for_core();
        body();
        // A body that returns ends its thread; the core must already be elsewhere.
    }
    return nullptr;
}

// The new thread waits for its first turn, so the body does not start until something switches to
// it.
std::shared_ptr<Context> Context::spawn(std::string name, std::function<void()> body) {
    auto context = std::make_shared<Context>(std::move(name));
    context->spawned_ = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kHostStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* args = new SpawnArgs{context, std::move(body)};
    if (pthread_create(&thread, &attributes, Context::thread_main, args) != 0) {
        std::fprintf(stderr, "virtual board: cannot start a host thread\n");
        std::abort();
    }
    pthread_attr_destroy(&attributes);
    return context;
}

std::shared_ptr<Context> Context::adopt_current_thread(std::string name) {
    auto context = std::make_shared<Context>(std::move(name));
    int marker = 0;
    context->stack_top_ = reinterpret_cast<uintptr_t>(&marker);
    // The calling thread becomes the first holder; switch_to needs one to hand over from.
    set_holder(context.get());
    return context;
}

}  // namespace sim
