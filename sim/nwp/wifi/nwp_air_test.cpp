// The access-point form of `firmware --ap` and the control socket's `ap add`.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "nwp_air.h"

namespace air = sim::nwp::air;

namespace {

// Checks how air::parse turns a comma-separated text into an access point or refuses it. Rows of
// ParseCase go through one parameterised test: a row that should parse is compared field by field,
// and a row that should fail must leave a message in the error string. A separate test covers a
// passphrase given as @ and a path, which is read from that file.
struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    std::string ssid;
    uint8_t security;
    std::string passphrase;
    int rssi;
    uint8_t channel;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// in place of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class AirParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AirParse, ReadsTheFieldsOrRefuses) {
    const ParseCase& c = GetParam();
    std::string error;
    const std::optional<air::AccessPoint> ap = air::parse(c.text, &error);
    // Has to be an ASSERT: on a mismatch the test ends here, before the code below reads through
    // an empty optional.
    ASSERT_EQ(ap.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(ap->ssid, c.ssid);
    EXPECT_EQ(ap->security, c.security);
    EXPECT_EQ(ap->passphrase, c.passphrase);
    EXPECT_EQ(ap->rssi_dbm, c.rssi);
    EXPECT_EQ(ap->channel, c.channel);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AirParse,
    ::testing::Values(
        ParseCase{"Minimal", "home,open", true, "home", 0, "", -45, 6},
        ParseCase{"Full", "home,wpa2,secret12,-60,11,02:00:00:00:00:01", true, "home", 2, "secret12", -60, 11},
        ParseCase{"VendorNumber", "lab,10,pw", true, "lab", 10, "pw", -45, 6},
        ParseCase{"EscapedCommas", "a\\,b,wpa3,p\\,w", true, "a,b", 7, "p,w", -45, 6},
        ParseCase{"Wpa3Transition", "x,wpa3-transition,pw", true, "x", 8, "pw", -45, 6},
        ParseCase{"UnknownSecurity", "home,wpa9", false, "", 0, "", 0, 0},
        ParseCase{"SecurityAbove10", "home,11", false, "", 0, "", 0, 0},
        ParseCase{"NoSecurity", "home", false, "", 0, "", 0, 0},
        ParseCase{"SsidTooLong", std::string(33, 's') + ",open", false, "", 0, "", 0, 0},
        ParseCase{"PositiveRssi", "home,open,,5", false, "", 0, "", 0, 0},
        ParseCase{"BadChannel", "home,open,,-50,15", false, "", 0, "", 0, 0},
        ParseCase{"BadBssid", "home,open,,-50,1,02:00", false, "", 0, "", 0, 0},
        ParseCase{"TooManyFields", "a,open,p,-1,1,02:00:00:00:00:01,x", false, "", 0, "", 0, 0},
        ParseCase{"PassphraseTooLong", "home,wpa2," + std::string(64, 'p'), false, "", 0, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AirParse, APassphraseFileGivesItsFirstLine) {
    char path[] = "/tmp/nwp-air-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::ofstream(path) << "from-the-file\nsecond line\n";
    std::string error;
    const std::optional<air::AccessPoint> ap = air::parse(std::string("home,wpa2,@") + path, &error);
    std::remove(path);
    ASSERT_TRUE(ap.has_value()) << error;
    EXPECT_EQ(ap->passphrase, "from-the-file");
    EXPECT_FALSE(air::parse("home,wpa2,@/nonexistent/file", &error).has_value());
}

}  // namespace
