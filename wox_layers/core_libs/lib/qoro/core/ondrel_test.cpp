// The start-up sequence of "Init", the banner and the version record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "applications.h"
#include "qoro/core/ondrel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"
#include "version.h"

using ::testing::HasSubstr;

namespace {

// Set on the board as its last step and polled by run(); nothing here sets it back.
bool done = false;

void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

// Starts from the build's own record and replaces only the fields below. The branch number is
// therefore still the build's, the "0" that the banner test expects in brackets.
Version record(bool dirty) {
    Version v = *version_get();
    v.version = "r42";
    v.build_date = "2026-12-27";
    v.git_hash = "0123abcd";
    v.git_branch = "main";
    v.build_is_dirty = dirty;
    return v;
}

}  // namespace

TEST(Banner, ACleanBuildShowsTheBranchNumberAndNothingAfterIt) {
    // Static, so that the lambda can use the records without capturing them.
    static Version clean = record(false);
    static Version dirty = record(true);
    sim::testing::boot_threads([] {
        ondrel_print_version("Firmware", &clean);
        ondrel_print_version("Radio", &dirty);
        ondrel_print_version("Bootloader", nullptr);
        done = true;
    });
    run();
    const std::string& log = sim::testing::log_text();
    // The line break straight after "(0)" proves that a clean build adds nothing; the dirty record
    // below has its mark in that place.
    EXPECT_THAT(log, HasSubstr("[I][Ondrel] \x1b[0m\r\n\tFirmware version:\tr42\r\n\tBuild date:"
                               "\t\t2026-12-27\r\n\tGit Commit:\t\t0123abcd (0)\r\n\tGit Branch:"
                               "\t\tmain\r\n"));
    EXPECT_THAT(log, HasSubstr("\tGit Commit:\t\t0123abcd (0) (dirty)\r\n"));
    EXPECT_THAT(log, HasSubstr("No build info for Bootloader"));
}

TEST(Version, TheOwnRecordComesFromTheBuild) {
    const Version* own = version_get();
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 1);
    // A null record stands for the firmware's own one in these accessors, which is why the banner
    // has to treat null separately.
    EXPECT_EQ(version_get_target(nullptr), 52);
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(own));
    EXPECT_TRUE(sim::testing::pattern_matches(version_get_githash(nullptr), "[0-9a-f]{8}"));
    EXPECT_TRUE(sim::testing::pattern_matches(version_get_builddate(nullptr),
                                              "[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    EXPECT_TRUE(sim::testing::pattern_matches(version_get_version(nullptr), "r[0-9]+"));
    EXPECT_STREQ(version_get_gitbranchnum(own), "0");
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
}

// Proves the order of the steps by comparing where each message first appears in the log. The
// expected counts come from the application tables, so adding a service or a hook does not break
// the test.
TEST(StartupSequence, LogsTheBannerBootModeAndStartupCompleteAroundTheLauncher) {
    sim::testing::boot_threads([] {
        // Above the services, which would take their turns at the tick and
        // find no hardware layer set up here.
        QoroThread* starter = qoro_thread_alloc_ex(
            "starter", 4096,
            [](void*) -> int32_t {
                qoro_record_init();  // the hooks of the table publish records
                ondrel_init();
                done = true;
                return 0;
            },
            nullptr);
        qoro_thread_set_priority(starter, QoroThreadPriorityHigh);
        qoro_thread_start(starter);
    });
    run();
    const std::string& log = sim::testing::log_text();
    const size_t banner = log.find("\tFirmware version:\t");
    const size_t boot_mode = log.find("[I][Ondrel] \x1b[0mBoot mode 0\r\n");
    const size_t services =
        log.find("Starting " + std::to_string(ONDREL_SERVICES_COUNT) + " services");
    const size_t hooks =
        log.find("Running " + std::to_string(ONDREL_ON_SYSTEM_START_COUNT) + " startup hooks");
    const size_t complete = log.find("[I][Ondrel] \x1b[0mStartup complete\r\n");
    // Only this position needs its own check. A missing message gives npos, the largest value,
    // which fails as the left side of a comparison below, but `complete` stands only on the right,
    // where npos would pass.
    ASSERT_NE(complete, std::string::npos) << log;
    EXPECT_LT(banner, boot_mode);
    EXPECT_LT(boot_mode, services);
    EXPECT_LT(services, hooks);
    EXPECT_LT(hooks, complete);
}
