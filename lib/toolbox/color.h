/* Colours of the status light and the HSV conversion of its rainbow preset. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* In this byte order; the light ignores alpha. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

/* Hue, saturation and value, each 0 to 255. */
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;
} ColorHsv;

/* Integer conversion with the hue in six regions of 43; alpha is copied. */
Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
