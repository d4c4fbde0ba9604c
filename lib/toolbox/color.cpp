/*
 * Integer HSV conversion: the hue selects a region and a position in it, saturation and value give
 * three scaled levels, and a table assigns those to the channels.
 */
#include "toolbox/color.h"

static_assert(sizeof(Color) == 4, "blue, green, red, alpha");
static_assert(sizeof(ColorHsv) == 4, "hue, saturation, value, alpha");

extern "C" Color color_hsv_to_rgb(ColorHsv hsv) {
    // The formulas below would turn value 77 into 77, 76, 76, as 255 * 77 >> 8 is 76; this keeps
    // grey exact.
    if (hsv.s == 0) {
        return Color{.b = hsv.v, .g = hsv.v, .r = hsv.v, .a = hsv.a};
    }
    const unsigned s = hsv.s;
    const uint8_t v = hsv.v;
    const unsigned region = hsv.h / 43u;  // 0 to 5; hues 215 to 255 are region 5
    // Hue 85 is 42 steps into region 1, which gives 252.
    const unsigned remainder = ((hsv.h % 43u) * 6u) & 0xFFu;
    const auto p = static_cast<uint8_t>(((255u - s) * v) >> 8);
    const auto q = static_cast<uint8_t>(((255u - ((remainder * s) >> 8)) * v) >> 8);
    const auto t = static_cast<uint8_t>(((255u - (((255u - remainder) * s) >> 8)) * v) >> 8);
    struct Rgb {
        uint8_t r, g, b;
    };
    const Rgb by_region[6] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    const Rgb& rgb = by_region[region];
    return Color{.b = rgb.b, .g = rgb.g, .r = rgb.r, .a = hsv.a};
}
