// The status light end to end: the firmware's `main` on the board, presets
// from inside the firmware (a test thread calling status_lights_run_preset)
// and light commands from the peer on channel 3, read back from the PWM
// block's duty trace. Board time only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "light_trace.h"
#include "peer_board.h"
#include "peer_lights.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "sim/board.h"
#include "status_lights.h"
#include "toolbox/color.h"

using intercom_test::log_line;
using light_trace::Step;
using light_trace::step_of;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kShortly = 50 * sim::kMillisecond;
// A step follows its timer's tick by the service's own work: microseconds.
// A step lands on its tick, but other threads may delay its write by part
// of a tick.
constexpr double kStepJitterMs = 0.9;

constexpr Color kRed = {0, 0, 255, 255};
constexpr Color kBlack = {0, 0, 0, 255};

double ms(sim::Time t) {
    return static_cast<double>(t) / static_cast<double>(sim::kMillisecond);
}

sim::Time now() {
    return sim::Board::get().now();
}

// The scaled step of a colour at a brightness, as the PWM shows it.
Step shown(Color color, float brightness = 1.0f) {
    return step_of(status_lights_scale_component(color.r, brightness),
                   status_lights_scale_component(color.g, brightness),
                   status_lights_scale_component(color.b, brightness));
}

std::vector<Step> first(const std::vector<Step>& steps, size_t count) {
    return std::vector<Step>(
        steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(count, steps.size())));
}

// The firmware booted with the peer on the line and the light's channel
// open; a test thread in the firmware runs what the test hands it.
class StatusLightsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            lights_ = static_cast<StatusLights*>(qoro_record_open("status_lights"));
            jobs_.serve();
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
        ASSERT_TRUE(other_side.run_until(
            [this] { return other_side.link().firmware_ready(IntercomChannelIdStatusLights); },
            kShortly));
        // The boot's information report logs while it runs: timings are
        // measured once it is over.
        intercom_test::run_until_logged(log_line('D', "SlInfo", "Info sent"), 2 * sim::kSecond);
        light_trace::clear();
    }

    // Runs `job` in the firmware's test thread and waits until it returned.
    void in_firmware(std::function<void()> job) {
        ASSERT_TRUE(jobs_.run(std::move(job), kShortly));
    }
    // Hands `job` to the firmware's test thread without waiting for it.
    void work_for_firmware(std::function<void()> job) { jobs_.post(std::move(job)); }
    StatusLights* lights() const { return lights_; }
    void run_preset(StatusLightsPreset preset, Color color) {
        in_firmware([this, preset, color] { status_lights_run_preset(lights_, preset, color); });
    }
    // Sends from the peer and runs until the service has shown it (or `within`).
    void run_until_steps(size_t count, sim::Time within) {
        ASSERT_TRUE(sim::Board::get().run_until(
            [count] { return light_trace::steps().size() >= count; }, within))
            << light_trace::steps().size() << " steps";
    }
    void run_until_lit(bool lit) {
        ASSERT_TRUE(
            sim::Board::get().run_until([lit] { return light_trace::lit() == lit; }, kShortly));
    }
    void run_for(sim::Time duration) {
        sim::Board::get().run_for(duration);
        ASSERT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    }

    peer::BoardPeer other_side;
    peer::LightCommands light_commands{other_side.link()};

  private:
    StatusLights* lights_ = nullptr;
    intercom_test::FirmwareJobs jobs_;
};

// ---- presets: step sequence and period

struct PresetCase {
    const char* name;
    StatusLightsPreset preset;
    Color color;
    uint32_t period_ms;
    // The colour of step i (0-based), before scaling.
    std::function<Color(size_t)> colour_of_step;
    size_t steps;  // how many steps to check
};

void PrintTo(const PresetCase& c, std::ostream* out) {
    *out << c.name;
}

uint8_t fade_level(size_t step) {
    const uint32_t t = step % 256;
    return static_cast<uint8_t>((t & 0x80u) != 0 ? 255u - t : t + 1u);
}

const PresetCase kPresetCases[] = {
    {"StaticColor", StatusLightsPresetStaticColor, kRed, 1000, [](size_t) { return kRed; }, 5},
    // Components of 128 or more follow the level; the others stay 0.
    {"Fade",
     StatusLightsPresetFade,
     {100, 200, 255, 255},
     10,
     [](size_t i) {
         const uint8_t level = fade_level(i);
         return Color{0, level, level, 0};
     },
     300},
    // The requested colour is ignored: hue 1, 2, ... at saturation 255, value 16.
    {"RainbowGradient", StatusLightsPresetRainbowGradient, kRed, 16,
     [](size_t i) {
         return color_hsv_to_rgb({static_cast<uint8_t>(i + 1), 255, 16, 0});
     },
     300},
    {"Blink",
     StatusLightsPresetBlink,
     {10, 20, 30, 255},
     500,
     [](size_t i) {
         return i % 2 == 0 ? Color{10, 20, 30, 255} : kBlack;
     },
     8},
};

class StatusLightsPresets : public StatusLightsFixture,
                            public ::testing::WithParamInterface<PresetCase> {};

TEST_P(StatusLightsPresets, StepsAtTheirPeriodFromTheFirstAtOnce) {
    const PresetCase& c = GetParam();
    const sim::Time asked = now();
    run_preset(c.preset, c.color);
    run_until_steps(c.steps, (c.steps + 1) * c.period_ms * sim::kMillisecond);
    const std::vector<Step> steps = first(light_trace::steps(), c.steps);
    std::vector<Step> expected;
    for (size_t i = 0; i < c.steps; ++i) {
        expected.push_back(shown(c.colour_of_step(i)));
    }
    EXPECT_THAT(steps, ElementsAreArray(expected));
    EXPECT_LT(ms(steps[0].at - asked), 2.5);  // the test thread looks for work every 1 ms
    for (size_t i = 1; i < steps.size(); ++i) {
        ASSERT_NEAR(ms(steps[i].at - steps[i - 1].at), c.period_ms, kStepJitterMs) << "step " << i;
    }
    // No drift: the delays do not add up.
    const double span = ms(steps.back().at - steps.front().at);
    EXPECT_NEAR(span, c.period_ms * (steps.size() - 1.0), kStepJitterMs);
    EXPECT_TRUE(light_trace::lit());
}

INSTANTIATE_TEST_SUITE_P(StatusLights, StatusLightsPresets, ::testing::ValuesIn(kPresetCases),
                         [](const ::testing::TestParamInfo<PresetCase>& info) {
                             return info.param.name;
                         });

// Colour, black, colour, black, colour, black at full brightness, then the
// timer and the PWM stop: the light is off and nothing more is written.
TEST_F(StatusLightsFixture, NotificationShowsSixStepsAtFullBrightnessThenStops) {
    const Color blue = {255, 0, 0, 255};
    // Dimmed, but the notification overrides it. With no preset yet nothing is written.
    light_commands.set_brightness(30);
    run_for(kShortly);
    ASSERT_TRUE(light_trace::steps().empty());
    run_preset(StatusLightsPresetNotification, blue);
    run_for(3 * sim::kSecond);
    const std::vector<Step> steps = light_trace::steps();
    EXPECT_THAT(steps, ElementsAreArray({shown(blue), shown(kBlack), shown(blue), shown(kBlack),
                                         shown(blue), shown(kBlack)}));
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_NEAR(ms(steps[5].at - steps[0].at), 2500.0, kStepJitterMs);
    EXPECT_FALSE(light_trace::lit());

    // A brightness change writes the last colour again, but nothing shows it.
    light_commands.set_brightness(80);
    run_until_steps(7, kShortly);
    EXPECT_FALSE(light_trace::lit());
    run_for(5 * sim::kSecond);
    EXPECT_EQ(light_trace::steps().size(), 7u);
}

// ---- brightness

TEST_F(StatusLightsFixture, BrightnessAppliesAtOnceAndToLaterSteps) {
    run_preset(StatusLightsPresetStaticColor, kRed);
    run_until_steps(1, kShortly);
    light_commands.set_brightness(0);
    run_until_steps(2, kShortly);
    const std::vector<Step> steps = light_trace::steps();
    // Red 4 at brightness 0, not 0; green and blue stay 0.
    EXPECT_EQ(steps[1], step_of(4, 0, 0));
    EXPECT_LT(ms(steps[1].at - steps[0].at), 100.0);
    run_until_steps(3, 1100 * sim::kMillisecond);
    EXPECT_EQ(light_trace::steps()[2], step_of(4, 0, 0));

    light_commands.set_brightness(100);
    run_until_steps(4, kShortly);
    EXPECT_EQ(light_trace::steps()[3], step_of(65535, 0, 0));
    light_commands.set_brightness(50);
    run_until_steps(5, kShortly);
    EXPECT_EQ(light_trace::steps()[4], shown(kRed, 0.5f));
}

// ---- stopping

TEST_F(StatusLightsFixture, OffStopsARunningFade) {
    run_preset(StatusLightsPresetFade, {0, 0, 255, 255});
    run_until_steps(20, 300 * sim::kMillisecond);
    ASSERT_TRUE(light_trace::lit());
    run_preset(StatusLightsPresetOff, kBlack);
    run_until_lit(false);
    const size_t written = light_trace::steps().size();
    run_for(sim::kSecond);
    EXPECT_EQ(light_trace::steps().size(), written);
    EXPECT_FALSE(light_trace::lit());
}

TEST_F(StatusLightsFixture, ALinkErrorTurnsTheLightOffUntilTheNextPreset) {
    run_preset(StatusLightsPresetBlink, kRed);
    run_until_steps(2, sim::kSecond);
    ASSERT_TRUE(light_trace::lit());
    // A block that fails the frame check ends the link.
    const std::vector<uint8_t> garbage(INTERCOM_FRAME_SIZE, 0xFF);
    other_side.link().send_raw(garbage.data(), garbage.size());
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorFraming, kShortly));
    run_until_lit(false);
    const size_t written = light_trace::steps().size();
    run_for(3 * sim::kSecond);
    EXPECT_FALSE(light_trace::lit());
    EXPECT_EQ(light_trace::steps().size(), written);

    // Only the firmware itself can light it again.
    run_preset(StatusLightsPresetStaticColor, kRed);
    run_until_steps(written + 1, kShortly);
    EXPECT_TRUE(light_trace::lit());
    EXPECT_EQ(light_trace::steps().back(), shown(kRed));
}

// The link fails just after coming up, while the service waits to open its
// channel (the other side stops listening at once): its loop keeps
// running, and the light follows what the firmware asks.
TEST(StatusLightsLinkLostAtOnce, TheLightStillFollowsTheFirmware) {
    peer::BoardPeer other_side;
    intercom_test::FirmwareJobs jobs;
    StatusLights* lights = nullptr;
    intercom_test::boot_firmware([&] {
        intercom_test::watch_status();
        lights = static_cast<StatusLights*>(qoro_record_open("status_lights"));
        jobs.serve();
    });
    other_side.link().set_observer([&](const peer::LinkEvent& event) {
        if (event.kind == peer::LinkEvent::Kind::LinkUp) {
            other_side.link().set_rts(false);
        }
    });
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorTimeout, 4 * sim::kSecond));
    light_trace::clear();
    ASSERT_TRUE(jobs.run(
        [&] { status_lights_run_preset(lights, StatusLightsPresetStaticColor, kRed); }, kShortly));
    ASSERT_TRUE(
        sim::Board::get().run_until([] { return !light_trace::steps().empty(); }, kShortly));
    EXPECT_TRUE(light_trace::lit());
    EXPECT_EQ(light_trace::steps().back(), shown(kRed));
    ASSERT_TRUE(jobs.run([&] { status_lights_run_preset(lights, StatusLightsPresetOff, kBlack); },
                         kShortly));
    ASSERT_TRUE(sim::Board::get().run_until([] { return !light_trace::lit(); }, kShortly));
}

// A preset above 5 from inside the firmware is a programming error.
TEST_F(StatusLightsFixture, APresetAboveFiveFromInsideTheFirmwareIsFatal) {
    work_for_firmware(
        [this] { status_lights_run_preset(lights(), static_cast<StatusLightsPreset>(6), kRed); });
    ASSERT_TRUE(sim::Board::get().run_until([] { return sim::Board::get().halted(); }, kShortly));
    // Once halted, the log port holds everything that was on its way.
    EXPECT_THAT(intercom_test::log(), HasSubstr("qoro_check failed"));
    EXPECT_TRUE(light_trace::steps().empty());
}

// ---- channel 3

TEST_F(StatusLightsFixture, CommandsFromTheOtherSideRunPresets) {
    light_commands.run_preset(StatusLightsPresetStaticColor, {0, 255, 0, 255});
    run_until_steps(1, kShortly);
    EXPECT_EQ(light_trace::steps()[0], step_of(0, 65535, 0));
    EXPECT_TRUE(light_trace::lit());
    light_commands.run_preset(StatusLightsPresetOff, kBlack);
    ASSERT_TRUE(sim::Board::get().run_until([] { return !light_trace::lit(); }, kShortly));
}

struct InvalidCommand {
    const char* name;
    std::vector<uint8_t> message;
    std::string warning;
};

void PrintTo(const InvalidCommand& c, std::ostream* out) {
    *out << c.name;
}

class StatusLightsInvalidCommands : public StatusLightsFixture,
                                    public ::testing::WithParamInterface<InvalidCommand> {};

// A message outside the limits is dropped with a warning: the light does
// not change and the channel goes on working.
TEST_P(StatusLightsInvalidCommands, AreDroppedWithAWarning) {
    light_commands.run_preset(StatusLightsPresetStaticColor, kRed);
    run_until_steps(1, kShortly);
    const std::vector<uint8_t>& message = GetParam().message;
    const uint8_t none = 0;
    light_commands.send_message(message.empty() ? &none : message.data(), message.size());
    const std::string warning = log_line('W', "StatusLights", GetParam().warning);
    ASSERT_TRUE(intercom_test::run_until_logged(warning, kShortly));
    run_for(kShortly);
    EXPECT_EQ(light_trace::steps().size(), 1u);
    EXPECT_EQ(light_trace::steps()[0], shown(kRed));
    EXPECT_TRUE(light_trace::lit());
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusOk);

    light_commands.set_brightness(0);
    run_until_steps(2, kShortly);
    EXPECT_EQ(light_trace::steps()[1], step_of(4, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    StatusLights, StatusLightsInvalidCommands,
    ::testing::Values(
        InvalidCommand{"Empty", {}, "Dropped command of 0 bytes"},
        InvalidCommand{"FiveBytes", {0, 1, 0, 0, 255}, "Dropped command of 5 bytes"},
        InvalidCommand{"SevenBytes", {0, 1, 0, 0, 255, 255, 0}, "Dropped command of 7 bytes"},
        InvalidCommand{"TwoCommandsInOne",
                       {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                       "Dropped command of 12 bytes"},
        InvalidCommand{"IdTwo", {2, 0, 0, 0, 0, 0}, "Dropped command with id 2"},
        InvalidCommand{"Id255", {255, 0, 0, 0, 0, 0}, "Dropped command with id 255"},
        InvalidCommand{"PresetSix", {0, 6, 0, 255, 0, 255}, "Dropped command with preset 6"},
        InvalidCommand{"Preset255", {0, 255, 0, 255, 0, 255}, "Dropped command with preset 255"},
        InvalidCommand{
            "Brightness101", {1, 101, 0, 0, 0, 0}, "Dropped command with brightness 101"},
        InvalidCommand{
            "Brightness255", {1, 255, 0, 0, 0, 0}, "Dropped command with brightness 255"}),
    [](const ::testing::TestParamInfo<InvalidCommand>& info) { return info.param.name; });

// The unused bytes of SetBrightness carry no meaning.
TEST_F(StatusLightsFixture, SetBrightnessIgnoresItsUnusedBytes) {
    light_commands.run_preset(StatusLightsPresetStaticColor, kRed);
    run_until_steps(1, kShortly);
    const uint8_t message[] = {1, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    light_commands.send_message(message, sizeof(message));
    run_until_steps(2, kShortly);
    EXPECT_EQ(light_trace::steps()[1], step_of(4, 0, 0));
    EXPECT_THAT(intercom_test::log(), ::testing::Not(HasSubstr("[W][StatusLights]")));
}

}  // namespace
