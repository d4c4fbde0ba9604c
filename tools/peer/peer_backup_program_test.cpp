// `peer backup` and plain `peer` with the real programs: a key area read
// from one flash file and restored onto a fresh one lists the same records,
// and the network processor's report is printed as it comes. The board
// power-cycles whenever a peer leaves, so each `peer` is its own connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using ::testing::Not;
using Program = sim::testing::ChildProgram;

namespace {

const std::string kPrompt = "917>: ";
const std::string kListHeader = "\t<part>\t<type>\t<id>\r\n";

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class BackupProgram : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }
    std::unique_ptr<Program> start_firmware(const std::string& flash) {
        return std::make_unique<Program>(std::vector<std::string>{
            FIRMWARE_PROGRAM, "--intercom", socket_, "--flash", folder_.path(flash)});
    }
    // One `peer shell` session: each line's output up to the next prompt.
    std::vector<std::string> shell_session(const std::vector<std::string>& lines) {
        Program peer({PEER_PROGRAM, "shell", "--socket", socket_}, true);
        std::vector<std::string> printed;
        EXPECT_TRUE(peer.wait_for(kPrompt)) << peer.output();
        for (const std::string& line : lines) {
            const size_t from = peer.output().size();
            peer.type(line + "\r");
            const std::string echo = line + "\r\n";
            EXPECT_TRUE(peer.wait_for(echo, from)) << peer.output().substr(from);
            const size_t at = peer.output().find(echo, from);
            EXPECT_TRUE(peer.wait_for(kPrompt, at)) << peer.output().substr(from);
            const size_t end = peer.output().find(kPrompt, at);
            printed.push_back(at == std::string::npos ? "" : peer.output().substr(at, end - at));
        }
        peer.type("exit\r");
        EXPECT_EQ(peer.exit_status(), 0) << peer.output();
        return printed;
    }
    // The record lines of "crypto list 0", header included.
    std::string listed() {
        const std::string list = shell_session({"crypto list 0"}).at(0);
        EXPECT_THAT(list, HasSubstr(kListHeader)) << list;
        const size_t at = list.find(kListHeader);
        return at == std::string::npos ? list : list.substr(at);
    }
    int backup(const std::string& verb, const std::string& file, std::string* output = nullptr) {
        Program peer({PEER_PROGRAM, "backup", "--socket", socket_, verb, folder_.path(file)}, false,
                     true);
        const int status = peer.exit_status();
        if (output != nullptr) {
            *output = peer.output();
        }
        return status;
    }

    sim::testing::ScratchFolder folder_{"backup-program"};
    std::string socket_ = folder_.path("intercom.sock");
};

TEST_F(BackupProgram, AKeyAreaRestoredOnAFreshFlashListsTheSameRecords) {
    std::string before;
    std::string output;
    {
        auto firmware = start_firmware("f1.bin");
        const auto made = shell_session({"crypto gen 0 8 5 0", "crypto gen_csr 0 11 0 CN=t"});
        ASSERT_THAT(made.at(0), HasSubstr("Generated private key successfully")) << made.at(0);
        ASSERT_THAT(made.at(1), HasSubstr("Generated CSR successfully")) << made.at(1);
        before = listed();
        // The key, and the CSR's public key, CSR and private key.
        for (const char* record : {"key:\t0\t8\t0x00000005", "key:\t0\t10\t0x00000011",
                                   "key:\t0\t11\t0x00000011", "key:\t0\t8\t0x00000011"}) {
            EXPECT_THAT(before, HasSubstr(record)) << before;
        }
        ASSERT_EQ(backup("read", "area.bin", &output), 0) << output << firmware->output();
        EXPECT_THAT(output, HasSubstr("backup read: 20480 bytes"));
        EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
    }
    ASSERT_EQ(file_bytes(folder_.path("area.bin")).size(), 20480u);

    auto firmware = start_firmware("f2.bin");
    EXPECT_THAT(listed(), Not(HasSubstr("key:"))) << "a fresh flash holds no records";
    ASSERT_EQ(backup("restore", "area.bin", &output), 0) << output << firmware->output();
    EXPECT_THAT(output, HasSubstr("backup restored: "));
    EXPECT_EQ(listed(), before);
    // The restored area reads back as the one that was saved.
    ASSERT_EQ(backup("read", "again.bin", &output), 0) << output;
    EXPECT_EQ(file_bytes(folder_.path("again.bin")), file_bytes(folder_.path("area.bin")));
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
}

TEST_F(BackupProgram, PlainPeerPrintsTheInformationReportAsItComes) {
    auto firmware = start_firmware("flash.bin");
    Program peer({PEER_PROGRAM, "--socket", socket_});
    ASSERT_TRUE(peer.wait_for("info end\n")) << peer.output() << firmware->output();
    const std::string& out = peer.output();
    const size_t first = out.find("info ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.compare(first, 25, "info sl_firmware_commit: "), 0) << out;
    EXPECT_THAT(out, HasSubstr("\ninfo sl_firmware_api_major: 0\n"));
    // The last key comes just before the end, each on a line of its own.
    const size_t last = out.find("\ninfo sl_mbr_variant: ");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_EQ(out.find("\ninfo ", last + 1), out.find("\ninfo end\n")) << out;
    peer.signal(SIGINT);
    EXPECT_EQ(peer.exit_status(), 0) << peer.output();
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
}

}  // namespace
