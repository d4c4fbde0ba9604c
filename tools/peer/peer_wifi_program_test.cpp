// `peer wifi` with the real `firmware --ap` over its socket, in real time,
// bounded by generous limits on each event it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "applications.h"
#include "network.h"
#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using ::testing::Not;
using Program = sim::testing::ChildProgram;

namespace {

// The firmware's Wi-Fi service needs lwIP, which the network hook starts.
bool firmware_starts_lwip() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

TEST(PeerWifiProgram, HelpAndBadCommands) {
    Program help({PEER_PROGRAM, "wifi", "--help"});
    EXPECT_EQ(help.exit_status(), 0);
    for (const char* word : {"init", "scan", "connect", "--security", "--passphrase-file",
                             "disconnect", "info"}) {
        EXPECT_THAT(help.output(), HasSubstr(word));
    }
    Program none({PEER_PROGRAM, "wifi"});
    EXPECT_EQ(none.exit_status(), 2);
    Program bad({PEER_PROGRAM, "wifi", "connect", "home", "--security", "wpa9"});
    EXPECT_EQ(bad.exit_status(), 2);
    // The firmware checks its own access point option: "wpa7" is no security mode, so it ends with
    // the usage status.
    Program firmware({FIRMWARE_PROGRAM, "--no-peer", "--ap", "home,wpa7"});
    EXPECT_EQ(firmware.exit_status(), 2);
}

TEST(PeerWifiProgram, ScansJoinsReportsAndLeavesInOneConnection) {
    if (!firmware_starts_lwip()) {
        GTEST_SKIP() << "the firmware's tables do not start lwIP yet";
    }
    sim::testing::ScratchFolder folder("peer-wifi");
    ASSERT_TRUE(folder.ok());
    const std::string socket = folder.path("intercom.sock");
    const std::string passphrase_file = folder.path("home.pass");
    std::ofstream(passphrase_file) << "secret12\n";

    // The fields are name, security, pass phrase file, signal and channel; the last two come back
    // in the information report below. The backslash keeps the comma inside the name "cafe,bar".
    Program firmware({FIRMWARE_PROGRAM, "--intercom", socket, "--ap",
                      "home,wpa2,@" + passphrase_file + ",-52,11", "--ap", "cafe\\,bar,open"});
    Program other_side({PEER_PROGRAM, "wifi", "--socket", socket, "init", "scan", "connect", "home",
                        "--passphrase-file", passphrase_file, "info", "disconnect"});
    EXPECT_EQ(other_side.exit_status(), 0) << other_side.output();
    EXPECT_THAT(other_side.output(), HasSubstr("init: ok, mac 02:17:91:00:00:01\n"));
    EXPECT_THAT(other_side.output(), HasSubstr("scan: ok, 2 networks\n"));
    EXPECT_THAT(other_side.output(), HasSubstr("cafe,bar"));
    EXPECT_THAT(other_side.output(), HasSubstr("connect: ok\n"));
    EXPECT_THAT(other_side.output(), HasSubstr("state connected"));
    EXPECT_THAT(other_side.output(), HasSubstr("rssi -52 dBm, channel 11\n"));
    EXPECT_THAT(other_side.output(), HasSubstr("disconnect: ok\n"));
    // The firmware is ended before its output is examined, so the search for the pass phrase
    // covers the whole run.
    firmware.interrupt();
    // The address follows from the MAC 02:17:91:00:00:01: the 0x02 bit of the first byte is
    // flipped and ff:fe is put in the middle, giving 00:17:91:ff:fe:00:00:01.
    EXPECT_THAT(firmware.output(), HasSubstr("IPv6 link-local addr: FE80::17:91FF:FE00:1"));
    EXPECT_THAT(firmware.output(), Not(HasSubstr("secret12")));
}

}  // namespace
