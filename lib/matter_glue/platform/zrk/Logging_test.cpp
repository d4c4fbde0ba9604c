// The stack's log lines in the system log: level by category, the module
// prefix after a backspace, and text that is not formatted twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/support/logging/CHIPLogging.h"
#include "qoro/core/qoro_log.h"
#include "sim/testing/core_support.h"

namespace {

using sim::testing::log_contains;

// Runs `body` in a firmware thread, to its end.
void run_logging(std::function<void()> body) {
    // The captureless lambda reads the body from static storage. Since run_to waits for `done`,
    // the body has finished when this function returns, so callers may capture their locals by
    // reference.
    static std::function<void()> stored;
    static bool done;
    stored = std::move(body);
    done = false;
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done);
}

struct LevelCase {
    chip::Logging::LogCategory category;
    const char* letter;
};

TEST(MatterLogging, CategoriesMapToLevelsUnderTheMatterTag) {
    const LevelCase cases[] = {
        {chip::Logging::kLogCategory_Error, "E"},
        {chip::Logging::kLogCategory_Progress, "I"},
        {chip::Logging::kLogCategory_Detail, "D"},
        {chip::Logging::kLogCategory_Automation, "I"},
    };
    run_logging([&] {
        // Debug level has to be set first, or the detail line would be filtered out and its case
        // would fail.
        qoro_log_set_level(QoroLogLevelDebug);
        for (const LevelCase& c : cases) {
            chip::Logging::Log(chip::Logging::kLogModule_DeviceLayer, c.category, "line of %d",
                               static_cast<int>(c.category));
        }
    });
    for (const LevelCase& c : cases) {
        // The prefix follows the header's colour reset directly: the backspace stands where the
        // header's closing space is taken back.
        const std::string line = std::string("[") + c.letter +
                                 "][Matter] \x1b[0m\x08[DL] line of " +
                                 std::to_string(static_cast<int>(c.category)) + "\r\n";
        EXPECT_TRUE(log_contains(line)) << line << "\n" << sim::testing::log_text();
    }
}

TEST(MatterLogging, PercentInTheFormattedTextIsPrintedUnchanged) {
    // The percent signs arrive through an argument. A second formatting pass would take them as
    // conversions and read arguments that were never passed.
    run_logging([] { ChipLogProgress(Crypto, "literal %s", "%d and %s"); });
    EXPECT_TRUE(log_contains("\x08[CR] literal %d and %s\r\n")) << sim::testing::log_text();
}

TEST(MatterLogging, DetailLinesStayOutAtInfoLevel) {
    run_logging([] {
        qoro_log_set_level(QoroLogLevelInfo);
        ChipLogDetail(DeviceLayer, "hidden detail");
        ChipLogError(DeviceLayer, "shown error");
    });
    EXPECT_FALSE(log_contains("hidden detail"));
    // The error line proves that logging worked, so the missing detail line was really filtered.
    EXPECT_TRUE(log_contains("[E][Matter] \x1b[0m\x08[DL] shown error"));
}

}  // namespace
