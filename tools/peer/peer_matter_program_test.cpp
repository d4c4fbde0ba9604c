// The Matter node with the real programs on a flash file: random setup data
// provisioned with `peer matter provision`, then `peer matter`'s codes
// decoded by matter.js; the start-up mode kept across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "applications.h"
#include "matter_t52.h"
#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

namespace {

// Returns the exit code, or -1 when the command could not be started or was ended by a signal. Its
// stderr is merged into the output, so a failing assertion can show the reason.
int shell(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[256];
    // Reads until the end of the output before pclose, so the command cannot block on a full pipe.
    // Lines longer than the buffer arrive in pieces and are joined again.
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        text += buffer;
    }
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks only for the package file under the path built into the test, so that a machine without
// matter.js skips the test instead of failing it.
bool matterjs_available() {
    return std::system("test -f '" QORO_MATTERJS_MODULES "/@matter/types/package.json'") == 0;
}

// "name=value" lines.
std::map<std::string, std::string> fields_of(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value may contain further ones. Lines without one are
        // ignored, and a repeated name keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

// The rest of the line after `prefix`, searched from `from`.
std::string line_after(const std::string& text, const std::string& prefix, size_t from = 0) {
    const size_t at = text.find(prefix, from);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + prefix.size();
    // On a last line without a newline, find returns npos; npos - start is still longer than the
    // rest, so substr runs to the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// Draws again until the passcode is one that Matter allows. Multiples of 11111111 are the
// eight-digit repeats, such as 22222222; 0 and 99999999 lie outside the range already.
uint32_t random_passcode(std::mt19937& random) {
    for (;;) {
        const uint32_t passcode = std::uniform_int_distribution<uint32_t>(1, 99999998)(random);
        const bool repeated = passcode % 11111111 == 0;
        if (!repeated && passcode != 12345678 && passcode != 87654321) {
            return passcode;
        }
    }
}

// The `firmware` program runs the tables this test links.
class MatterProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
    }
    std::unique_ptr<Program> start_firmware() {
        return std::make_unique<Program>(
            std::vector<std::string>{FIRMWARE_PROGRAM, "--intercom", socket_, "--flash", flash_});
    }
    std::unique_ptr<Program> start_node() {
        return std::make_unique<Program>(
            std::vector<std::string>{PEER_PROGRAM, "matter", "--socket", socket_}, true);
    }
    // Runs the provisioning command as a process of its own. Its status is 0 when every record was
    // stored, 1 for a failure on the way and 2 for arguments it refuses.
    int provision(uint32_t passcode, uint16_t discriminator, uint16_t vid, uint16_t pid,
                  std::string* output) {
        Program peer({PEER_PROGRAM, "matter", "provision", "--socket", socket_, "--passcode",
                      std::to_string(passcode), "--discriminator", std::to_string(discriminator),
                      "--vid", std::to_string(vid), "--pid", std::to_string(pid)},
                     false, true);
        const int status = peer.exit_status();
        *output = peer.output();
        return status;
    }

    // Must stay ahead of socket_ and flash_, whose initialisers use it: members are initialised in
    // the order of their declaration.
    sim::testing::ScratchFolder folder_{"matter-program"};
    std::string socket_ = folder_.path("intercom.sock");
    std::string flash_ = folder_.path("flash.bin");
};

TEST_F(MatterProgram, MatterJsDecodesThePairingCodesOfRandomSetupData) {
    if (!matterjs_available()) {
        GTEST_SKIP() << "matter.js is not installed (scripts/bootstrap installs it)";
    }
    // Each run draws other values, so they go into the trace below; a failure can then be repeated
    // with the same numbers.
    std::mt19937 random(std::random_device{}());
    const uint32_t passcode = random_passcode(random);
    const uint16_t discriminator = std::uniform_int_distribution<uint16_t>(0, 4095)(random);
    // 0xFFF4 is the last of Matter's test vendor ids, 0xFFF1 to 0xFFF4.
    const uint16_t vid = std::uniform_int_distribution<uint16_t>(1, 0xFFF4)(random);
    const uint16_t pid = std::uniform_int_distribution<uint16_t>(1, 0xFFFF)(random);
    SCOPED_TRACE("passcode " + std::to_string(passcode) + ", discriminator " +
                 std::to_string(discriminator) + ", vid " + std::to_string(vid) + ", pid " +
                 std::to_string(pid));

    auto firmware = start_firmware();
    std::string text;
    ASSERT_EQ(provision(passcode, discriminator, vid, pid, &text), 0) << text << firmware->output();
    EXPECT_THAT(text, HasSubstr("record 14:1 (97 bytes): stored"));

    // The peer's leaving power-cycled the board: the setup data is read at this start.
    auto node = start_node();
    ASSERT_TRUE(node->wait_for("matter backend ready\n")) << node->output() << firmware->output();
    // Marks where the output stood before the command, so the searches below cannot match anything
    // printed earlier.
    const size_t from = node->output().size();
    node->type("commission\n");
    ASSERT_TRUE(node->wait_for("matter manual ", from)) << node->output();
    // The prefix may arrive before the rest of its line, so this waits for the newline too. The QR
    // line is printed before the manual one, so by then both are complete.
    ASSERT_TRUE(node->wait_for("\n", node->output().find("matter manual ", from)));
    const std::string qr = line_after(node->output(), "matter qr ", from);
    const std::string manual = line_after(node->output(), "matter manual ", from);
    ASSERT_EQ(qr.rfind("MT:", 0), 0u) << node->output();

    ASSERT_EQ(shell("QORO_MATTERJS_MODULES='" QORO_MATTERJS_MODULES "' node '" QORO_MATTERJS_CODES
                    "' '" + qr + "' '" + manual + "'",
                    &text),
              0)
        << text;
    // The map is const and read with at(), which throws for a name that the script did not print;
    // a missing field therefore fails the test.
    const auto fields = fields_of(text);
    EXPECT_EQ(fields.at("qr.version"), "0");
    EXPECT_EQ(fields.at("qr.passcode"), std::to_string(passcode));
    EXPECT_EQ(fields.at("qr.discriminator"), std::to_string(discriminator));
    EXPECT_EQ(fields.at("qr.vendorId"), std::to_string(vid));
    EXPECT_EQ(fields.at("qr.productId"), std::to_string(pid));
    EXPECT_EQ(fields.at("qr.flowType"), "0");
    EXPECT_EQ(fields.at("qr.discoveryCapabilities"), "4");  // on the IP network
    EXPECT_EQ(fields.at("manual.passcode"), std::to_string(passcode));
    // The manual code has room only for the top 4 of the discriminator's 12 bits: 3840, which is
    // 0xF00, becomes 15.
    EXPECT_EQ(fields.at("manual.shortDiscriminator"), std::to_string(discriminator >> 8));
    node->type("switch on\n");
    // The node prints frames it receives, not commands it sends, so this line shows that the
    // firmware answered.
    EXPECT_TRUE(node->wait_for("matter switch on\n", from)) << node->output();
    EXPECT_EQ(node->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
}

TEST_F(MatterProgram, StartUpOnTurnsTheLightOnAtTheNextStart) {
    auto firmware = start_firmware();
    std::string text;
    ASSERT_EQ(provision(20202021, 3840, 0xFFF1, 0x8000, &text), 0) << text << firmware->output();
    {
        auto node = start_node();
        ASSERT_TRUE(node->wait_for("matter backend ready\n")) << node->output() << firmware->output();
        // The starting point: the light is off with no start-up mode set, so the "on" seen after
        // the restart has to come from the mode.
        EXPECT_THAT(node->output(), HasSubstr("matter switch off\nmatter fabrics 0\n"));
        node->type("startup on\n");
        // Once it is stored, the light's own switch shows that the node acted.
        node->type("switch on\n");
        ASSERT_TRUE(node->wait_for("matter switch on\n")) << node->output();
        node->type("switch off\n");
        // Searched from the "switch on" line onwards, because the output already holds a "switch
        // off" from the start.
        ASSERT_TRUE(node->wait_for("matter switch off\n", node->output().find("matter switch on\n")))
            << node->output();
        EXPECT_EQ(node->interrupt(), 0);
    }
    // The firmware process and its flash file are the same as before; only the peer is new. The
    // light was last switched off, so an "on" here cannot be a remembered state.
    auto node = start_node();
    ASSERT_TRUE(node->wait_for("matter backend ready\n")) << node->output() << firmware->output();
    EXPECT_THAT(node->output(), HasSubstr("matter switch on\nmatter fabrics 0\nmatter backend ready\n"));
    EXPECT_EQ(node->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
}

}  // namespace
