// The Matter service end to end: the firmware's `main` on the board, the
// peer on channel 8, in board time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <app-common/zap-generated/attributes/Accessors.h>
#include <platform/PlatformManager.h>

#include "intercom_test_harness.h"
#include "light_trace.h"
#include "matter_intercom_frame.h"
#include "matter_node_harness.h"
#include "sim/board.h"
#include "matter_controller.h"
#include "sim/testing/text_pattern.h"

namespace controller = sim::matter::controller;

namespace {

// An upper limit in board time, not a delay: waits end as soon as their condition holds.
constexpr sim::Time kWithin = 2 * sim::kSecond;

// Checks that the bytes from `from` to the end are zero, and byte 1 as well. Byte 0 is the type
// and the body starts at byte 2, so callers pass 3 after a one-byte body and 2 when there is none.
bool body_is_zero_past(const MatterIntercomFrame& frame, size_t from) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    for (size_t i = from; i < sizeof(frame); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return bytes[1] == 0;
}

// A copy of the raw frame, for comparing whole frames and for sending altered ones.
std::vector<uint8_t> bytes_of(const MatterIntercomFrame& frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    return {bytes, bytes + sizeof(frame)};
}

class MatterNodeTest : public ::testing::Test {
  protected:
    // Runs after each test of the fixture, so a failed qoro_check in the firmware fails the test
    // even if the frames looked right.
    void TearDown() override {
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                                 << intercom_test::log();
    }
    // A failed ASSERT here leaves start() but not the test that called it; the test carries on
    // with its next line.
    void start() { ASSERT_TRUE(node.start()) << intercom_test::log(); }
    // The channel keeps its frames from boot on. Remembering their number lets wait() and settle()
    // look at the later ones alone.
    void mark() { before_ = node.channel().frames().size(); }
    // The frames since mark(), once there are `count` or `within` has passed.
    std::vector<MatterIntercomFrame> wait(size_t count, sim::Time within = kWithin) {
        node.run_until_frames(before_ + count, within);
        return node.frames_from(before_);
    }
    // Nothing more arrives within `quiet`.
    std::vector<MatterIntercomFrame> settle(sim::Time quiet = 200 * sim::kMillisecond) {
        EXPECT_TRUE(node.settle(quiet));
        return node.frames_from(before_);
    }
    // Works just for a real change of state, since the node does not echo a state it already has.
    // If no echo comes, the zeroed frame has type 0, Initialization, which the node does not send,
    // so a check of the type fails.
    MatterIntercomFrame switch_to(uint8_t state) {
        mark();
        node.channel().send_switch_state(state);
        const auto frames = wait(1);
        return frames.empty() ? MatterIntercomFrame{} : frames.front();
    }

    matter_test::MatterNode node;
    size_t before_ = 0;
};

// Pins the order in which init_internal() reports: state, fabric count, ready. The zero checks
// make sure that nothing but the stated body is filled in.
TEST_F(MatterNodeTest, StartsWithSwitchStateFabricCountAndBackendReady) {
    start();
    const auto& frames = node.channel().frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypeSwitchState);
    EXPECT_EQ(frames[0].switch_state.state, MatterSwitchStateOff);
    EXPECT_EQ(frames[1].type, MatterIntercomFrameTypeFabricCountUpdate);
    EXPECT_EQ(frames[1].fabric_count.fabric_count, 0);
    EXPECT_EQ(frames[2].type, MatterIntercomFrameTypeBackendReady);
    EXPECT_TRUE(body_is_zero_past(frames[0], 3));
    EXPECT_TRUE(body_is_zero_past(frames[1], 3));
    EXPECT_TRUE(body_is_zero_past(frames[2], 2));
    EXPECT_EQ(node.channel().malformed(), 0u);
}

// Leaves out the Initialization until the server's start has timed out, then sends one along with
// other requests. The node must stay up and answer Commission without codes.
TEST_F(MatterNodeTest, WithoutInitializationNothingIsSentAndALateOneChangesNothing) {
    ASSERT_TRUE(node.boot());
    ASSERT_TRUE(node.provision());
    // The log shows CHIP_ERROR_TIMEOUT as 0x32. The limit of 8 s leaves room for the 5 s wait in
    // init_internal().
    ASSERT_TRUE(intercom_test::run_until_logged(
        intercom_test::log_line('E', "MatterSrv", "Initialization failed: 0x32"), 8 * sim::kSecond))
        << intercom_test::log();
    node.initialize();
    node.channel().send_switch_state(MatterSwitchStateOn);
    node.channel().send_commission();
    ASSERT_TRUE(node.run_until_frames(1, kWithin));
    EXPECT_TRUE(node.settle(500 * sim::kMillisecond));
    // Only the answer to Commission: no server, no codes.
    const auto& frames = node.channel().frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypePairingCodes);
    EXPECT_EQ(frames[0].codes.success, 0);
    // SwitchState was accepted as a frame and queued; it was the work on the Matter thread that
    // found no server.
    EXPECT_EQ(intercom_test::log_count("SwitchState ignored: the Matter server is not running"), 1u);
}

TEST_F(MatterNodeTest, CommissionBeforeInitializationIsAnsweredAtOnceAndTheServerStillStarts) {
    ASSERT_TRUE(node.boot());
    ASSERT_TRUE(sim::Board::get().run_until([&] { return node.channel().firmware_ready(); }, kWithin));
    node.channel().send_commission();
    // The service is still in its wait of up to 5 s at this point. An answer within 100 ms is
    // possible because that wait does not hold the stack lock.
    ASSERT_TRUE(node.run_until_frames(1, 100 * sim::kMillisecond)) << intercom_test::log();
    const MatterIntercomFrame codes = node.channel().frames()[0];
    EXPECT_EQ(codes.type, MatterIntercomFrameTypePairingCodes);
    EXPECT_EQ(codes.codes.success, 0);
    EXPECT_TRUE(body_is_zero_past(codes, 3));
    ASSERT_TRUE(node.provision());
    node.initialize();
    ASSERT_TRUE(sim::Board::get().run_until(
        [&] { return node.channel().count(MatterIntercomFrameTypeBackendReady) == 1; }, kWithin))
        << intercom_test::log();
}

// The echo comes from the attribute callback, so it appears once per change and not once per
// request.
TEST_F(MatterNodeTest, SwitchStateOnIsEchoedOnceAndAnythingElseSwitchesOff) {
    start();
    const MatterIntercomFrame on = switch_to(MatterSwitchStateOn);
    EXPECT_EQ(on.type, MatterIntercomFrameTypeSwitchState);
    EXPECT_EQ(on.switch_state.state, MatterSwitchStateOn);
    EXPECT_TRUE(body_is_zero_past(on, 3));
    // No change, no echo.
    mark();
    node.channel().send_switch_state(MatterSwitchStateOn);
    EXPECT_TRUE(settle().empty());
    // The light has to be on before each round, otherwise switching off would change nothing and
    // bring no echo. The last line of the loop turns it on again.
    for (uint8_t off : {uint8_t{MatterSwitchStateUnknown}, uint8_t{MatterSwitchStateOff}, uint8_t{200}}) {
        SCOPED_TRACE(static_cast<int>(off));
        const MatterIntercomFrame echoed = switch_to(off);
        EXPECT_EQ(echoed.type, MatterIntercomFrameTypeSwitchState);
        EXPECT_EQ(echoed.switch_state.state, MatterSwitchStateOff);
        ASSERT_EQ(switch_to(MatterSwitchStateOn).switch_state.state, MatterSwitchStateOn);
    }
}

// Checks the answer byte by byte. The success flag is byte 2, the QR text starts at byte 3 and the
// manual code at byte 259, which leaves 256 bytes for the QR field: 255 characters and a
// terminator.
TEST_F(MatterNodeTest, CommissionAnswersWithBothCodesAtOnce) {
    start();
    mark();
    node.channel().send_commission();
    const auto frames = wait(1, 100 * sim::kMillisecond);
    ASSERT_EQ(frames.size(), 1u);
    const MatterIntercomPairingCodesFrame& codes = frames[0].codes;
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypePairingCodes);
    EXPECT_EQ(codes.success, 1);
    const std::string qr = peer::field_text(codes.qr_code, sizeof(codes.qr_code));
    const std::string manual = peer::field_text(codes.manual_code, sizeof(codes.manual_code));
    EXPECT_EQ(qr.rfind("MT:", 0), 0u) << qr;
    EXPECT_LE(qr.size(), 255u);
    // An 11-digit code with its two hyphens, 13 characters in all.
    EXPECT_TRUE(sim::testing::pattern_found(manual, "^[0-9]{4}-[0-9]{3}-[0-9]{4}$")) << manual;
    // Nothing past the texts.
    const auto bytes = bytes_of(frames[0]);
    // Starts right after the QR text, so the terminator is checked along with the rest of the
    // field.
    for (size_t i = 3 + qr.size(); i < 259; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    for (size_t i = 259 + manual.size(); i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    // The same codes each time.
    mark();
    node.channel().send_commission();
    const auto again = wait(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(bytes_of(again[0]), bytes);
}

// StartUpOnOff as the data model holds it: 0 to 2, or -1 for null.
int startup_on_off(matter_test::MatterNode& node) {
    // Stays -2 if the job does not run in time. No expected value is -2, so that shows up as a
    // failure and not as a null attribute.
    int value = -2;
    node.jobs().run(
        [&] {
            chip::app::DataModel::Nullable<chip::app::Clusters::OnOff::StartUpOnOffEnum> stored;
            chip::DeviceLayer::PlatformMgr().LockChipStack();
            chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Get(1, stored);
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
            value = stored.IsNull() ? -1 : static_cast<int>(stored.Value());
        },
        kWithin);
    return value;
}

// Startup modes bring no frame back, so the result is read from the attribute itself.
TEST_F(MatterNodeTest, SwitchStartupModeSetsStartUpOnOffAndNullForLastAndAbove) {
    start();
    // The 1 between 3 and 200 replaces the null left by 3, so the 200 has to store null anew to
    // pass.
    const std::vector<std::pair<uint8_t, int>> modes = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {1, 1}, {200, -1}};
    for (const auto& [mode, expected] : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        node.channel().send_startup_mode(mode);
        // Gives the queued work time to run on the Matter thread before the attribute is read.
        ASSERT_TRUE(node.settle(50 * sim::kMillisecond));
        EXPECT_EQ(startup_on_off(node), expected);
    }
}

// Plays a controller through start, failure, two completed commissionings and a removal, and
// checks the frame for each step.
TEST_F(MatterNodeTest, CommissioningProgressAndFabricCounts) {
    start();
    mark();
    // If the CASE session were reported too, its frame would be in the list and the size check
    // below could fail.
    controller::case_established();  // not reported
    controller::pase_established();
    auto frames = wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypeCommissionStatus);
    EXPECT_EQ(frames[0].commission_status.status, MatterCommissioningStatusStarted);
    EXPECT_TRUE(body_is_zero_past(frames[0], 3));

    mark();
    controller::fail_safe_expired();
    frames = wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].commission_status.status, MatterCommissioningStatusFailed);

    // One completion yields two frames, the status and then the count, so the wait is for 2.
    mark();
    controller::commissioning_complete();
    frames = wait(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypeCommissionStatus);
    EXPECT_EQ(frames[0].commission_status.status, MatterCommissioningStatusComplete);
    EXPECT_EQ(frames[1].type, MatterIntercomFrameTypeFabricCountUpdate);
    EXPECT_EQ(frames[1].fabric_count.fabric_count, 1);

    mark();
    controller::commissioning_complete();
    frames = wait(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].fabric_count.fabric_count, 2);

    // Two fabrics less one leaves a count of 1. The settle() afterwards shows that the removal
    // sends a single frame and no commissioning status.
    mark();
    controller::remove_fabric(1);
    frames = wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypeFabricCountUpdate);
    EXPECT_EQ(frames[0].fabric_count.fabric_count, 1);
    EXPECT_TRUE(settle().size() == 1u);
}

// Commissions one fabric first, so that the reset has something to remove and report.
TEST_F(MatterNodeTest, ResetRemovesTheFabricsAndTheNodeServesOn) {
    start();
    mark();
    controller::commissioning_complete();
    ASSERT_EQ(wait(2).size(), 2u);
    mark();
    node.channel().send_reset();
    // Waits longer than elsewhere: the frame queues work, that work schedules the reset, and the
    // removal comes after that.
    auto frames = wait(1, 3 * sim::kSecond);
    ASSERT_EQ(frames.size(), 1u) << intercom_test::log();
    EXPECT_EQ(frames[0].type, MatterIntercomFrameTypeFabricCountUpdate);
    EXPECT_EQ(frames[0].fabric_count.fabric_count, 0);
    ASSERT_TRUE(node.settle(500 * sim::kMillisecond));
    // The server must still be running after the reset, since the echo needs both the Matter
    // thread and the cluster.
    EXPECT_EQ(switch_to(MatterSwitchStateOn).switch_state.state, MatterSwitchStateOn);
    // The stored fabric went with the stores: the next one is the only one.
    mark();
    controller::commissioning_complete();
    frames = wait(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].fabric_count.fabric_count, 1);
}

// The same callback serves changes from the Matter side, so the peer hears of a switch it did not
// ask for.
TEST_F(MatterNodeTest, AControllersOnOffIsReportedAsSwitchState) {
    start();
    mark();
    controller::on_off(true);
    auto frames = wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].switch_state.state, MatterSwitchStateOn);
    // This mark covers the repeated On as well as the Off. The one frame found in the end must
    // therefore be the Off.
    mark();
    controller::on_off(true);
    EXPECT_TRUE(settle().empty());
    controller::on_off(false);
    frames = wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].switch_state.state, MatterSwitchStateOff);
}

// Watches the light itself, since Identify sends nothing to the peer.
TEST_F(MatterNodeTest, IdentifyBlinksOrangeThenTheLightGoesOff) {
    start();
    light_trace::clear();
    controller::identify(2);
    ASSERT_TRUE(node.settle(1000 * sim::kMillisecond));
    bool orange = false;
    for (const light_trace::Step& step : light_trace::steps()) {
        // Compares the channels with each other and not with exact values, so a dimmed step of the
        // blink still counts as orange.
        orange = orange || (step.red > step.green && step.green > 0 && step.blue == 0);
    }
    EXPECT_TRUE(orange) << ::testing::PrintToString(light_trace::steps());
    EXPECT_TRUE(light_trace::lit());
    // IdentifyTime runs out after its 2 s: the light goes off and stays off.
    ASSERT_TRUE(sim::Board::get().run_until([] { return !light_trace::lit(); }, 2 * sim::kSecond));
    // A blink has dark phases too. An unchanged number of writes over another second shows that
    // the blinking has really ended.
    const size_t written = light_trace::steps().size();
    ASSERT_TRUE(node.settle(sim::kSecond));
    EXPECT_EQ(light_trace::steps().size(), written);
    EXPECT_FALSE(light_trace::lit());
}

// Floods the node with 200 alternating requests and completes a commissioning in the middle.
// Requests may be dropped when the event queue is full, so echoes are not counted; the node must
// simply survive and report the completion once.
TEST_F(MatterNodeTest, SwitchStatesAroundCommissioningCompleteStopNothing) {
    start();
    for (int i = 0; i < 200; ++i) {
        node.channel().send_switch_state(i % 2 == 0 ? MatterSwitchStateOn : MatterSwitchStateOff);
        if (i == 100) {
            controller::commissioning_complete();
        }
    }
    ASSERT_TRUE(node.settle(3 * sim::kSecond));
    EXPECT_EQ(node.channel().count(MatterIntercomFrameTypeCommissionStatus), 1u);
    // The last request of the loop, i = 199, was Off, so On is a change here and must be echoed.
    EXPECT_EQ(switch_to(MatterSwitchStateOn).type, MatterIntercomFrameTypeSwitchState);
    const MatterIntercomFrame off = switch_to(MatterSwitchStateOff);
    EXPECT_EQ(off.switch_state.state, MatterSwitchStateOff);
}

struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Builds a frame and then cuts or pads it to `size`, where 538 is a whole frame. Types other than
// Initialization carry the On state, so a bad frame taken for a SwitchState would visibly turn the
// light on.
std::vector<uint8_t> frame_bytes(uint8_t type, uint16_t cd_length = 0, size_t size = 538) {
    MatterIntercomFrame frame{};
    frame.type = type;
    if (type == MatterIntercomFrameTypeInitialization) {
        frame.initialization.hardware_version_num = 9;
        std::strcpy(frame.initialization.hardware_version_str, "9.9");
        frame.initialization.cd.length = cd_length;
    } else {
        frame.switch_state.state = MatterSwitchStateOn;
    }
    std::vector<uint8_t> bytes = bytes_of(frame);
    bytes.resize(size, 0);
    return bytes;
}

// MatterNodeTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class MatterNodeMalformed : public MatterNodeTest, public ::testing::WithParamInterface<Malformed> {};

// Silence alone could hide a change without a report. The closing switch to On is echoed just if
// the light was still off, which shows that the bad frame left the state alone.
TEST_P(MatterNodeMalformed, ChangesNothing) {
    start();
    mark();
    node.channel().send_raw(GetParam().bytes);
    EXPECT_TRUE(settle(300 * sim::kMillisecond).empty());
    // The node still serves.
    EXPECT_EQ(switch_to(MatterSwitchStateOn).switch_state.state, MatterSwitchStateOn);
}

// SecondInitialization is well formed, with a declaration of 4 bytes. It is ignored because
// start() has already used up the one Initialization taken per run.
INSTANTIATE_TEST_SUITE_P(
    Frames, MatterNodeMalformed,
    ::testing::Values(Malformed{"Size537", frame_bytes(2, 0, 537)},
                      Malformed{"Size539", frame_bytes(2, 0, 539)},
                      Malformed{"Type1", frame_bytes(1)}, Malformed{"Type6", frame_bytes(6)},
                      Malformed{"Type7", frame_bytes(7)}, Malformed{"Type8", frame_bytes(8)},
                      Malformed{"Type9", frame_bytes(9)}, Malformed{"Type255", frame_bytes(255)},
                      Malformed{"DeclarationOf513", frame_bytes(0, 513)},
                      Malformed{"SecondInitialization", frame_bytes(0, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// Two of the three frames fail the frame check, one by its size and one by its declaration length
// of 513. The third passes it and is refused later, in matter_handle_initialization(), so its
// warning differs.
TEST_F(MatterNodeTest, MalformedFramesAreLoggedAsWarnings) {
    start();
    node.channel().send_raw(frame_bytes(2, 0, 537));
    node.channel().send_raw(frame_bytes(0, 513));
    node.initialize();
    ASSERT_TRUE(node.settle(300 * sim::kMillisecond));
    EXPECT_EQ(intercom_test::log_count("Malformed frame dropped (537 bytes, type 2)"), 1u);
    EXPECT_EQ(intercom_test::log_count("Malformed frame dropped (538 bytes, type 0)"), 1u);
    EXPECT_EQ(intercom_test::log_count("Initialization frame ignored: one per run"), 1u);
}

}  // namespace
