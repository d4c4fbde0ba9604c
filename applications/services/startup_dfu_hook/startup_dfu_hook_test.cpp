// The start-up firmware-update hook end to end: the firmware's `main` on the
// board, Start held (or not) at power-up through the GPIO model, the link
// brought up by the peer (or never), and the light read back from the PWM
// block. Board time only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "board_controls.h"
#include "intercom_test_harness.h"
#include "light_trace.h"
#include "peer_board.h"
#include "sim/board.h"
#include "status_lights.h"

namespace controls = firmware::controls;
using light_trace::Step;
using light_trace::step_of;

namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;

double ms(sim::Time t) {
    return static_cast<double>(t) / static_cast<double>(sim::kMillisecond);
}

sim::Time now() {
    return sim::Board::get().now();
}

// Read once the firmware has set the PWM's period.
Step orange() {
    return step_of(65535, status_lights_scale_component(165, 1.0f), 0);
}
Step red() {
    return step_of(65535, 0, 0);
}
Step black() {
    return step_of(0, 0, 0);
}

// Orange, black, orange... at 500 ms, as long as `steps` goes.
void expect_orange_blink(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i], i % 2 == 0 ? orange() : black()) << "step " << i;
        if (i > 0) {
            EXPECT_NEAR(ms(steps[i].at - steps[i - 1].at), 500.0, 0.5) << "step " << i;
        }
    }
}

sim::Time status_time(IntercomStatus status) {
    for (const intercom_test::StatusChange& change : intercom_test::status_changes()) {
        if (change.status == status) {
            return change.at;
        }
    }
    return sim::kForever;
}

// The light's on and off changes, sampled every millisecond of board time.
struct LitChange {
    sim::Time at;
    bool lit;
};

class DfuHookFixture : public ::testing::Test {
  protected:
    void boot(bool hold_start) {
        if (hold_start) {
            controls::press(InputButtonStart);
        }
        intercom_test::boot_firmware([] { intercom_test::watch_status(); });
        sample_lit();
    }
    void run_for(sim::Time duration) {
        sim::Board::get().run_for(duration);
        ASSERT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    }
    // The steps after the PWM's set-up wrote its zeros.
    std::vector<Step> steps() {
        std::vector<Step> all = light_trace::steps();
        if (!all.empty() && all.front() == black() && all.front().at < 10 * sim::kMillisecond) {
            all.erase(all.begin());
        }
        return all;
    }
    // Every change of the light between on and off, the first sample included.
    const std::vector<LitChange>& lit_changes() const { return lit_changes_; }

    peer::BoardPeer other_side;

  private:
    void sample_lit() {
        const bool lit = light_trace::lit();
        if (lit_changes_.empty() || lit_changes_.back().lit != lit) {
            lit_changes_.push_back({sim::clock().now(), lit});
        }
        sim::clock().schedule_in(sim::kMillisecond, [this] { sample_lit(); });
    }

    std::vector<LitChange> lit_changes_;
};

TEST_F(DfuHookFixture, StartNotHeldLeavesTheLightAlone) {
    boot(false);
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    run_for(5 * sim::kSecond);
    EXPECT_TRUE(steps().empty());
    EXPECT_FALSE(light_trace::lit());
    ASSERT_EQ(lit_changes().size(), 1u);
    EXPECT_FALSE(lit_changes()[0].lit);
}

// Held, the link comes up at about 1.2 s: orange blinking until then, off
// from then on.
TEST_F(DfuHookFixture, HeldStartBlinksOrangeUntilTheLinkComesUp) {
    boot(true);
    run_for(1200 * sim::kMillisecond);
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    const sim::Time link_up = now();
    run_for(5 * sim::kSecond);

    const std::vector<Step> shown = steps();
    ASSERT_EQ(shown.size(), 3u);
    expect_orange_blink(shown);
    EXPECT_FALSE(light_trace::lit());
    ASSERT_EQ(lit_changes().size(), 3u);
    EXPECT_TRUE(lit_changes()[1].lit);
    EXPECT_LT(ms(lit_changes()[1].at), 50.0);
    EXPECT_FALSE(lit_changes()[2].lit);
    // Every service's channel-ready frame (about 0.9 ms each) goes out at link-up too.
    EXPECT_NEAR(ms(lit_changes()[2].at - link_up), 0.0, 10.0);
}

// Held, let go at 1 s with the link still down: off once the release is
// accepted, well before the link gives up at 2000 ms; never red.
TEST_F(DfuHookFixture, HeldStartLetGoWithinTheWarningTurnsTheLightOff) {
    boot(true);
    run_for(sim::kSecond);
    const sim::Time released = now();
    controls::release(InputButtonStart);
    run_for(10 * sim::kSecond);

    const std::vector<Step> shown = steps();
    ASSERT_GE(shown.size(), 2u);
    expect_orange_blink(shown);
    ASSERT_EQ(lit_changes().size(), 3u);
    EXPECT_FALSE(lit_changes()[2].lit);
    // The release is accepted after 20 ms of steady contact.
    EXPECT_NEAR(ms(lit_changes()[2].at - released), 22.0, 4.0);
    EXPECT_LT(shown.back().at, lit_changes()[2].at);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorSync);
}

// Held throughout with no other side: orange until the link fails at 2000 ms
// (which turns the light off), then at 3000 ms steady red for the rest of
// the run.
TEST_F(DfuHookFixture, HeldStartWithTheLinkDownEndsInSteadyRed) {
    boot(true);
    run_for(30 * sim::kSecond);
    EXPECT_EQ(intercom_test::last_status(), IntercomStatusErrorSync);

    const std::vector<Step> shown = steps();
    ASSERT_GE(shown.size(), 5u);
    expect_orange_blink(std::vector<Step>(shown.begin(), shown.begin() + 4));
    EXPECT_NEAR(ms(shown[4].at - shown[0].at), 3000.0, 2.0);
    // Red from then on, applied again every second.
    for (size_t i = 4; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], red()) << i;
    }
    EXPECT_GE(shown.size(), 4u + 26u);
    EXPECT_TRUE(light_trace::lit());
    ASSERT_EQ(lit_changes().size(), 4u);
    EXPECT_NEAR(ms(lit_changes()[2].at - status_time(IntercomStatusErrorSync)), 0.0, 2.0);
    EXPECT_FALSE(lit_changes()[2].lit);
    EXPECT_TRUE(lit_changes()[3].lit);
    EXPECT_NEAR(ms(lit_changes()[3].at - shown[4].at), 0.0, 1.5);  // sampled every 1 ms
}

// Other buttons, the switch and the encoder do not end the warning: the
// timeout still comes, and with it the red light.
TEST_F(DfuHookFixture, OtherInputsDoNotEndTheWarning) {
    boot(true);
    run_for(200 * sim::kMillisecond);
    controls::press(InputButtonOk);
    run_for(100 * sim::kMillisecond);
    controls::release(InputButtonOk);
    controls::press(InputButtonBack);
    run_for(100 * sim::kMillisecond);
    controls::release(InputButtonBack);
    controls::set_switch(InputSwitchPositionApps);
    run_for(100 * sim::kMillisecond);
    controls::turn(-3);
    run_for(5 * sim::kSecond);

    const std::vector<Step> shown = steps();
    ASSERT_GE(shown.size(), 5u);
    expect_orange_blink(std::vector<Step>(shown.begin(), shown.begin() + 4));
    EXPECT_EQ(shown[4], red());
    EXPECT_NEAR(ms(shown[4].at - shown[0].at), 3000.0, 2.0);
    EXPECT_TRUE(light_trace::lit());
}

}  // namespace
