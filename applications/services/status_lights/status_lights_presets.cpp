// The presets' animations: one call of `run` per step.
#include "status_lights_presets.h"

#include <stdlib.h>

namespace {

// Holds the light animations and the table the service picks them from. Each entry pairs an alloc,
// which copies the requested colour or a fixed start into heap state, with a run that gives one
// colour and advances that state, and with its timing. The service owns the state in between and
// hands it back to free.
constexpr Color kBlack = {0, 0, 0, 255};

struct StaticColorState {
    Color color;
};

struct FadeState {
    uint8_t tick;
    Color color;
};

struct RainbowState {
    ColorHsv color;
};

struct BlinkState {
    Color color;
    bool is_on;
};

// An unchecked cast: run must get the state made by the alloc of the same table entry.
template <typename State>
State* state_of(StatusLightsGenericPreset* state) {
    return reinterpret_cast<State*>(state);
}

template <typename State>
StatusLightsGenericPreset* make_state(const State& initial) {
    auto* state = static_cast<State*>(malloc(sizeof(State)));
    *state = initial;
    return reinterpret_cast<StatusLightsGenericPreset*>(state);
}

void free_state(StatusLightsGenericPreset* state) {
    free(state);
}

StatusLightsGenericPreset* static_color_alloc(const Color* color) {
    return make_state(StaticColorState{*color});
}

// The period only applies the colour again.
void static_color_run(StatusLightsGenericPreset* state, Color* out) {
    *out = state_of<StaticColorState>(state)->color;
}

StatusLightsGenericPreset* fade_alloc(const Color* color) {
    return make_state(FadeState{0, *color});
}

// Levels 1, 2 .. 128, 127 .. 1, 0, on the components of 128 or more only.
void fade_run(StatusLightsGenericPreset* state, Color* out) {
    FadeState* fade = state_of<FadeState>(state);
    const uint8_t t = fade->tick;
    fade->tick = static_cast<uint8_t>(t + 1);
    // Tick 0 gives 1, 127 gives 128, 128 gives 127 and 255 gives 0; then the tick wraps. At 10 ms
    // a step, one cycle lasts 2560 ms.
    const uint32_t level = (t & 0x80u) != 0 ? 255u - t : t + 1u;
    // The shift leaves 1 or 0, so 165 and 255 fade alike and 127 stays dark.
    out->r = static_cast<uint8_t>((fade->color.r >> 7) * level);
    out->g = static_cast<uint8_t>((fade->color.g >> 7) * level);
    out->b = static_cast<uint8_t>((fade->color.b >> 7) * level);
}

// Ignores the requested colour.
StatusLightsGenericPreset* rainbow_alloc(const Color*) {
    return make_state(RainbowState{{0, 255, 16, 0}});
}

void rainbow_run(StatusLightsGenericPreset* state, Color* out) {
    RainbowState* rainbow = state_of<RainbowState>(state);
    // Wraps from 255 to 0, so a full turn takes 256 steps of 16 ms, about 4.1 s.
    rainbow->color.h = static_cast<uint8_t>(rainbow->color.h + 1);
    *out = color_hsv_to_rgb(rainbow->color);
}

StatusLightsGenericPreset* blink_alloc(const Color* color) {
    return make_state(BlinkState{*color, false});
}

// The colour first, then black, and so on.
void blink_run(StatusLightsGenericPreset* state, Color* out) {
    BlinkState* blink = state_of<BlinkState>(state);
    *out = blink->is_on ? kBlack : blink->color;
    blink->is_on = !blink->is_on;
}

constexpr StatusLightsPresetBase kStaticColor = {
    static_color_alloc, free_state, static_color_run, 1000, 0, false};
constexpr StatusLightsPresetBase kFade = {fade_alloc, free_state, fade_run, 10, 0, false};
constexpr StatusLightsPresetBase kRainbow = {rainbow_alloc, free_state, rainbow_run, 16, 0, false};
constexpr StatusLightsPresetBase kBlink = {blink_alloc, free_state, blink_run, 500, 0, false};
// Six steps make three flashes; an even count ends on black.
constexpr StatusLightsPresetBase kNotification = {blink_alloc, free_state, blink_run, 500, 6, true};

}  // namespace

extern "C" {

// Indexed by StatusLightsPreset, so the order must match the enum; the service takes null as Off.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr, &kStaticColor, &kFade, &kRainbow, &kBlink, &kNotification,
};

}  // extern "C"
