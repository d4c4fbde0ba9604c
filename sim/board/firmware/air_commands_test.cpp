// The control socket's `ap` commands: what they answer, and what reaches the
// air once the board runs.
#include <gtest/gtest.h>

#include "air_commands.h"
#include "nwp_air.h"
#include "sim/board.h"
#include "sim/testing/board_support.h"

namespace air = sim::nwp::air;
using firmware::air_commands::handle;

namespace {

// One line sent to the socket and the start of the reply it must get.
struct CommandCase {
    const char* line;
    const char* reply;  // nullptr: not an `ap` command
};

class AirCommands : public ::testing::TestWithParam<CommandCase> {};

// Checks the immediate reply only. The board is not run in this test, so it says nothing about
// whether a posted change takes effect.
TEST_P(AirCommands, Answer) {
    const CommandCase& c = GetParam();
    const std::optional<std::string> reply = handle(c.line);
    if (c.reply == nullptr) {
        EXPECT_FALSE(reply.has_value());
        return;
    }
    ASSERT_TRUE(reply.has_value());
    // Compares just the beginning, so a row may say "error" without repeating the full message.
    EXPECT_EQ(reply->substr(0, std::string(c.reply).size()), c.reply);
}

// The rows with "AP Add" and a trailing \r cover case folding and trimming. 0x90 is 144, so both
// report forms are accepted, while 256 is one past the range.
INSTANTIATE_TEST_SUITE_P(
    Lines, AirCommands,
    ::testing::Values(CommandCase{"press ok", nullptr}, CommandCase{"apple", nullptr},
                      CommandCase{"ap add home,wpa2,secret12,-50,3", "ok"},
                      CommandCase{"AP Add Cafe\\,Bar,open\r", "ok"},
                      CommandCase{"ap add home,wpa9", "error unknown security"},
                      CommandCase{"ap remove home", "ok"}, CommandCase{"ap remove", "error"},
                      CommandCase{"ap report 144 1", "ok"}, CommandCase{"ap report 0x90 3", "ok"},
                      CommandCase{"ap report 256 1", "error"}, CommandCase{"ap report 1", "error"},
                      CommandCase{"ap refuse 3", "ok"}, CommandCase{"ap refuse -1", "error"},
                      CommandCase{"ap fly", "error unknown ap command"}));

TEST(AirCommandsOnTheBoard, AnAddedAccessPointKeepsItsCaseAndCommas) {
    sim::testing::boot_scheduler([] {});
    // The C++ literal sends one backslash before the comma, which keeps the comma inside the SSID
    // instead of starting the next field.
    ASSERT_EQ(handle("ap add Cafe\\,Bar,wpa2,Secret,-60,11"), "ok");
    sim::Board::get().run_for(sim::kMillisecond);  // the post is applied in board context
    ASSERT_EQ(air::access_points().size(), 1u);
    EXPECT_EQ(air::access_points()[0].ssid, "Cafe,Bar");
    EXPECT_EQ(air::access_points()[0].passphrase, "Secret");
    EXPECT_EQ(air::access_points()[0].rssi_dbm, -60);
    // Removal takes the rest of the line as the name, so here the comma is written without a
    // backslash.
    ASSERT_EQ(handle("ap remove Cafe,Bar"), "ok");
    // The removal is posted as well, so the board has to run again before the list is empty.
    sim::Board::get().run_for(sim::kMillisecond);
    EXPECT_TRUE(air::access_points().empty());
}

}  // namespace
