// The `firmware` program's flash options: the file, its lock, refused
// files, and the power-cut option's value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "nwp_flash_file.h"
#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

namespace {

// Runs the program with its flash options on a scratch file and checks the file's bytes, the exit
// status and the log. Each test uses the fixture's own folder and path, so no chip is shared
// between tests. Programs that boot are first awaited until startup is complete, since only then
// is the flash file known to be open; those expected to be refused are judged by status 2.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FlashProgram : public ::testing::Test {
  protected:
    sim::testing::ScratchFolder folder_{"flash_program"};
    // Built from folder_, which must therefore stay declared above it.
    std::string path_ = folder_.path("flash.bin");
};

TEST_F(FlashProgram, AMissingFileIsCreatedAndTheNextRunIsTheSameChip) {
    {
        // The inner scope ends this program before the file is read and before a second run opens
        // it, as a file in use is refused.
        Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--flash", path_});
        ASSERT_TRUE(run.wait_for("Startup complete\r\n")) << run.output();
        EXPECT_EQ(run.interrupt(), 0);
    }
    const std::string first = file_bytes(path_);
    ASSERT_EQ(first.size(), nwp_flash_file_size());
    NwpFlashFileHeader header{};
    std::memcpy(&header, first.data(), sizeof(header));
    // An empty text from the check means that the header has no problem.
    EXPECT_EQ(nwp_flash_file_header_problem(header, first.size()), "");
    {
        Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--flash", path_});
        ASSERT_TRUE(run.wait_for("Startup complete\r\n")) << run.output();
        EXPECT_EQ(run.interrupt(), 0);
    }
    // Only the header is compared, because the firmware may write to the rest of the flash during
    // its second boot.
    EXPECT_EQ(file_bytes(path_).substr(0, sizeof(header)), first.substr(0, sizeof(header)));
}

TEST_F(FlashProgram, ASecondBoardIsKeptOffAFileInUse) {
    Program first({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--flash", path_});
    // Waiting here makes sure the first program holds the file before the second one tries it.
    ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output();
    Program second({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--flash", path_});
    EXPECT_EQ(second.exit_status(), 2);
    // The refusal comes from flash_set_up(), which main() calls before power-on, so the firmware
    // must not have logged anything of a boot.
    EXPECT_THAT(second.output(), ::testing::Not(HasSubstr("Startup complete")));
    EXPECT_EQ(first.interrupt(), 0);
}

TEST_F(FlashProgram, AFileOfAnotherFormatIsRefusedAndNeverWiped) {
    {
        std::ofstream out(path_, std::ios::binary);
        out << std::string(70000, 'x');
    }
    Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--flash", path_});
    EXPECT_EQ(run.exit_status(), 2);
    // The whole content is compared, so both a rewritten header and a changed length would show.
    EXPECT_EQ(file_bytes(path_), std::string(70000, 'x'));
}

TEST_F(FlashProgram, PowerCutAfterTakesACountOfOneOrMore) {
    // "0" fails as a count below one, "-3" and "ten" because they hold more than digits, and ""
    // because a value was given but is empty.
    for (const char* bad : {"0", "-3", "ten", ""}) {
        Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--power-cut-after", bad});
        EXPECT_EQ(run.exit_status(), 2) << bad;
    }
    // Passes only if the board completes startup before its twelfth flash operation; otherwise the
    // cut would halt it and the log line would not come.
    Program good({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time", "--power-cut-after", "12"});
    ASSERT_TRUE(good.wait_for("Startup complete\r\n")) << good.output();
    EXPECT_EQ(good.interrupt(), 0);
    Program help({FIRMWARE_PROGRAM, "--help"});
    EXPECT_EQ(help.exit_status(), 0);
    EXPECT_THAT(help.output(), HasSubstr("--power-cut-after N"));
}

}  // namespace
