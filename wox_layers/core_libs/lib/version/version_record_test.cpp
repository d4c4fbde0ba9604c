// The version record follows the source tree from one build to the next: a
// scratch clone of this repository is built, committed to and edited, and
// the `firmware` built from it shows the commit id and the dirty mark in its
// banner and sends that id as its handshake string. The clone is of the
// last commit: what is not committed yet is not part of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "intercom_socket_record.h"
#include "sim/testing/child_program.h"

using ::testing::HasSubstr;

namespace {

using Program = sim::testing::ChildProgram;
using intercom_socket::RecordKind;

constexpr std::chrono::milliseconds kBuildPatience{110000};

// Runs a command to its end with standard error in its output.
struct Command {
    int status = -1;
    std::string output;
};
Command run(const std::vector<std::string>& argv,
            std::chrono::milliseconds within = sim::testing::kProgramPatience) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    Program program(shell);
    Command result;
    result.status = program.exit_status(within);
    result.output = program.output();
    return result;
}

class VersionRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        if (git_in(SOURCE_DIR, {"rev-parse", "--is-inside-work-tree"}).status != 0) {
            GTEST_SKIP() << "the sources are not a git checkout";
        }
        const Command clone = git_in(".", {"clone", "--quiet", "--shared", SOURCE_DIR, clone_});
        ASSERT_EQ(clone.status, 0) << clone.output;
        const Command configure = run(
            {CMAKE_COMMAND, "-S", clone_, "-B", build_, "-G", "Ninja",
             "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM, "-DCMAKE_BUILD_TYPE=", "-DCMAKE_CXX_FLAGS=-O0",
             "-DCMAKE_C_FLAGS=-O0", "-DQORO_LWIP_SOURCE_DIR=" LWIP_SOURCE_DIR,
             "-DQORO_MBEDTLS_SOURCE_DIR=" MBEDTLS_SOURCE_DIR});
        ASSERT_EQ(configure.status, 0) << configure.output;
    }

    Command git(const std::vector<std::string>& args) { return git_in(clone_, args); }
    Command git_in(const std::string& where, std::vector<std::string> args) {
        args.insert(args.begin(), {GIT_EXECUTABLE, "-C", where, "-c", "user.name=Version Test",
                                   "-c", "user.email=version-test@localhost"});
        return run(args);
    }
    std::string head() {
        const Command rev = git({"rev-parse", "HEAD"});
        EXPECT_EQ(rev.status, 0) << rev.output;
        return rev.output.substr(0, 8);
    }

    // Few jobs: the program tests beside this one run in real time.
    void build() {
        const Command result =
            run({CMAKE_COMMAND, "--build", build_, "--target", "firmware", "-j3"}, kBuildPatience);
        ASSERT_EQ(result.status, 0) << result.output;
    }
    void edit(const std::string& file) {
        std::ofstream(clone_ + "/" + file, std::ios::app) << "An edit.\n";
    }
    std::string program() const { return build_ + "/sim/board/firmware/firmware"; }
    // The build date as the record writes it (local time).
    static std::string build_date_now() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
        return text;
    }
    std::filesystem::file_time_type built_at() const {
        return std::filesystem::last_write_time(program());
    }

    // The banner's commit line of a boot of the built program.
    std::string banner_commit_line() {
        Program firmware({program(), "--no-peer", "--virtual-time"});
        EXPECT_TRUE(firmware.wait_for("Startup complete\r\n")) << firmware.output();
        EXPECT_EQ(firmware.interrupt(), 0);
        const std::string& log = firmware.output();
        const size_t at = log.find("\tGit Commit:\t\t");
        if (at == std::string::npos) {
            return "(no commit line) " + log;
        }
        return log.substr(at, log.find("\r\n", at) + 2 - at);
    }

    // What the built program sends as its handshake, to an other side that
    // knows nothing of this build: it asserts its RTS and echoes each byte.
    std::string handshake_string() {
        const std::string socket = folder_.path("intercom.sock");
        Program firmware({program(), "--intercom", socket, "--log", folder_.path("log")});
        const int fd = sim::testing::connect_unix(socket);
        if (fd < 0) {
            return "(no connection)";
        }
        const uint8_t asserted = 1;
        send_record(fd, RecordKind::LineLevel, &asserted, 1);
        std::string received;
        intercom_socket::RecordDecoder decoder;
        sim::testing::TextReader reader(fd);
        size_t fed = 0;
        while (received.size() < 8 && reader.read_some(10000)) {
            const std::string& text = reader.text();
            decoder.feed(reinterpret_cast<const uint8_t*>(text.data()) + fed, text.size() - fed,
                         [&](uint8_t kind, const uint8_t* payload, size_t size) {
                             if (kind != static_cast<uint8_t>(RecordKind::Bytes)) {
                                 return;
                             }
                             received.append(reinterpret_cast<const char*>(payload), size);
                             send_record(fd, RecordKind::Bytes, payload,
                                         static_cast<uint16_t>(size));
                         });
            fed = text.size();
        }
        sim::testing::close_socket(fd);
        firmware.kill_now();
        return received;
    }

  private:
    static void send_record(int fd, RecordKind kind, const uint8_t* payload, uint16_t size) {
        const std::vector<uint8_t> record = intercom_socket::encode_record(kind, payload, size);
        EXPECT_TRUE(sim::testing::send_all(fd, record.data(), record.size()));
    }

    sim::testing::ScratchFolder folder_{"version-record"};
    std::string clone_ = folder_.path("clone");
    std::string build_ = folder_.path("clone/build");
};

TEST_F(VersionRecord, EachBuildCarriesTheCommitAndTheDirtyMarkOfItsSourceTree) {
    const std::string day = build_date_now();
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(banner_commit_line(), "\tGit Commit:\t\t" + head() + " (0)\r\n");

    // Nothing changed: the record's header stays as it was, nothing is
    // relinked (unless midnight passed: a new day is a new build date).
    const auto first_build = built_at();
    ASSERT_NO_FATAL_FAILURE(build());
    if (build_date_now() == day) {
        EXPECT_EQ(built_at(), first_build);
    }

    ASSERT_EQ(git({"commit", "--quiet", "--allow-empty", "-m", "A commit after the build"}).status,
              0);
    const std::string committed = head();
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(banner_commit_line(), "\tGit Commit:\t\t" + committed + " (0)\r\n");
    EXPECT_EQ(handshake_string(), committed);

    edit("README.md");
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(banner_commit_line(), "\tGit Commit:\t\t" + committed + " (0) (dirty)\r\n");
}

}  // namespace
