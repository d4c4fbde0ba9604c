// The Ethernet-frame bridge end to end in board time: radio frames split by
// EtherType, the other side's frames to the radio, drops, the own-echo
// filter and the IPv6 wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "qoro/core/qoro_kernel.h"
#include "wifi_test_harness.h"

using ::testing::ElementsAre;
using namespace wifi_test;

namespace {

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
const air::Mac kOtherHost = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
const air::Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const air::Mac kAllNodes = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};

std::vector<uint8_t> frame_of(size_t length, uint16_t ether_type, const air::Mac& destination) {
    std::vector<uint8_t> payload(length - 14);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return ethernet_frame(destination, kOtherHost, ether_type, payload);
}


using Address = std::array<uint8_t, 16>;

// fe80:: with the interface id made from a MAC (EUI-64, universal bit flipped).
Address link_local_of(const air::Mac& mac) {
    return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2],
            0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

uint16_t icmp6_checksum(const Address& source, const Address& destination,
                        const std::vector<uint8_t>& message) {
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; i += 2) {
            sum += static_cast<uint32_t>(data[i] << 8) | (i + 1 < size ? data[i + 1] : 0u);
        }
    };
    add(source.data(), 16);
    add(destination.data(), 16);
    const uint8_t tail[8] = {0, 0, static_cast<uint8_t>(message.size() >> 8),
                             static_cast<uint8_t>(message.size()), 0, 0, 0, 58};
    add(tail, 8);
    add(message.data(), message.size());
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// An Ethernet frame carrying one ICMPv6 message; its checksum is filled in.
std::vector<uint8_t> icmp6_frame(const air::Mac& to, const air::Mac& from, const Address& source,
                                 const Address& destination, std::vector<uint8_t> message) {
    message[2] = message[3] = 0;
    const uint16_t checksum = icmp6_checksum(source, destination, message);
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
    std::vector<uint8_t> packet = {0x60, 0, 0, 0, static_cast<uint8_t>(message.size() >> 8),
                                   static_cast<uint8_t>(message.size()), 58, 255};
    packet.insert(packet.end(), source.begin(), source.end());
    packet.insert(packet.end(), destination.begin(), destination.end());
    packet.insert(packet.end(), message.begin(), message.end());
    return ethernet_frame(to, from, kEtherTypeIpv6, packet);
}

constexpr size_t kIcmp6Offset = 14 + 40;

bool is_icmp6(const std::vector<uint8_t>& frame, uint8_t type) {
    return frame.size() > kIcmp6Offset && frame[12] == 0x86 && frame[13] == 0xDD &&
           frame[14 + 6] == 58 && frame[kIcmp6Offset] == type;
}

class WifiBridge : public WifiFixture {
  protected:
    void SetUp() override {
        air::add(access_point("home", 2, "secret12"));
        boot();
        ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
    }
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
    EXPECT_TRUE(std::all_of(got.begin() + 42, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(WifiBridge, ALengthWordBeyondTheBufferIsCutToIt) {
    const std::vector<uint8_t> arp = frame_of(42, kEtherTypeArp, kBroadcast);
    ASSERT_TRUE(air::send_to_station(arp, uint16_t{1500}));
    ASSERT_TRUE(run_until_frames(1));
    EXPECT_EQ(data->frames()[0].size(), 60u);
}

TEST_F(WifiBridge, IPv6NeverReachesTheOtherSide) {
    ASSERT_TRUE(air::send_to_station(frame_of(100, kEtherTypeIpv6, kAllNodes)));
    ASSERT_TRUE(air::send_to_station(frame_of(100, kEtherTypeIpv4, kBroadcast)));
    ASSERT_TRUE(run_until_frames(1));
    run_for(100 * sim::kMillisecond);
    ASSERT_EQ(data->frames().size(), 1u);
    EXPECT_EQ(data->frames()[0][12], 0x08);
}

TEST_F(WifiBridge, LongFramesTravelInPiecesAndAFullPieceIsAlwaysContinued) {
    const std::vector<uint8_t> full = frame_of(1514, kEtherTypeIpv4, firmware_mac());
    const std::vector<uint8_t> exact = frame_of(1019, kEtherTypeIpv4, firmware_mac());
    ASSERT_TRUE(air::send_to_station(full));
    ASSERT_TRUE(air::send_to_station(exact));
    ASSERT_TRUE(run_until_frames(2));
    EXPECT_THAT(data->piece_sizes(), ElementsAre(1019u, 495u, 1019u, 1u));
    EXPECT_EQ(data->frames()[0], full);
    std::vector<uint8_t> exact_padded = exact;
    exact_padded.push_back(0);
    EXPECT_EQ(data->frames()[1], exact_padded);
}

TEST_F(WifiBridge, TheOtherSidesFramesReachTheAirUnchanged) {
    air::clear_frames_from_station();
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
    const std::vector<uint8_t> runt(13, 0xAA);
    data->send_frame(runt.data(), runt.size());
    EXPECT_TRUE(logged_soon(warning("TX: Dropped message of 13 bytes")));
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
    EXPECT_GE(logged(warning("Dropping packet")), 1u);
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
    EXPECT_EQ(logged(intercom_test::log_line('D', "Wifi", "IPv6 address is valid")), 2u);
}

TEST_F(WifiBridge, AnEchoRequestToTheLinkLocalAddressIsAnsweredByLwip) {
    const Address ours = link_local_of(firmware_mac());
    const Address theirs = link_local_of(kOtherHost);
    std::vector<std::vector<uint8_t>> replies;
    // The other host answers lwIP's neighbour solicitation for it.
    air::on_frame_from_station([&](const std::vector<uint8_t>& frame) {
        if (is_icmp6(frame, 135)) {
            std::vector<uint8_t> advert = {136, 0, 0, 0, 0x60, 0, 0, 0};
            advert.insert(advert.end(), theirs.begin(), theirs.end());
            advert.insert(advert.end(), {2, 1});
            advert.insert(advert.end(), kOtherHost.begin(), kOtherHost.end());
            air::send_to_station(icmp6_frame(firmware_mac(), kOtherHost, theirs, ours, advert));
        } else if (is_icmp6(frame, 129)) {
            replies.push_back(frame);
        }
    });
    const std::vector<uint8_t> echo = {128, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
    ASSERT_TRUE(air::send_to_station(icmp6_frame(firmware_mac(), kOtherHost, theirs, ours, echo)));
    ASSERT_TRUE(run_until([&] { return !replies.empty(); }, 2 * sim::kSecond));
    air::on_frame_from_station(nullptr);
    const std::vector<uint8_t>& reply = replies[0];
    EXPECT_TRUE(std::equal(kOtherHost.begin(), kOtherHost.end(), reply.begin()));
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reply.begin() + 14 + 8));
    EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), reply.begin() + kIcmp6Offset + 4));
    EXPECT_TRUE(data->frames().empty()) << "IPv6 went to the other side";
}

class WifiIpv6Wait : public WifiFixture {
  protected:
    void SetUp() override {
        air::add(access_point("home", 2, "secret12"));
        boot();
    }
};

TEST_F(WifiIpv6Wait, AnAddressNeverConfirmedCostsFiveSecondsAndAWarning) {
    // lwIP cannot finish its probe while the test holds its core lock.
    bool held = false;
    control->connect("home", "secret12", WifiSecurityModeWpa2);
    ASSERT_TRUE(run_until([] { return netif_default != nullptr && netif_is_up(netif_default); },
                          5 * sim::kSecond));
    const sim::Time up = now();
    in_firmware(
        [&held] {
            LOCK_TCPIP_CORE();
            held = true;
            qoro_delay_ms(6000);
            UNLOCK_TCPIP_CORE();
        },
        10 * sim::kSecond);
    ASSERT_TRUE(held);
    ASSERT_TRUE(run_until_answers(1));
    EXPECT_EQ(answer(0).status, WifiStatusOk);
    EXPECT_GE(now() - up, 5 * sim::kSecond);
    EXPECT_TRUE(logged_soon(warning("IPv6 configuration failed in 5000 ms, continuing anyway")));
    EXPECT_EQ(state(), WifiBackendStateConnected);
}

TEST_F(WifiIpv6Wait, ADuplicatedAddressEndsTheWaitWithAWarning) {
    const Address ours = link_local_of(firmware_mac());
    // Another host claims our address when lwIP probes it.
    air::on_frame_from_station([&](const std::vector<uint8_t>& frame) {
        if (is_icmp6(frame, 135)) {
            std::vector<uint8_t> advert = {136, 0, 0, 0, 0x20, 0, 0, 0};
            advert.insert(advert.end(), ours.begin(), ours.end());
            advert.insert(advert.end(), {2, 1});
            advert.insert(advert.end(), kOtherHost.begin(), kOtherHost.end());
            const Address all_nodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            air::send_to_station(icmp6_frame(kAllNodes, kOtherHost, link_local_of(kOtherHost),
                                             all_nodes, advert));
        }
    });
    EXPECT_EQ(connect("home", "secret12"), WifiStatusOk);
    air::on_frame_from_station(nullptr);
    EXPECT_TRUE(logged_soon(warning("Duplicate IPv6 address detected (possible false positive)")));
    EXPECT_EQ(logged(warning("IPv6 configuration failed in 5000 ms, continuing anyway")), 0u);
}

class WifiBridgeWithoutData : public WifiFixture {};

TEST_F(WifiBridgeWithoutData, AFrameTheOtherSideCannotTakeIsCounted) {
    air::add(access_point("home", 2, "secret12"));
    boot(false);
    ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
    air::send_to_station(frame_of(60, kEtherTypeArp, kBroadcast));
    EXPECT_TRUE(intercom_test::run_until_logged(warning("RX: Dropped packet (1 total)"), sim::kSecond));
}
