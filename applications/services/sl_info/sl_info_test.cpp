// The information report on channel 9, end to end: the firmware's `main` on
// the board and the peer's channel 9. Board time only.
#include "sl_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "intercom_test_harness.h"
#include "nwp_flash.h"
#include "peer_board.h"
#include "peer_sl_info.h"
#include "sim/board.h"

namespace {

// Both limits count board time.
constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kReportWithin = 5 * sim::kSecond;

class SlInfoFixture : public ::testing::Test {
  protected:
    void boot() {
        // The jobs are served inside the firmware, so what a test posts runs there and may call
        // the firmware's functions.
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            jobs_.serve();
        });
    }
    bool run_until(const std::function<bool()>& done, sim::Time within) {
        return other_side.run_until(done, within);
    }
    // Applies to each test: whatever it checked, the board must still be running at its end.
    void TearDown() override {
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason();
    }

    intercom_test::FirmwareJobs jobs_;
    peer::BoardPeer other_side;
    // Built on the link of other_side, so it has to be declared after it.
    peer::SlInfoChannel channel{other_side.link()};
};

TEST_F(SlInfoFixture, TwentySevenFramesOnceAfterTheLinkAndTheProcessor) {
    boot();
    sim::Board::get().run_for(500 * sim::kMillisecond);
    EXPECT_TRUE(channel.frames().empty());  // no link yet
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    ASSERT_TRUE(run_until([this] { return channel.complete(); }, kReportWithin));
    EXPECT_TRUE(nwp_flash_available());  // the processor answered first
    // Keeps running after the last frame, so that a second report would be counted below.
    sim::Board::get().run_for(2 * sim::kSecond);
    ASSERT_EQ(channel.frames().size(), 27u);  // once per boot
    for (size_t i = 0; i < channel.frames().size(); ++i) {
        const std::vector<uint8_t>& frame = channel.frames()[i];
        ASSERT_EQ(frame.size(), 259u);
        // Byte 258 is is_last, after two texts of 129 bytes each; of the 27 frames, only index 26
        // may set it.
        EXPECT_EQ(frame[258], i == 26 ? 1 : 0) << i;
        // Nothing after a text's NUL but zeros.
        for (size_t field : {size_t{0}, size_t{129}}) {
            // Bounded by the field's size, so a text without a NUL would give 129 and not run into
            // the next field.
            const size_t length = strnlen(reinterpret_cast<const char*>(&frame[field]), 129);
            for (size_t j = field + length; j < field + 129; ++j) {
                ASSERT_EQ(frame[j], 0) << "frame " << i << " byte " << j;
            }
        }
    }
    EXPECT_EQ(channel.properties().front().key, "sl_firmware_commit");
    EXPECT_EQ(channel.properties().back().key, "sl_mbr_variant");
    EXPECT_TRUE(intercom_test::log().find("Info sent") != std::string::npos);
}

TEST_F(SlInfoFixture, ALongValueIsCutTo128Characters) {
    boot();
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    IntercomChannel* sent_on = nullptr;
    bool done = false;
    // The hook's own callback, with a value of 200 characters.
    jobs_.post([&] {
        // The job opens the channel itself, so its frame may arrive among those of the hook's own
        // report.
        auto* intercom = static_cast<Intercom*>(intercom_test::intercom());
        sent_on = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        const std::string value(200, 'v');
        sl_info_property_callback("long_key", value.c_str(), false, sent_on);
        done = true;
    });
    // Searches all properties, because the report's frames arrive on the same channel and the
    // position of this one is not fixed.
    ASSERT_TRUE(run_until([&] {
        for (const auto& p : channel.properties()) {
            if (p.key == "long_key") {
                return true;
            }
        }
        return false;
    }, kReportWithin));
    for (size_t i = 0; i < channel.properties().size(); ++i) {
        if (channel.properties()[i].key != "long_key") {
            continue;
        }
        EXPECT_EQ(channel.properties()[i].value, std::string(128, 'v'));
        // Properties and frames share their index, so this is the raw frame of the same property.
        const std::vector<uint8_t>& frame = channel.frames()[i];
        // Byte 257 is the last of the value field: 128 characters fill bytes 129 to 256 and the
        // NUL still fits before is_last.
        EXPECT_EQ(frame[129 + 128], 0);
    }
    EXPECT_TRUE(done);
}

}  // namespace
