/*
 * The status lights service "StatusLightsSrv": the RGB status light. It runs
 * one preset at a time (status_lights_command.h), each stepped by a periodic
 * timer, scaled by a global brightness through a gamma curve into 16-bit PWM
 * duty values. Commands come from the other side on channel 3 (receive
 * only, checked, no reply) and from inside the firmware through
 * status_lights_run_preset; the light works without the link.
 *
 * Record "status_lights": the StatusLights instance.
 */
#pragma once

#include <stdint.h>

#include "status_lights_command.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusLights StatusLights;

/* The service thread; never returns. */
int32_t status_lights_srv(void* p);

/* Queues a RunPreset from any thread, waiting for space; the preset starts
 * when the service takes it. A preset above 5 is a fatal check. */
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

/* One colour component (0 to 255) at a brightness (clamped to 0.0 .. 1.0)
 * as a 16-bit duty value: 0 stays 0, anything else gives at least 4. */
uint16_t status_lights_scale_component(uint8_t component, float brightness);

#ifdef __cplusplus
}
#endif
