/*
 * The light command: the payload of every channel-3 message from the other
 * side and the item of the service's command queue, shared by the firmware
 * and the peer (tools/peer). Exactly 6 bytes, one command per message: the
 * id, then for RunPreset the preset and its colour (b, g, r, a), for
 * SetBrightness the brightness in percent and four unused bytes.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetNotification = 5,
    StatusLightsPresetsCount = 6,
} StatusLightsPreset;

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
} StatusLightsCommandId;

#define STATUS_LIGHTS_BRIGHTNESS_MAX 100u

typedef struct __attribute__((packed)) {
    StatusLightsCommandId id;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
        struct __attribute__((packed)) {
            uint8_t brightness; /* percent, 0 to 100 */
            uint8_t unused[4];
        } set_brightness;
    };
} StatusLightsCommand;

/* Why a message is not a valid command. */
typedef enum : uint8_t {
    StatusLightsCommandCheckOk = 0,
    StatusLightsCommandCheckSize,
    StatusLightsCommandCheckId,
    StatusLightsCommandCheckPreset,
    StatusLightsCommandCheckBrightness,
} StatusLightsCommandCheck;

#ifdef __cplusplus
}

static_assert(sizeof(Color) == 4, "colour layout");
static_assert(sizeof(StatusLightsCommand) == 6, "light command layout");
static_assert(__builtin_offsetof(StatusLightsCommand, run_preset.preset) == 1, "command layout");
static_assert(__builtin_offsetof(StatusLightsCommand, run_preset.color) == 2, "command layout");
static_assert(__builtin_offsetof(StatusLightsCommand, set_brightness.brightness) == 1,
              "command layout");

/* Checks a message from the other side and copies it to `command` when valid. */
inline StatusLightsCommandCheck status_lights_command_parse(const void* data, size_t size,
                                                            StatusLightsCommand* command) {
    if (data == nullptr || size != sizeof(StatusLightsCommand)) {
        return StatusLightsCommandCheckSize;
    }
    StatusLightsCommand parsed;
    memcpy(&parsed, data, sizeof(parsed));
    switch (parsed.id) {
        case StatusLightsCommandIdRunPreset:
            if (parsed.run_preset.preset >= StatusLightsPresetsCount) {
                return StatusLightsCommandCheckPreset;
            }
            break;
        case StatusLightsCommandIdSetBrightness:
            if (parsed.set_brightness.brightness > STATUS_LIGHTS_BRIGHTNESS_MAX) {
                return StatusLightsCommandCheckBrightness;
            }
            break;
        default:
            return StatusLightsCommandCheckId;
    }
    *command = parsed;
    return StatusLightsCommandCheckOk;
}

inline StatusLightsCommand status_lights_command_run_preset(StatusLightsPreset preset,
                                                            Color color) {
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdRunPreset;
    command.run_preset.preset = preset;
    command.run_preset.color = color;
    return command;
}

inline StatusLightsCommand status_lights_command_set_brightness(uint8_t brightness) {
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdSetBrightness;
    command.set_brightness.brightness = brightness;
    return command;
}
#endif
