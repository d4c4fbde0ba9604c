// The input service end to end: the firmware's `main` on the board, pins
// and the encoder driven through the device models in board time, events
// seen by a subscriber of "input_events" in the firmware and by the peer on
// channel 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_controls.h"
#include "input.h"
#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_input.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "sim/board.h"

namespace controls = firmware::controls;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kShortly = 50 * sim::kMillisecond;
// Well past the 20 ms that a settled contact takes to be accepted.
constexpr sim::Time kSettled = 100 * sim::kMillisecond;

sim::Time now() {
    return sim::Board::get().now();
}

double ms(sim::Time t) {
    return static_cast<double>(t) / static_cast<double>(sim::kMillisecond);
}

InputCommonEvent button(InputButton which, InputAction action) {
    InputCommonEvent event = {};
    event.device = InputDeviceButton;
    event.button = which;
    event.action = action;
    return event;
}

InputCommonEvent switch_to(InputSwitchPosition position) {
    InputCommonEvent event = {};
    event.device = InputDeviceSwitch;
    event.switch_position = position;
    return event;
}

InputCommonEvent encoder(int16_t delta) {
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    return event;
}

// Events compare by what they mean: the pad byte, and byte 3 of a switch
// event, are not set by the sender.
std::string text(const InputCommonEvent& event) {
    return peer::describe(event);
}

std::vector<std::string> texts(const std::vector<InputCommonEvent>& events) {
    std::vector<std::string> all;
    for (const InputCommonEvent& event : events) {
        all.push_back(text(event));
    }
    return all;
}

std::vector<std::string> texts(std::initializer_list<InputCommonEvent> events) {
    return texts(std::vector<InputCommonEvent>(events));
}

struct Published {
    InputCommonEvent event;
    sim::Time at;
};
std::vector<Published> published;

void record_published(const void* message, void*) {
    published.push_back({*static_cast<const InputCommonEvent*>(message), sim::clock().now()});
}

std::vector<InputCommonEvent> published_events() {
    std::vector<InputCommonEvent> events;
    for (const Published& p : published) {
        events.push_back(p.event);
    }
    return events;
}

// Toggles of one pin at times after a start: the outside's bouncing contact.
struct Edge {
    double at_ms;
    bool pressed;
};

void schedule(const InputPin& pin, sim::Time start, const std::vector<Edge>& edges) {
    for (const Edge& edge : edges) {
        const sim::Time at = start + static_cast<sim::Time>(edge.at_ms * sim::kMillisecond);
        const InputPin* row = &pin;
        const bool pressed = edge.pressed;
        sim::clock().schedule_at(at, [row, pressed] { controls::set_pin(*row, pressed); });
    }
}

// The firmware with a test thread that subscribes to "input_events" and then
// runs what the test hands it; the peer on the line, its channel 0 declared
// unless a test holds it back.
class InputFixture : public ::testing::Test {
  protected:
    // `declare_input`: the peer declares channel 0 as soon as the link is up.
    void boot(bool start_link = true, bool declare_input = true) {
        if (declare_input) {
            peer_events.emplace(other_side.link());
        }
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            input_ = static_cast<Input*>(qoro_record_open("input"));
            qoro_pubsub_subscribe(static_cast<QoroPubSub*>(qoro_record_open("input_events")),
                                  record_published, nullptr);
            subscribed_ = true;
            jobs_.serve();
        });
        ASSERT_TRUE(sim::Board::get().run_until([this] { return subscribed_; }, kShortly));
        if (start_link) {
            link_up();
        }
    }
    void link_up() {
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
        ASSERT_TRUE(other_side.run_until(
            [this] { return other_side.link().firmware_ready(IntercomChannelIdInput); }, kShortly));
    }
    InputAbsoluteState absolute_state() {
        InputAbsoluteState state = {};
        EXPECT_TRUE(
            jobs_.run([this, &state] { state = input_get_absolute_state(input_); }, kShortly));
        return state;
    }
    const std::vector<InputCommonEvent>& received() { return peer_events->events(); }
    bool run_until_received(size_t count, sim::Time within = kSettled) {
        return sim::Board::get().run_until([&] { return received().size() >= count; }, within);
    }
    bool run_until_published(size_t count, sim::Time within = kSettled) {
        return sim::Board::get().run_until([&] { return published.size() >= count; }, within);
    }
    void run_for(sim::Time duration) {
        sim::Board::get().run_for(duration);
        ASSERT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    }
    // Presses (or lets go of) a pin and waits until its change is accepted.
    void settle(const InputPin& pin, bool pressed) {
        const size_t before = published.size();
        controls::set_pin(pin, pressed);
        ASSERT_TRUE(
            run_until_published(before + (pressed || pin.device == InputDeviceButton ? 1 : 0)));
        run_for(kShortly);
    }

    peer::BoardPeer other_side;
    std::optional<peer::InputEvents> peer_events;

  private:
    Input* input_ = nullptr;
    bool subscribed_ = false;
    intercom_test::FirmwareJobs jobs_;
};

// ---- debounce

struct BounceCase {
    const char* name;
    bool held_before;  // the button was down and settled before the pattern
    std::vector<Edge> edges;
    std::vector<InputAction> expected;  // at most one
};

void PrintTo(const BounceCase& c, std::ostream* out) {
    *out << c.name;
}

class InputBounce : public InputFixture, public ::testing::WithParamInterface<BounceCase> {};

TEST_P(InputBounce, GivesAtMostOneEvent) {
    const BounceCase& c = GetParam();
    const InputPin& ok = controls::button_pin(InputButtonOk);
    boot();
    if (c.held_before) {
        settle(ok, true);
    }
    const size_t published_before = published.size();
    const size_t received_before = received().size();
    schedule(ok, now() + sim::kMillisecond, c.edges);
    run_for(500 * sim::kMillisecond);

    std::vector<InputCommonEvent> expected;
    for (InputAction action : c.expected) {
        expected.push_back(button(InputButtonOk, action));
    }
    const std::vector<InputCommonEvent> all_published = published_events();
    EXPECT_THAT(texts(std::vector<InputCommonEvent>(all_published.begin() + published_before,
                                                    all_published.end())),
                ElementsAreArray(texts(expected)));
    EXPECT_THAT(texts(std::vector<InputCommonEvent>(received().begin() + received_before,
                                                    received().end())),
                ElementsAreArray(texts(expected)));
    const bool down = c.expected.empty() ? c.held_before : c.expected.back() == InputActionPress;
    EXPECT_EQ(absolute_state().buttons, down ? InputButtonMaskOk : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Input, InputBounce,
    ::testing::Values(
        BounceCase{"CleanPress", false, {{0, true}}, {InputActionPress}},
        BounceCase{"BouncesThenSettlesPressed",
                   false,
                   {{0, true},
                    {0.4, false},
                    {1.1, true},
                    {1.5, false},
                    {2.8, true},
                    {3.3, false},
                    {4.9, true}},
                   {InputActionPress}},
        BounceCase{"TapShorterThanTheDebounce", false, {{0, true}, {12, false}}, {}},
        BounceCase{"BouncesAndFallsBackReleased",
                   false,
                   {{0, true}, {0.7, false}, {1.3, true}, {2.2, false}, {3.0, true}, {5.5, false}},
                   {}},
        BounceCase{"CleanRelease", true, {{0, false}}, {InputActionRelease}},
        BounceCase{"ReleaseBouncesThenSettles",
                   true,
                   {{0, false}, {0.5, true}, {1.2, false}, {2.1, true}, {2.6, false}},
                   {InputActionRelease}},
        BounceCase{"GlitchWhileHeld", true, {{0, false}, {6, true}}, {}}),
    [](const ::testing::TestParamInfo<BounceCase>& info) { return info.param.name; });

// A button held from power-up starts counted as settled: a short glitch of
// its contact is no event, and letting go is debounced like any release.
TEST_F(InputFixture, AButtonHeldAtPowerUpIsDebouncedLikeAnyOther) {
    controls::press(InputButtonBack);
    boot();
    ASSERT_TRUE(run_until_received(2));
    const InputPin& back = controls::button_pin(InputButtonBack);
    schedule(back, now() + sim::kMillisecond, {{0, false}, {5, true}});
    run_for(500 * sim::kMillisecond);
    const InputCommonEvent press = button(InputButtonBack, InputActionPress);
    EXPECT_THAT(texts(received()), ElementsAre(text(press), text(press)));

    schedule(back, now() + sim::kMillisecond,
             {{0, false}, {0.6, true}, {1.4, false}, {2.0, true}, {3.1, false}});
    run_for(500 * sim::kMillisecond);
    EXPECT_THAT(texts(received()), ElementsAre(text(press), text(press),
                                               text(button(InputButtonBack, InputActionRelease))));
    EXPECT_EQ(absolute_state().buttons, 0);
}

// Changes are reported in table order: a stable change waits while an
// earlier pin still counts. Start (row 2) is let go first, Ok (row 0) 4 ms
// later; both come out in the pass that accepts Ok, Ok first.
TEST_F(InputFixture, ChangesAreReportedInTableOrder) {
    boot();
    settle(controls::button_pin(InputButtonOk), true);
    settle(controls::button_pin(InputButtonStart), true);
    const size_t before = published.size();
    const sim::Time start = now() + sim::kMillisecond;
    schedule(controls::button_pin(InputButtonStart), start, {{0, false}});
    schedule(controls::button_pin(InputButtonOk), start, {{4, false}});
    ASSERT_TRUE(run_until_published(before + 2));
    EXPECT_EQ(text(published[before].event), text(button(InputButtonOk, InputActionRelease)));
    EXPECT_EQ(text(published[before + 1].event),
              text(button(InputButtonStart, InputActionRelease)));
    // Both from one pass (less than a pass apart, however busy the other
    // threads keep the core), the one after ten passes of 2 ms that counted
    // Ok down.
    EXPECT_LT(ms(published[before + 1].at - published[before].at), 1.5);
    EXPECT_NEAR(ms(published[before].at - (start + 4 * sim::kMillisecond)), 22.0, 2.5);
    ASSERT_TRUE(run_until_received(4));
    EXPECT_THAT(texts(std::vector<InputCommonEvent>(received().begin() + 2, received().end())),
                ElementsAreArray(texts({button(InputButtonOk, InputActionRelease),
                                        button(InputButtonStart, InputActionRelease)})));
    EXPECT_EQ(absolute_state().buttons, 0);
}

// ---- switch and encoder

TEST_F(InputFixture, MovingTheSwitchGivesOneEventForTheNewPosition) {
    boot();
    controls::set_switch(InputSwitchPositionOff);
    ASSERT_TRUE(run_until_received(1));
    run_for(kShortly);
    EXPECT_EQ(absolute_state().switch_position, InputSwitchPositionOff);

    controls::set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(run_until_received(2));
    run_for(kSettled);
    // The Off pin's release says nothing.
    EXPECT_THAT(texts(received()), ElementsAreArray(texts({switch_to(InputSwitchPositionOff),
                                                           switch_to(InputSwitchPositionApps)})));
    EXPECT_THAT(texts(published_events()), ElementsAreArray(texts(received())));
    EXPECT_EQ(absolute_state().switch_position, InputSwitchPositionApps);
    EXPECT_EQ(absolute_state().buttons, 0);
}

TEST_F(InputFixture, EveryPositionOfTheSwitchIsReported) {
    boot();
    const InputSwitchPosition positions[] = {
        InputSwitchPositionSettings, InputSwitchPositionApps,  InputSwitchPositionOff,
        InputSwitchPositionStatus,   InputSwitchPositionVelmo,
    };
    std::vector<InputCommonEvent> expected;
    for (InputSwitchPosition position : positions) {
        controls::set_switch(position);
        expected.push_back(switch_to(position));
        ASSERT_TRUE(run_until_received(expected.size()));
        run_for(kShortly);
        EXPECT_EQ(absolute_state().switch_position, position);
    }
    EXPECT_THAT(texts(received()), ElementsAreArray(texts(expected)));
}

TEST_F(InputFixture, AnEncoderDetentBackwardsArrivesAsMinusOneLittleEndian) {
    boot();
    controls::turn(-1);
    ASSERT_TRUE(run_until_received(1));
    uint8_t bytes[sizeof(InputCommonEvent)];
    std::memcpy(bytes, &received()[0], sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFF);

    run_for(kSettled);
    controls::turn(3);
    ASSERT_TRUE(run_until_received(2));
    std::memcpy(bytes, &received()[1], sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[2], 0x03);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_THAT(texts(published_events()), ElementsAre(text(encoder(-1)), text(encoder(3))));
}

// ---- the link

// A button held at power-up is pressed twice for the other side: once from
// the first scan and once when the link comes up; nothing goes out before.
TEST_F(InputFixture, AButtonHeldAtPowerUpGivesTwoPressesOnceTheLinkIsUp) {
    controls::press(InputButtonOk);
    boot(/*start_link=*/false);
    EXPECT_EQ(absolute_state().buttons, InputButtonMaskOk);
    run_for(sim::kSecond);
    EXPECT_THAT(received(), IsEmpty());
    EXPECT_EQ(other_side.link().frames_received(), 0u);

    // The first press went out to "input_events" before the test's
    // subscriber was there; the second is published now.
    published.clear();
    link_up();
    ASSERT_TRUE(run_until_received(2));
    run_for(kSettled);
    const InputCommonEvent press = button(InputButtonOk, InputActionPress);
    EXPECT_THAT(texts(received()), ElementsAre(text(press), text(press)));
    EXPECT_THAT(texts(published_events()), ElementsAre(text(press)));
}

// Events made before the link is up wait for it, in order.
TEST_F(InputFixture, EventsBeforeTheLinkIsUpAreSentOnceItIs) {
    boot(/*start_link=*/false);
    controls::press(InputButtonStart);
    ASSERT_TRUE(run_until_published(1));
    controls::turn(2);
    ASSERT_TRUE(run_until_published(2));
    run_for(kSettled);
    EXPECT_EQ(other_side.link().frames_received(), 0u);
    link_up();
    ASSERT_TRUE(run_until_received(3));
    run_for(kSettled);
    const InputCommonEvent press = button(InputButtonStart, InputActionPress);
    EXPECT_THAT(texts(received()), ElementsAre(text(press), text(encoder(2)), text(press)));
}

enum class LinkFailure { CorruptFrame, OtherSideStopsListening };

class InputAfterLinkError : public InputFixture,
                            public ::testing::WithParamInterface<LinkFailure> {};

// Events are published all the same and the service goes on debouncing; a
// send begun before the failure is not tried for ever.
TEST_P(InputAfterLinkError, EventsArePublishedAndTheServiceKeepsRunning) {
    boot();
    controls::turn(1);
    ASSERT_TRUE(run_until_received(1));
    run_for(kSettled);
    if (GetParam() == LinkFailure::CorruptFrame) {
        const std::vector<uint8_t> garbage(INTERCOM_FRAME_SIZE, 0xFF);
        other_side.link().send_raw(garbage.data(), garbage.size());
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorFraming, kShortly));
    } else {
        // The other side holds its line: the next frame sticks, and 1000 ms
        // later the link gives up, while the service is sending.
        other_side.link().set_rts(false);
        controls::press(InputButtonOk);
        controls::turn(-2);
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorTimeout, 2 * sim::kSecond));
    }
    const size_t received_at_failure = received().size();

    published.clear();
    controls::release(InputButtonOk);
    controls::press(InputButtonBack);
    controls::set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(run_until_published(GetParam() == LinkFailure::CorruptFrame ? 2 : 3));
    run_for(kSettled);
    for (int i = 0; i < 3; ++i) {
        const sim::Time turned = now();
        const size_t before = published.size();
        controls::turn(1);
        ASSERT_TRUE(run_until_published(before + 1, kShortly));
        EXPECT_LT(ms(published.back().at - turned), 20.0);
        run_for(kSettled);
    }
    EXPECT_EQ(absolute_state().buttons, InputButtonMaskBack);
    EXPECT_EQ(absolute_state().switch_position, InputSwitchPositionSettings);
    EXPECT_EQ(received().size(), received_at_failure);
    EXPECT_FALSE(sim::Board::get().halted());
}

INSTANTIATE_TEST_SUITE_P(Input, InputAfterLinkError,
                         ::testing::Values(LinkFailure::CorruptFrame,
                                           LinkFailure::OtherSideStopsListening),
                         [](const ::testing::TestParamInfo<LinkFailure>& info) {
                             return info.param == LinkFailure::CorruptFrame
                                        ? "CorruptFrame"
                                        : "OtherSideStopsListening";
                         });

// While the other side has not declared channel 0, every send waits; the
// queue keeps the oldest events and loses the newest once 32 are waiting
// behind the one being sent. The service goes on, and says what it lost.
TEST_F(InputFixture, AFullQueueLosesTheNewestEvents) {
    boot(/*start_link=*/false, /*declare_input=*/false);
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    constexpr int kTurns = 40;
    for (int i = 1; i <= kTurns; ++i) {
        // Each turn comes to rest before the next: one event each, its own delta.
        controls::turn(i % 2 == 0 ? -1 : 1);
        run_for(60 * sim::kMillisecond);
    }
    ASSERT_TRUE(run_until_published(1));
    peer_events.emplace(other_side.link());
    run_for(3 * sim::kSecond);
    ASSERT_EQ(received().size(), 33u);
    for (size_t i = 0; i < received().size(); ++i) {
        EXPECT_EQ(text(received()[i]), text(encoder(i % 2 == 0 ? 1 : -1))) << i;
    }
    EXPECT_THAT(texts(published_events()), ElementsAreArray(texts(received())));
    EXPECT_TRUE(intercom_test::run_until_logged(
        intercom_test::log_line('W', "Input", "Input queue full: 7 events dropped"), kShortly));

    // And it goes on.
    controls::press(InputButtonStart);
    ASSERT_TRUE(run_until_received(34));
    EXPECT_EQ(text(received().back()), text(button(InputButtonStart, InputActionPress)));
}

}  // namespace
