/* The light's presets: one constant descriptor each, and the table indexed
 * by StatusLightsPreset (no descriptor for Off). Firmware only. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "status_lights_command.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A running preset's state, owned by its descriptor. */
typedef struct StatusLightsGenericPreset StatusLightsGenericPreset;

typedef struct {
    StatusLightsGenericPreset* (*alloc)(const Color* color);
    void (*free)(StatusLightsGenericPreset* state);
    /* The next step's colour. */
    void (*run)(StatusLightsGenericPreset* state, Color* out);
    uint32_t period_ms;
    uint32_t repeat_count;    /* steps before the preset ends itself; 0: forever */
    bool override_brightness; /* steps are shown at full brightness */
} StatusLightsPresetBase;

extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];

#ifdef __cplusplus
}
#endif
