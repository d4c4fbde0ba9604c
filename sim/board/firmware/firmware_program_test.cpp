// The `firmware` program itself: options, boot, and its exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

TEST(FirmwareProgram, BootsToStartupCompleteAndEndsCleanlyOnCtrlC) {
    Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time"});
    ASSERT_TRUE(run.wait_for("Startup complete\r\n")) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("[QoroHalInterrupt] \x1b[0mInit OK"));
    EXPECT_THAT(run.output(), HasSubstr("Boot mode 0"));
    EXPECT_EQ(run.interrupt(), 0);
}

TEST(FirmwareProgram, HelpNamesEveryOptionAndAnUnknownOneIsRefused) {
    Program help({FIRMWARE_PROGRAM, "--help"});
    EXPECT_EQ(help.exit_status(), 0);  // with all of its output read
    for (const char* option : {"--intercom", "--no-peer", "--flash", "--real-time",
                               "--virtual-time", "--log", "--control", "--help"}) {
        EXPECT_THAT(help.output(), HasSubstr(option));
    }
    Program bad({FIRMWARE_PROGRAM, "--frobnicate"});
    EXPECT_EQ(bad.exit_status(), 2);
}
