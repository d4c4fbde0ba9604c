/*
 * Joins two ends with two stream buffers, one for each direction, so that what one end sends the
 * other receives. Both ends point to one shared block holding two presence tokens, a mutex and a
 * count of living ends. Freeing either end takes both tokens, which breaks the pipe for the other;
 * the second free releases the buffers and the shared block. Blocking transfers poll this state
 * between short waits. An end can also be attached to an event loop, which must come before its
 * callbacks are set and be undone before it is freed.
 */
#include "containers/pipe.h"

#include <stdlib.h>

#include <atomic>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_stream_buffer.h"
#include "qoro/core/qoro_thread.h"

namespace {

constexpr QoroWait kStateCheckPeriod = 100;  // ticks: 100 ms

struct PipeShared {
    QoroSemaphore* instance_count;       // Alice's presence token
    QoroSemaphore* bobs_instance_count;  // Bob's presence token
    QoroMutex* state_transition;         // serialises the freeing of the ends
    std::atomic<bool> force_broken;
    // Starts at 2 and changes only while state_transition is held. The free that brings it to 0
    // owns the cleanup.
    int32_t sides_alive;
};

}  // namespace

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    QoroStreamBuffer* sending;    // the other end's receive buffer
    QoroStreamBuffer* receiving;  // this end's
    // Null while detached. Setting a callback requires it to be set, and pipe_free requires it to
    // be null.
    QoroEventLoop* event_loop;
    void* callback_context;
    PipeSideCallback on_data_arrived;
    PipeSideCallback on_space_freed;
    PipeSideCallback on_pipe_broken;
    QoroWait state_check_period;
};

namespace {

PipeSide* checked(PipeSide* pipe) {
    qoro_check(pipe != nullptr);
    return pipe;
}

// The token this end watches for its broken callback. pipe_state reads Alice's token for both
// ends, which is enough because pipe_free takes the two together.
QoroSemaphore* own_presence(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count
                                       : pipe->shared->bobs_instance_count;
}

PipeSide* make_side(PipeRole role, PipeShared* shared, QoroStreamBuffer* sending,
                    QoroStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriod;
    return side;
}

// Moves bytes in steps of the check period until done or the pipe is broken.
template <typename Step>
size_t move_blocking(PipeSide* pipe, size_t length, Step step) {
    size_t moved = 0;
    while (moved < length) {
        // The state is looked at only after a step that moved nothing, so bytes left behind by a
        // freed end can still be read: asking for 10 when 4 remain returns 4. An open pipe keeps
        // the call waiting, one check period at a time, until the full length has moved.
        const size_t now = step(moved, length - moved, pipe->state_check_period);
        if (now > 0) {
            moved += now;
        } else if (pipe_state(pipe) == PipeStateBroken) {
            break;
        }
    }
    return moved;
}

PipeSide* side_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<PipeSide*>(context);
}

void on_receive_level(QoroEventLoopObject*, void* context) {
    PipeSide* pipe = side_of(context);
    if (pipe->on_data_arrived != nullptr) {
        pipe->on_data_arrived(pipe, pipe->callback_context);
    }
}

void on_send_space(QoroEventLoopObject*, void* context) {
    PipeSide* pipe = side_of(context);
    if (pipe->on_space_freed != nullptr) {
        pipe->on_space_freed(pipe, pipe->callback_context);
    }
}

void on_presence(QoroEventLoopObject*, void* context) {
    PipeSide* pipe = side_of(context);
    if (pipe->on_pipe_broken != nullptr) {
        pipe->on_pipe_broken(pipe, pipe->callback_context);
    }
}

// Lets the setters and the detach run whether or not a callback was installed before.
void unsubscribe_if(PipeSide* pipe, QoroEventLoopObject* object) {
    if (qoro_event_loop_is_subscribed(pipe->event_loop, object)) {
        qoro_event_loop_unsubscribe(pipe->event_loop, object);
    }
}

void check_modifiers(PipeSide* pipe, QoroEventLoopEvent event) {
    qoro_check(pipe->event_loop != nullptr);
    // The caller may pass only modifier flags; the setter itself adds the direction, In or Out,
    // which the mask covers.
    qoro_check((event & QoroEventLoopEventMask) == 0);
}

// Holds the writer while the pipe is open and full. Once it is broken, output that does not fit is
// dropped, as the count is ignored.
void stdout_to_pipe(const char* data, size_t size, void* context) {
    qoro_assert(context != nullptr);
    (void)pipe_send(static_cast<PipeSide*>(context), data, size);
}

// The time limit is not used: the read returns when the count arrived or the pipe broke.
size_t stdin_from_pipe(char* buffer, size_t size, QoroWait, void* context) {
    qoro_assert(context != nullptr);
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

extern "C" {

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // Settings describe the receiving end, so Bob's capacity and trigger level shape the buffer
    // that Alice sends into.
    QoroStreamBuffer* bobs_buffer = qoro_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    QoroStreamBuffer* alices_buffer = qoro_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    auto* shared = static_cast<PipeShared*>(malloc(sizeof(PipeShared)));
    // Both tokens start out available, which is what pipe_state reads as open.
    shared->instance_count = qoro_semaphore_alloc(1, 1);
    shared->bobs_instance_count = qoro_semaphore_alloc(1, 1);
    shared->state_transition = qoro_mutex_alloc(QoroMutexTypeNormal);
    shared->force_broken = false;
    shared->sides_alive = 2;
    // The same two buffers are passed crossed over: each end's sending buffer is the other's
    // receiving buffer.
    return {make_side(PipeRoleAlice, shared, bobs_buffer, alices_buffer),
            make_side(PipeRoleBob, shared, alices_buffer, bobs_buffer)};
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

void pipe_free(PipeSide* pipe) {
    checked(pipe);
    // Event loop subscriptions carry this pointer as their context, so the end must be detached
    // before its memory goes.
    qoro_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;
    qoro_check(qoro_mutex_acquire(shared->state_transition, QoroWaitForever) == QoroStatusOk);
    // Taking the tokens breaks the pipe for both ends; the second free finds them taken.
    (void)qoro_semaphore_acquire(shared->instance_count, 0);
    (void)qoro_semaphore_acquire(shared->bobs_instance_count, 0);
    // The first free gives back only its own end. The other end still uses the buffers, the tokens
    // and the mutex, and may yet read what was sent.
    if (--shared->sides_alive > 0) {
        qoro_check(qoro_mutex_release(shared->state_transition) == QoroStatusOk);
        free(pipe);
        return;
    }
    // The mutex must be released before it is freed. This end's two buffer pointers cover both
    // directions, so nothing is needed from the end freed earlier.
    qoro_check(qoro_mutex_release(shared->state_transition) == QoroStatusOk);
    qoro_stream_buffer_free(pipe->sending);
    qoro_stream_buffer_free(pipe->receiving);
    qoro_semaphore_free(shared->instance_count);
    qoro_semaphore_free(shared->bobs_instance_count);
    qoro_mutex_free(shared->state_transition);
    free(shared);
    free(pipe);
}

PipeRole pipe_role(PipeSide* pipe) { return checked(pipe)->role; }

PipeState pipe_state(PipeSide* pipe) {
    PipeShared* shared = checked(pipe)->shared;
    // Reads the count without taking the token, so checking the state does not change it.
    if (shared->force_broken || qoro_semaphore_get_count(shared->instance_count) != 1) {
        return PipeStateBroken;
    }
    return PipeStateOpen;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    // Returns less than the length only when the pipe broke. A length of zero returns at once,
    // without waiting or checking the state.
    const auto* bytes = static_cast<const uint8_t*>(data);
    return move_blocking(checked(pipe), length, [&](size_t done, size_t left, QoroWait wait) {
        return qoro_stream_buffer_send(pipe->sending, bytes + done, left, wait);
    });
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    return move_blocking(checked(pipe), length, [&](size_t done, size_t left, QoroWait wait) {
        return qoro_stream_buffer_receive(pipe->receiving, bytes + done, left, wait);
    });
}

size_t pipe_bytes_available(PipeSide* pipe) {
    return qoro_stream_buffer_bytes_available(checked(pipe)->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    // Measures the room in the other end's receive buffer, which is where this end's bytes go.
    return qoro_stream_buffer_spaces_available(checked(pipe)->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    checked(pipe);
    // Both callbacks get the pipe itself as context, so this end must stay allocated for as long
    // as they are installed.
    qoro_thread_set_stdout_callback(stdout_to_pipe, pipe);
    qoro_thread_set_stdin_callback(stdin_from_pipe, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, QoroEventLoop* event_loop) {
    checked(pipe);
    qoro_check(event_loop != nullptr);
    qoro_check(pipe->event_loop == nullptr);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    checked(pipe);
    qoro_check(pipe->event_loop != nullptr);
    // The subscriptions must go before event_loop is cleared, since removing them needs it. After
    // attaching again, callbacks have to be set anew.
    unsubscribe_if(pipe, pipe->receiving);
    unsubscribe_if(pipe, pipe->sending);
    unsubscribe_if(pipe, own_presence(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    // One context serves all three callbacks. It is read at each call, so a change also applies to
    // callbacks already set.
    checked(pipe)->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideCallback callback,
                                    QoroEventLoopEvent event) {
    check_modifiers(checked(pipe), event);
    // The old subscription is dropped first, so setting a callback again replaces it and a null
    // callback simply removes it.
    unsubscribe_if(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if (callback != nullptr) {
        qoro_event_loop_subscribe_stream_buffer(
            pipe->event_loop, pipe->receiving,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | event), on_receive_level, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideCallback callback,
                                   QoroEventLoopEvent event) {
    check_modifiers(checked(pipe), event);
    // Space is freed when the other end reads, so this watches the buffer this end sends into.
    unsubscribe_if(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback != nullptr) {
        qoro_event_loop_subscribe_stream_buffer(
            pipe->event_loop, pipe->sending,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventOut | event), on_send_space, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideCallback callback, QoroEventLoopEvent event) {
    check_modifiers(checked(pipe), event);
    // The other end's pipe_free takes this token along with its own, and that is the change the
    // subscription below waits for.
    unsubscribe_if(pipe, own_presence(pipe));
    pipe->on_pipe_broken = callback;
    if (callback != nullptr) {
        qoro_event_loop_subscribe_semaphore(
            pipe->event_loop, own_presence(pipe),
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventOut | event), on_presence, pipe);
    }
}

}  // extern "C"
