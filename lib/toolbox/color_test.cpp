/*
 * Checks the colour conversion against worked values at the region borders, then the alpha byte
 * and the layout in memory. The expected numbers include the rounding of the integer formulas, so
 * a change to a shift or to the order of multiplications shows up here.
 */
#include <gtest/gtest.h>

#include "toolbox/color.h"

namespace {

TEST(ToolboxColor, HsvToRgbAcrossTheSixRegions) {
    const struct {
        ColorHsv hsv;
        uint8_t r, g, b;
    } cases[] = {
        {{0, 255, 255, 0}, 255, 0, 0},     // region 0: red
        {{43, 255, 255, 0}, 254, 255, 0},  // region 1 starts
        {{85, 255, 255, 0}, 3, 255, 0},
        {{128, 255, 255, 0}, 0, 255, 252},  // region 2
        {{171, 255, 255, 0}, 0, 3, 255},    // region 3
        {{172, 255, 255, 0}, 0, 0, 255},    // region 4 starts
        {{214, 255, 255, 0}, 252, 0, 255},
        {{215, 255, 255, 0}, 255, 0, 254},  // region 5 starts
        {{255, 255, 255, 0}, 255, 0, 15},
        {{0, 128, 200, 0}, 200, 100, 99},  // partial saturation and value
        {{100, 0, 77, 0}, 77, 77, 77},     // no saturation: grey at the value
        {{200, 0, 0, 0}, 0, 0, 0},
    };
    // Full hue 43 gives red 254, not 255, because 255 * 255 >> 8 is 254. Hue 0 with saturation 128
    // and value 200 gives 127 * 200 >> 8 = 99 and 128 * 200 >> 8 = 100.
    for (const auto& c : cases) {
        const Color rgb = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ(rgb.r, c.r) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s);
        EXPECT_EQ(rgb.g, c.g) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s);
        EXPECT_EQ(rgb.b, c.b) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s);
    }
}

TEST(ToolboxColor, AlphaPassesThroughAndBytesAreBlueGreenRedAlpha) {
    // Saturation 0 takes the early grey return and 255 the region table; both paths set alpha
    // themselves.
    for (uint8_t saturation : {0, 255}) {
        const Color rgb = color_hsv_to_rgb({0, saturation, 255, 0x5A});
        EXPECT_EQ(rgb.a, 0x5A);
    }
    const Color red = color_hsv_to_rgb({0, 255, 255, 0x11});
    const auto* bytes = reinterpret_cast<const uint8_t*>(&red);
    EXPECT_EQ(bytes[0], 0);     // blue
    EXPECT_EQ(bytes[2], 255);   // red
    EXPECT_EQ(bytes[3], 0x11);  // alpha
}

}  // namespace
