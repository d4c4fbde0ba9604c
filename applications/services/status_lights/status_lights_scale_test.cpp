// The light's gamma curve: a component and a brightness to a 16-bit duty value.
#include <gtest/gtest.h>

#include "status_lights.h"

namespace {

struct ScaleCase {
    uint8_t component;
    float brightness;
    uint16_t value;
};

TEST(StatusLightsScale, ComponentsAtBrightness) {
    const ScaleCase cases[] = {
        {255, 1.0f, 65535},  // 65539.5 before the clamp
        {128, 1.0f, 32900},
        {1, 1.0f, 261},
        {0, 1.0f, 0},
        {0, 0.0f, 0},
        // A lit component never goes below 4, even at brightness 0.
        {1, 0.0f, 4},
        {128, 0.0f, 4},
        {255, 0.0f, 4},
        // Out of range brightness is clamped.
        {255, 1.5f, 65535},
        {255, -0.5f, 4},
        // 255 x 0.5^1.85 x 257 + 4.5
        {255, 0.5f, 18183},
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.value)
            << "component " << static_cast<int>(c.component) << " at " << c.brightness;
    }
}

TEST(StatusLightsScale, RisesWithComponentAndBrightness) {
    for (int component = 1; component < 255; ++component) {
        EXPECT_LT(status_lights_scale_component(static_cast<uint8_t>(component), 1.0f),
                  status_lights_scale_component(static_cast<uint8_t>(component + 1), 1.0f));
    }
    for (int percent = 0; percent < 100; ++percent) {
        EXPECT_LE(status_lights_scale_component(200, static_cast<float>(percent) * 0.01f),
                  status_lights_scale_component(200, static_cast<float>(percent + 1) * 0.01f));
    }
}

}  // namespace
