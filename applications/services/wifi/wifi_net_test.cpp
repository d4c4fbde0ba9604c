// The Ethernet-frame bridge end to end in board time: radio frames split by
// EtherType, the other side's frames to the radio, drops, the own-echo
// filter and the IPv6 wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi_test_harness.h"

using ::testing::ElementsAre;
using namespace wifi_test;

namespace {

// Drives the bridge from both ends: air:: puts frames on the simulated radio and shows what the
// station sent, while `data` is the other side's end of channel 2. WifiBridge tests start already
// joined to "home", so the first address wait is over and its log lines are present before the
// test body runs. Later reports from the air make the station lose and regain its association,
// which repeats the wait. The last fixture joins after boot(false) to see a frame that the
// intercom does not take.
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
const air::Mac kOtherHost = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
const air::Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const air::Mac kAllNodes = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};

// `length` counts the 14-byte header, so it must be at least 14. Neighbouring payload bytes differ
// (1, 8, 15, ...), so a shifted or repeated piece shows up in a comparison.
std::vector<uint8_t> frame_of(size_t length, uint16_t ether_type, const air::Mac& destination) {
    std::vector<uint8_t> payload(length - 14);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return ethernet_frame(destination, kOtherHost, ether_type, payload);
}

class WifiBridge : public WifiFixture {
  protected:
    void SetUp() override {
        air::add(access_point("home", 2, "secret12"));
        boot();
        ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
    }
    // Counts joined frames, not the pieces they travel in.
    bool run_until_frames(size_t count) {
        return run_until([this, count] { return data->frames().size() >= count; }, sim::kSecond);
    }
};

}  // namespace

TEST_F(WifiBridge, AShortArpFrameReachesTheOtherSidePaddedTo60) {
    const std::vector<uint8_t> arp = frame_of(42, kEtherTypeArp, kBroadcast);
    ASSERT_TRUE(air::send_to_station(arp));
    ASSERT_TRUE(run_until_frames(1));
    const std::vector<uint8_t>& got = data->frames()[0];
    ASSERT_EQ(got.size(), 60u);
    EXPECT_TRUE(std::equal(arp.begin(), arp.end(), got.begin()));
    // The 18 bytes from 42 to 59 are padding and must be zero, not leftovers of an earlier frame.
    EXPECT_TRUE(std::all_of(got.begin() + 42, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(WifiBridge, ALengthWordBeyondTheBufferIsCutToIt) {
    const std::vector<uint8_t> arp = frame_of(42, kEtherTypeArp, kBroadcast);
    // The descriptor claims 1500 bytes while 42 are present. The bridge cuts to 42 and then pads
    // to 60.
    ASSERT_TRUE(air::send_to_station(arp, uint16_t{1500}));
    ASSERT_TRUE(run_until_frames(1));
    EXPECT_EQ(data->frames()[0].size(), 60u);
}

TEST_F(WifiBridge, IPv6NeverReachesTheOtherSide) {
    ASSERT_TRUE(air::send_to_station(frame_of(100, kEtherTypeIpv6, kAllNodes)));
    // The IPv4 frame is a marker: it is sent second, so once it arrives the IPv6 frame has had its
    // turn.
    ASSERT_TRUE(air::send_to_station(frame_of(100, kEtherTypeIpv4, kBroadcast)));
    ASSERT_TRUE(run_until_frames(1));
    run_for(100 * sim::kMillisecond);
    ASSERT_EQ(data->frames().size(), 1u);
    // Byte 12 is the high byte of the EtherType, 0x08 for IPv4 and 0x86 for IPv6.
    EXPECT_EQ(data->frames()[0][12], 0x08);
}

TEST_F(WifiBridge, LongFramesTravelInPiecesAndAFullPieceIsAlwaysContinued) {
    const std::vector<uint8_t> full = frame_of(1514, kEtherTypeIpv4, firmware_mac());
    const std::vector<uint8_t> exact = frame_of(1019, kEtherTypeIpv4, firmware_mac());
    ASSERT_TRUE(air::send_to_station(full));
    ASSERT_TRUE(air::send_to_station(exact));
    ASSERT_TRUE(run_until_frames(2));
    // 1514 splits into 1019 and 495. The frame of exactly 1019 gains a zero byte, so its full
    // piece is followed by a piece of 1.
    EXPECT_THAT(data->piece_sizes(), ElementsAre(1019u, 495u, 1019u, 1u));
    EXPECT_EQ(data->frames()[0], full);
    std::vector<uint8_t> exact_padded = exact;
    exact_padded.push_back(0);
    EXPECT_EQ(data->frames()[1], exact_padded);
}

TEST_F(WifiBridge, TheOtherSidesFramesReachTheAirUnchanged) {
    air::clear_frames_from_station();
    // 1019 is the length that gains a byte in the other direction; here the air must see exactly
    // what was sent.
    const std::vector<uint8_t> frame = frame_of(1019, kEtherTypeIpv4, kOtherHost);
    ASSERT_TRUE(data->send_frame(frame.data(), frame.size()));
    ASSERT_TRUE(run_until([] { return !air::frames_from_station().empty(); }, sim::kSecond));
    EXPECT_EQ(air::frames_from_station()[0], frame);
}

TEST_F(WifiBridge, ARefusedFrameIsCountedWithTheVendorStatus) {
    air::refuse(1);
    const std::vector<uint8_t> frame = frame_of(60, kEtherTypeIpv4, kOtherHost);
    ASSERT_TRUE(data->send_frame(frame.data(), frame.size()));
    EXPECT_TRUE(logged_soon(warning("TX: Dropped packet (1 total), reason: 0x1003F")))
        << intercom_test::log();
}

TEST_F(WifiBridge, AMessageShorterThanAnEthernetHeaderIsDropped) {
    air::clear_frames_from_station();
    // One byte less than the 14 of two MAC addresses and the EtherType.
    const std::vector<uint8_t> runt(13, 0xAA);
    data->send_frame(runt.data(), runt.size());
    EXPECT_TRUE(logged_soon(warning("TX: Dropped message of 13 bytes")));
    // Gives a frame forwarded by mistake the time to reach the air.
    run_for(50 * sim::kMillisecond);
    EXPECT_TRUE(air::frames_from_station().empty());
}

TEST_F(WifiBridge, OwnFramesToAGroupAreDroppedOnlyWhileTheAddressIsTentative) {
    // Preferred now: an echo of our own group frame is let through.
    air::send_to_station(ethernet_frame(kAllNodes, firmware_mac(), kEtherTypeIpv6,
                                        std::vector<uint8_t>(60, 0)));
    run_for(100 * sim::kMillisecond);
    EXPECT_EQ(logged(warning("Dropping packet")), 0u);
    // Re-association: the new address is tentative while lwIP probes it, and
    // the AP echoes the probe back.
    air::set_echo_group_frames(true);
    air::report(0x90, 1);
    ASSERT_TRUE(run_until([this] { return state() == WifiBackendStateReconnecting; }, sim::kSecond));
    air::report(0x80, 0);
    ASSERT_TRUE(run_until([this] { return state() == WifiBackendStateConnected; }, 10 * sim::kSecond));
    // At least one, because the test does not fix how many group frames lwIP sends while it
    // probes.
    EXPECT_GE(logged(warning("Dropping packet")), 1u);
    // An echo that got through to lwIP would have marked the address as duplicated.
    EXPECT_EQ(logged(warning("Duplicate IPv6 address detected (possible false positive)")), 0u);
}

TEST_F(WifiBridge, EachUpWaitsForItsOwnAddress) {
    const sim::Time before = now();
    air::report(0x90, 1);
    ASSERT_TRUE(run_until([this] { return state() == WifiBackendStateReconnecting; }, sim::kSecond));
    air::report(0x80, 0);
    ASSERT_TRUE(run_until([this] { return state() == WifiBackendStateConnected; }, 10 * sim::kSecond));
    // The old, still preferred address must not end the wait: lwIP probes the
    // new one for about a second first.
    EXPECT_GT(now() - before, 500 * sim::kMillisecond);
    EXPECT_EQ(logged(warning("IPv6 configuration failed in 5000 ms, continuing anyway")), 0u);
    // One line is from the connect in SetUp, the other from this re-association.
    EXPECT_EQ(logged(intercom_test::log_line('D', "Wifi", "IPv6 address is valid")), 2u);
}

class WifiBridgeWithoutData : public WifiFixture {};

TEST_F(WifiBridgeWithoutData, AFrameTheOtherSideCannotTakeIsCounted) {
    air::add(access_point("home", 2, "secret12"));
    boot(false);
    ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
    air::send_to_station(frame_of(60, kEtherTypeArp, kBroadcast));
    // The first send takes no byte, so the whole frame is dropped and counted rather than tried
    // again.
    EXPECT_TRUE(intercom_test::run_until_logged(warning("RX: Dropped packet (1 total)"), sim::kSecond));
}
