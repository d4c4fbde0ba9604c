// The `peer` program with the real `firmware` program over its socket, in
// real time: the one test here that takes wall time, bounded by generous
// limits on each event it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

namespace {

TEST(PeerProgram, HelpNamesEveryOptionAndAnUnknownOneIsRefused) {
    Program help({PEER_PROGRAM, "--help"});
    EXPECT_EQ(help.exit_status(), 0);  // with all of its output read
    for (const char* option : {"--socket", "--version", "--dump", "--help"}) {
        EXPECT_THAT(help.output(), HasSubstr(option));
    }
    Program bad({PEER_PROGRAM, "--version", "short"});
    EXPECT_EQ(bad.exit_status(), 2);
}

TEST(PeerProgram, CompletesTheLinkWithTheFirmwareProgramOverItsSocket) {
    sim::testing::ScratchFolder folder("peer-program");
    ASSERT_TRUE(folder.ok());
    const std::string socket = folder.path("intercom.sock");

    Program firmware({FIRMWARE_PROGRAM, "--intercom", socket});
    Program other_side({PEER_PROGRAM, "--socket", socket, "--dump"});
    EXPECT_TRUE(other_side.wait_for("link up\n")) << other_side.output();
    // The firmware's first heartbeat follows the link at once.
    EXPECT_TRUE(other_side.wait_for("heartbeat\n")) << other_side.output();
    EXPECT_THAT(other_side.output(), HasSubstr("frame Meta, 2 bytes: 0B 02 00 01 00 | E5 2E"));
    // The peer's ChannelReady frames, as the firmware logs them.
    EXPECT_TRUE(firmware.wait_for("OTHER side ready: Input\r\n")) << firmware.output();
    EXPECT_TRUE(firmware.wait_for("OTHER side ready: SlInfo\r\n")) << firmware.output();
    EXPECT_THAT(firmware.output(), ::testing::Not(HasSubstr("[E]")));

    EXPECT_EQ(other_side.interrupt(), 0);
    EXPECT_EQ(firmware.interrupt(), 0);
}

}  // namespace
