/*
 * Pipes: a two-ended in-memory byte channel between threads. Each end sends
 * into the other end's receive buffer and receives from its own; either end
 * can be watched from an event loop. Freeing either end breaks the pipe for
 * both; the memory goes with the second free.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;      /* bytes */
    size_t trigger_level; /* bytes */
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);
/* Blocking: until everything moved or the pipe is broken; returns the count moved. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

/* This end becomes the calling thread's standard output and input. */
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, QoroEventLoop* event_loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
/* `event` holds only modifiers (Edge, Once); a null callback only unsubscribes. */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideCallback callback,
                                    QoroEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideCallback callback,
                                   QoroEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideCallback callback, QoroEventLoopEvent event);

#ifdef __cplusplus
}
#endif
