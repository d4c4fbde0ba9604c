/*
 * The input event: the payload of every channel-0 message to the other side
 * and of every "input_events" publication, shared by the firmware and the
 * peer (tools/peer). 4 bytes: the device, a pad byte (not set by the sender,
 * ignored by receivers), then a button and its action, a switch position
 * (byte 3 not set) or a signed 16-bit encoder delta, little-endian.
 *
 * The device, button and switch types are the pin table's
 * (qoro_hal_resources.h).
 */
#pragma once

#include <stdint.h>

#include "qoro_hal_resources.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef struct __attribute__((packed)) {
    InputDevice device;
    uint8_t padding;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            InputButton button;
            InputAction action;
        };                                   /* InputDeviceButton */
        InputSwitchPosition switch_position; /* InputDeviceSwitch */
        int16_t encoder_delta;               /* InputDeviceEncoder */
    };
} InputCommonEvent;

#ifdef __cplusplus
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the encoder delta is little-endian");
static_assert(sizeof(InputCommonEvent) == 4, "input event layout");
static_assert(__builtin_offsetof(InputCommonEvent, button) == 2, "input event layout");
static_assert(__builtin_offsetof(InputCommonEvent, action) == 3, "input event layout");
static_assert(__builtin_offsetof(InputCommonEvent, switch_position) == 2, "input event layout");
static_assert(__builtin_offsetof(InputCommonEvent, encoder_delta) == 2, "input event layout");
#endif
