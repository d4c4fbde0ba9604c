// `peer ble` with the real programs: the firmware on a flash file and the
// side that owns the values, in real time. Its start (Init, the six services,
// Enable) and each of its commands, as a person would type them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using ::testing::Not;
using Program = sim::testing::ChildProgram;

namespace {

class BleProgram : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }
    std::unique_ptr<Program> start_firmware() {
        return std::make_unique<Program>(std::vector<std::string>{
            FIRMWARE_PROGRAM, "--intercom", socket_, "--flash", folder_.path("flash.bin")});
    }
    std::unique_ptr<Program> start_peer() {
        return std::make_unique<Program>(
            std::vector<std::string>{PEER_PROGRAM, "ble", "--socket", socket_}, true);
    }
    // Types `line` and waits for `answer` in what follows.
    bool ask(Program& peer, const std::string& line, const std::string& answer) {
        const size_t from = peer.output().size();
        peer.type(line + "\n");
        return peer.wait_for(answer, from);
    }

    sim::testing::ScratchFolder folder_{"ble-program"};
    std::string socket_ = folder_.path("intercom.sock");
};

TEST_F(BleProgram, StartsTheServiceAndTakesItsCommands) {
    auto firmware = start_firmware();
    auto peer = start_peer();
    ASSERT_TRUE(peer->wait_for("services: ready")) << peer->output();
    ASSERT_TRUE(peer->wait_for("enable: ok, status Advertising")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Advertising\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "set Nordic UART.Uart Tx hello", "set Nordic UART.Uart Tx: ok"))
        << peer->output();
    EXPECT_TRUE(ask(*peer, "set 5.1 0x0102FF", "set HM10 UART.HM10 Tx: ok")) << peer->output();
    EXPECT_TRUE(ask(*peer, "set Nordic UART.Nope x", "set: SERVICE.CHARACTERISTIC"))
        << peer->output();
    EXPECT_TRUE(ask(*peer, "disable", "disable: ok")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Ready\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "enable", "enable: ok, status Advertising")) << peer->output();
    EXPECT_TRUE(ask(*peer, "forget", "forget: ")) << peer->output();
    EXPECT_TRUE(ask(*peer, "init", "services: ready")) << peer->output();
    EXPECT_TRUE(ask(*peer, "frobnicate", "commands: enable, disable")) << peer->output();
    EXPECT_TRUE(ask(*peer, "deinit", "deinit: sent")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Error\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "init", "services: ready")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Ready\n")) << peer->output();
    EXPECT_EQ(peer->interrupt(), 0) << peer->output();
    EXPECT_THAT(peer->output(), Not(HasSubstr("no answer")));
}

}  // namespace
