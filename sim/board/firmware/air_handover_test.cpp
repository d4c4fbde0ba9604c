// The air's access points across a power cycle: through their in-memory
// file and back, pass phrases and all.
#include "air_handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace air = sim::nwp::air;
namespace handover = firmware::air_handover;

namespace {

// The first access point leaves most fields at their defaults and the second sets nearly all of
// them, so both paths make the round trip. The pass phrase holds spaces, a newline and a control
// byte, which would split a line of space-separated fields if it travelled unencoded.
std::vector<air::AccessPoint> sample() {
    air::AccessPoint home;
    home.ssid = "home";
    home.passphrase = "pass phrase, with\nodd bytes \x01";
    air::AccessPoint cafe;
    cafe.ssid = "Cafe Bar";
    cafe.security = 0;
    cafe.rssi_dbm = -80;
    cafe.channel = 13;
    cafe.bssid = air::Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    cafe.silent = true;
    cafe.join_status = 0x10045;
    return {home, cafe};
}

// A failed size check leaves this helper before the loop can index past the end of `got`.
void expect_same(const std::vector<air::AccessPoint>& got,
                 const std::vector<air::AccessPoint>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].ssid, want[i].ssid);
        EXPECT_EQ(got[i].security, want[i].security);
        EXPECT_EQ(got[i].passphrase, want[i].passphrase);
        EXPECT_EQ(got[i].rssi_dbm, want[i].rssi_dbm);
        EXPECT_EQ(got[i].channel, want[i].channel);
        EXPECT_EQ(got[i].bssid, want[i].bssid);
        EXPECT_EQ(got[i].silent, want[i].silent);
        EXPECT_EQ(got[i].join_status, want[i].join_status);
    }
}

TEST(AirHandover, AccessPointsComeBackAsTheyWent) {
    const std::vector<air::AccessPoint> access_points = sample();
    const std::string text = handover::encode(access_points);
    // Text fields travel encoded, so no pass phrase is readable in the file.
    EXPECT_EQ(text.find("pass phrase"), std::string::npos);
    const auto decoded = handover::decode(text);
    ASSERT_TRUE(decoded);
    expect_same(*decoded, access_points);
    // Empty text is a valid list of no access points, whereas a lone newline is refused further
    // down.
    const auto none = handover::decode("");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(AirHandover, TheAirIsRefilledFromItsFileWhichIsThenClosed) {
    air::clear();
    for (air::AccessPoint& ap : sample()) {
        air::add(std::move(ap));
    }
    const int fd = handover::hand_over();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Emptied first, as take_back() expects, and so that what is compared below can only have come
    // from the file.
    air::clear();
    ASSERT_TRUE(handover::take_back(fd));
    expect_same(air::access_points(), sample());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    air::clear();
}

TEST(AirHandover, TextThatIsNoListIsRefused) {
    const std::string good = handover::encode(sample());
    const std::string first_line = good.substr(0, good.find('\n'));
    // Variants of the line accepted at the end: too few or too many fields, an odd digit count,
    // security 256, a two-byte address, a missing "x", a flag of 2, digits that are not
    // hexadecimal, and an empty line.
    const std::vector<std::string> broken = {
        "x68 2 x 0 6 -\n",         first_line + " extra\n",     "x6 2 x -45 6 - 0 -\n",
        "x68 256 x -45 6 - 0 -\n", "x68 2 x -45 6 x0102 0 -\n", "68 2 x -45 6 - 0 -\n",
        "x68 2 x -45 6 - 2 -\n",   "xzz 2 x -45 6 - 0 -\n",     "\n"};
    for (const std::string& text : broken) {
        EXPECT_FALSE(handover::decode(text)) << text;
    }
    EXPECT_TRUE(handover::decode("x68 2 x -45 6 - 0 -\n"));
}

}  // namespace
