/*
 * The input service "InputSrv": the three buttons, the five-position switch
 * and the encoder. Buttons and switch positions are debounced; every event
 * is published on the pubsub of the record "input_events" (subscribers get
 * a const InputCommonEvent*, in the service's thread) and then sent to the
 * other side on channel 0, one 4-byte message per event.
 *
 * The record "input" is the Input instance; it appears only after the first
 * pin scan, so its absolute state already shows what is held at power-up.
 */
#pragma once

#include <stdint.h>

#include "input_event.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Input Input;

/* Which buttons are down (InputButtonMask bits) and where the switch stands. */
typedef struct __attribute__((packed)) {
    uint8_t buttons;
    InputSwitchPosition switch_position;
} InputAbsoluteState;

/* The service thread; never returns. */
int32_t input_srv(void* p);

/* A copy taken under the state's lock; any thread. */
InputAbsoluteState input_get_absolute_state(Input* instance);

#ifdef __cplusplus
}

static_assert(sizeof(InputAbsoluteState) == 2, "absolute state layout");
#endif
