// The control socket's `matter` commands: what they answer, and what reaches
// the simulated controller once the board runs.
#include <gtest/gtest.h>

#include "matter_commands.h"
#include "matter_controller.h"
#include "sim/board.h"
#include "sim/testing/board_support.h"

using firmware::matter_commands::handle;

namespace {

struct CommandCase {
    const char* line;
    const char* reply;  // nullptr: not a `matter` command
};

class MatterCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(MatterCommands, Answer) {
    const CommandCase& c = GetParam();
    const std::optional<std::string> reply = handle(c.line);
    if (c.reply == nullptr) {
        EXPECT_FALSE(reply.has_value());
        return;
    }
    // Ends the test here on an empty reply, since the next line dereferences it.
    ASSERT_TRUE(reply.has_value());
    // Only the start is compared, so "error" accepts whatever explanation follows, while the bare
    // "matter" case also pins the first words of it.
    EXPECT_EQ(reply->substr(0, std::string(c.reply).size()), c.reply);
}

// The refused numbers sit at the edges: fabric 0 and 255, and identify 65536, one more than 16
// bits hold. "mattering" shows that the command word must match whole; the mixed case and the
// trailing carriage return show what is tolerated.
INSTANTIATE_TEST_SUITE_P(
    Lines, MatterCommands,
    ::testing::Values(
        CommandCase{"press ok", nullptr}, CommandCase{"mattering", nullptr},
        CommandCase{"matter pase", "ok"}, CommandCase{"Matter CASE\r", "ok"},
        CommandCase{"matter complete", "ok"}, CommandCase{"matter failsafe", "ok"},
        CommandCase{"matter remove 1", "ok"}, CommandCase{"matter remove 0", "error"},
        CommandCase{"matter remove 255", "error"}, CommandCase{"matter remove", "error"},
        CommandCase{"matter onoff on", "ok"}, CommandCase{"matter onoff OFF", "ok"},
        CommandCase{"matter onoff 1", "error"}, CommandCase{"matter identify 10", "ok"},
        CommandCase{"matter identify 0", "ok"}, CommandCase{"matter identify 65536", "error"},
        CommandCase{"matter identify", "error"}, CommandCase{"matter pase now", "error"},
        CommandCase{"matter", "error unknown matter command"}));

TEST(MatterCommandsOnTheBoard, EachCommandQueuesOneRequestInBoardContext) {
    sim::testing::boot_scheduler([] {});
    for (const char* line :
         {"matter pase", "matter remove 3", "matter onoff on", "matter identify 5"}) {
        ASSERT_EQ(handle(line), "ok") << line;
    }
    EXPECT_EQ(sim::matter::controller::pending(), 0u);  // posted, not yet applied
    // Posted actions run at a slow point, which needs the board to be running; one millisecond is
    // a hundred times the 10 microsecond quantum between such points.
    sim::Board::get().run_for(sim::kMillisecond);
    EXPECT_EQ(sim::matter::controller::pending(), 4u);
}

}  // namespace
