// The boot sequence of the firmware, on the virtual board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications.h"
#include "sim/board.h"
#include "sim/testing/text_pattern.h"
#include "sim_startup.h"
#include "uart.h"

extern "C" int qoro_fw_main(void);

namespace {

// Positions of `lines` in `text`, in order; npos for any not found after the previous.
bool appear_in_order(const std::string& text, const std::vector<std::string>& lines) {
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line, from);
        if (at == std::string::npos) {
            // Only the first missing line is reported, because the position from which to look for
            // the later ones is then unknown.
            ADD_FAILURE() << "missing after position " << from << ": " << line;
            return false;
        }
        // The search resumes behind the match, so a text listed twice must occur twice, while
        // other log output may stand between two expected lines. A match of 5 characters at 10
        // makes the next search start at 15.
        from = at + line.size();
    }
    return true;
}

// An info line as the log port prints it: the level and tag follow a green escape sequence, and
// the reset comes before the message, so the colour codes are part of the match.
std::string info(const char* tag, const std::string& message) {
    return std::string("\x1b[0;32m[I][") + tag + "] \x1b[0m" + message + "\r\n";
}

}  // namespace

TEST(Boot, TheLogPortShowsTheStartUpInItsOrder) {
    sim::Board::get().power_on([] { sim_startup_run(qoro_fw_main); });
    ASSERT_TRUE(sim::soc::log_port_wait_for("Startup complete\r\n", 10 * sim::kSecond));
    const std::string& log = sim::soc::log_port_text();

    // The version and commit values differ between builds, so these two entries hold just the
    // labels with their line breaks and tabs.
    std::vector<std::string> expected = {
        info("QoroHalInterrupt", "Init OK"),
        info("QoroHalResources", "Init OK"),
        "[I][Ondrel] \x1b[0m\r\n\tFirmware version:\t",
        "\r\n\tGit Commit:\t\t",
        info("Ondrel", "Boot mode 0"),
        info("SvcStartup", "Starting " + std::to_string(ONDREL_SERVICES_COUNT) + " services"),
    };
    // Names and counts come from the tables linked into the firmware, so adding a service needs no
    // change here. These entries start at "[D]", without the colour code before it, which a
    // substring search permits.
    for (size_t i = 0; i < ONDREL_SERVICES_COUNT; ++i) {
        expected.push_back(std::string("[D][SvcStartup] \x1b[0mStarting service ") +
                           ONDREL_SERVICES[i].name + "\r\n");
    }
    expected.push_back(info("SvcStartup", "Running " +
                                              std::to_string(ONDREL_ON_SYSTEM_START_COUNT) +
                                              " startup hooks"));
    expected.push_back(info("Ondrel", "Startup complete"));
    EXPECT_TRUE(appear_in_order(log, expected)) << log;

    // Lines logged before the log port exists reach no sink.
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("QoroHalOs")));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("QoroHalClock")));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Initializing RNG")));
}

TEST(Boot, TheBannersCommitLineShowsTheCommitTheBranchNumberAndTheDirtyMark) {
    sim::Board::get().power_on([] { sim_startup_run(qoro_fw_main); });
    ASSERT_TRUE(sim::soc::log_port_wait_for("Startup complete\r\n", 10 * sim::kSecond));
    // The branch number must be 0 and the dirty mark may be absent: both "1a2b3c4d (0)" and
    // "1a2b3c4d (0) (dirty)" match.
    EXPECT_TRUE(sim::testing::pattern_found(
        sim::soc::log_port_text(), "\tGit Commit:\t\t[0-9a-f]{8} \\(0\\)( \\(dirty\\))?\r\n"));
}
