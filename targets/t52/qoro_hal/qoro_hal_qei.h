/* The quadrature encoder: signed position deltas of the knob. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    HalQeiStateIDLE = 0,     /* the knob rests */
    HalQeiStateStart = 1,    /* it has started to move */
    HalQeiStateRotation = 2, /* it turns: one report per velocity window */
    HalQeiStateStop = 3,     /* not entered */
} QoroHalQeiState;

/* Called in the QEI interrupt with the movement since the previous call. */
typedef void (*QoroHalQeiDeltaPosCallback)(int16_t delta, void* context);

/* Pins, clock gate, QEI block and its interrupt slot. */
void qoro_hal_qei_init(void);
void qoro_hal_qei_set_delta_pos_callback(QoroHalQeiDeltaPosCallback callback, void* context);

#ifdef __cplusplus
}
#endif
