// "device_info" over the shell on channel 4, end to end.
#include "device_info_cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_shell.h"
#include "sim/board.h"

namespace {

constexpr sim::Time kWithin = 10 * sim::kSecond;
const std::string kPrompt = "\r\n917>: ";

TEST(DeviceInfoCommand, PrintsTheTwentySevenPropertiesOneALine) {
    intercom_test::FirmwareJobs jobs;
    peer::BoardPeer other_side;
    peer::ShellChannel shell(other_side.link());
    intercom_test::boot_firmware([&jobs] { jobs.serve(); });
    other_side.link().start();
    ASSERT_TRUE(other_side.run_until(
        [&] { return other_side.link().firmware_ready(IntercomChannelIdCli); }, kWithin));
    auto prompt_after = [&](size_t mark) {
        return other_side.run_until(
            [&] {
                // The whole tail must match, so a prompt that has only partly arrived keeps the
                // wait going, and the size test keeps the subtraction below from wrapping.
                const std::string& out = shell.output();
                return out.size() >= mark + kPrompt.size() &&
                       out.compare(out.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0;
            },
            kWithin);
    };
    shell.spawn();
    ASSERT_TRUE(prompt_after(0));
    const size_t mark = shell.output().size();
    shell.send_keys("device_info\r");
    // The old prompt ends exactly at the mark. Asking for mark + 1 plus the 8 prompt characters
    // means at least 9 new bytes, so that old prompt cannot end the wait.
    ASSERT_TRUE(prompt_after(mark + 1)) << shell.output().substr(mark);
    std::string out = shell.output().substr(mark);
    out = out.substr(0, out.size() - kPrompt.size());
    std::vector<std::string> lines;
    // Each piece starts 2 past a line break, so the echo before the first break is skipped. In
    // "device_info\r\na: 1\r\n" the breaks are at 11 and 17, giving substr(13, 4), "a: 1", then an
    // empty tail.
    for (size_t at = out.find("\r\n"); at != std::string::npos;) {
        const size_t next = out.find("\r\n", at + 2);
        if (next == std::string::npos) {
            lines.push_back(out.substr(at + 2));
            break;
        }
        lines.push_back(out.substr(at + 2, next - at - 2));
        at = next;
    }
    // The echoed command line first, then one line a property.
    while (!lines.empty() && lines.back().empty()) {
        // The last property line ends in its own line break, which leaves an empty piece that must
        // not be counted.
        lines.pop_back();
    }
    ASSERT_EQ(lines.size(), 27u) << out;
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%-30s: %s", "sl_mbr_variant", "01");
    EXPECT_EQ(lines.back(), expected);
    // Searching backwards from position 0 can match only at the start, so this checks the padded
    // key and leaves the commit value open.
    EXPECT_EQ(lines.front().rfind("sl_firmware_commit            : ", 0), 0u) << lines.front();
}

}  // namespace
