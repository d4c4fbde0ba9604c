// Bluetooth LE with the real programs, in real time: `firmware` on a flash
// file with its control socket, `peer ble` as the side that owns the values,
// and the control socket's central. Every wait is bounded by a generous
// limit on the event it waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/testing/child_program.h"

namespace {

using Program = sim::testing::ChildProgram;
using sim::testing::TextReader;

// A client of the control socket: commands out, lines in.
class Control {
  public:
    bool connect(const std::string& path) {
        fd_ = sim::testing::connect_unix(path);
        reader_.set_fd(fd_);
        return fd_ >= 0;
    }
    ~Control() { sim::testing::close_socket(fd_); }
    // Sends `line`; true once `expect` comes after it.
    bool ask(const std::string& line, const std::string& expect) {
        const size_t from = reader_.text().size();
        const std::string text = line + "\n";
        return sim::testing::send_all(fd_, text.data(), text.size()) &&
               reader_.wait_for(expect, from);
    }
    // The rest of the line that begins with `start`, after `from`.
    std::string line_after(const std::string& start, size_t from = 0) const {
        const size_t at = reader_.text().find(start, from);
        if (at == std::string::npos) {
            return "";
        }
        const size_t end = reader_.text().find('\n', at);
        return reader_.text().substr(at + start.size(), end - at - start.size());
    }
    bool wait_for(const std::string& expect, size_t from) { return reader_.wait_for(expect, from); }
    const std::string& text() const { return reader_.text(); }

  private:
    int fd_ = -1;
    TextReader reader_;
};

// The words of `line` that follow `key`.
std::string word_after(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + " ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size() + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// Hexadecimal text with its bytes in the other order.
std::string reversed_bytes(const std::string& hex) {
    std::string out;
    for (size_t i = hex.size(); i >= 2; i -= 2) {
        out += hex.substr(i - 2, 2);
    }
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class BleProgramCentral : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }
    std::unique_ptr<Program> start_firmware(const std::string& log) {
        return std::make_unique<Program>(
            std::vector<std::string>{FIRMWARE_PROGRAM, "--intercom", path("intercom.sock"),
                                     "--control", path("control.sock"), "--flash",
                                     path("flash.bin"), "--log", path(log)},
            /*with_input=*/false, /*with_stderr=*/true);
    }
    std::unique_ptr<Program> start_peer() {
        return std::make_unique<Program>(
            std::vector<std::string>{PEER_PROGRAM, "ble", "--socket", path("intercom.sock")},
            /*with_input=*/true);
    }
    std::string path(const std::string& name) const { return folder_.path(name); }
    std::string log(const std::string& name) const {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    sim::testing::ScratchFolder folder_{"ble-central"};
};

TEST_F(BleProgramCentral, PairsValuesBothWaysAndTheBondOutlivesRestarts) {
    auto firmware = start_firmware("first.log");
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    auto peer = start_peer();
    ASSERT_TRUE(peer->wait_for("services: ready")) << peer->output();
    ASSERT_TRUE(peer->wait_for("enable: ok, status Advertising")) << peer->output();

    // Open advertising with the name; connect and pair (Just Works).
    ASSERT_TRUE(control.ask("central scan", "central scan done 1")) << control.text();
    const std::string open = control.line_after("central found ");
    EXPECT_NE(open.find("name Zorvik"), std::string::npos) << open;
    const std::string public_address = open.substr(0, 17);
    ASSERT_TRUE(control.ask("central connect", "central connected " + public_address))
        << control.text();
    // Before encryption the serial services refuse; the standard ones answer.
    EXPECT_TRUE(control.ask("central read 0x1C", "central read 0x001C error 0x05"))
        << control.text();
    EXPECT_TRUE(control.ask("central read 3", "central read 0x0003 5A6F7276696B"))
        << control.text();
    ASSERT_TRUE(control.ask("central pair", "central paired")) << control.text();
    EXPECT_TRUE(control.ask("central discover", "central discover done")) << control.text();
    EXPECT_NE(
        control.text().find("central service 0x0018 0x001F 6E400001-B5A3-F393-E0A9-E50E24DCCA9E\n"),
        std::string::npos)
        << control.text();
    ASSERT_TRUE(peer->wait_for("report: Connected")) << peer->output();

    // A value each way.
    ASSERT_TRUE(control.ask("central subscribe 0x1C", "central subscribe 0x001C done"))
        << control.text();
    const size_t before_value = control.text().size();
    peer->type("set Nordic UART.Uart Tx hello\n");
    EXPECT_TRUE(control.wait_for("central indication 0x001C 68656C6C6F", before_value))
        << control.text();
    ASSERT_TRUE(control.ask("central write 0x1A 414243", "central write 0x001A done"))
        << control.text();
    EXPECT_TRUE(peer->wait_for("write Nordic UART.Uart Rx: 414243")) << peer->output();
    ASSERT_TRUE(control.ask("central keys", "central bond ")) << control.text();

    // What the central keeps of the bond: the firmware's LTK and IRK.
    const std::string bond = control.line_after("central bond ");
    const std::vector<std::string> keys = {word_after(bond, "ltk"), word_after(bond, "irk")};
    for (const std::string& key : keys) {
        ASSERT_EQ(key.size(), 32u) << bond;
    }

    // The other side restarts: the board power-cycles, the central keeps its
    // bond, the firmware its own on the flash.
    EXPECT_EQ(peer->interrupt(), 0);
    ASSERT_TRUE(firmware->wait_for("power-cycling the board")) << firmware->output();
    peer = start_peer();
    ASSERT_TRUE(peer->wait_for("enable: ok, status Connectable")) << peer->output();
    const size_t after_cycle = control.text().size();
    ASSERT_TRUE(control.ask("central scan", "central scan done 1")) << control.text();
    const std::string bonded = control.line_after("central found ", after_cycle);
    EXPECT_NE(bonded.find(" bonded " + public_address), std::string::npos) << bonded;
    EXPECT_NE(bonded.substr(0, 17), public_address) << "a private address";
    EXPECT_EQ(bonded.find("Zorvik"), std::string::npos) << bonded;
    ASSERT_TRUE(control.ask("central connect", "central connected ")) << control.text();
    ASSERT_TRUE(control.ask("central pair", "central encrypted with its bond")) << control.text();
    EXPECT_TRUE(peer->wait_for("report: Connected")) << peer->output();
    const size_t before_disconnect = peer->output().size();
    EXPECT_TRUE(control.ask("central disconnect", "central disconnected 0x")) << control.text();
    EXPECT_TRUE(peer->wait_for("report: Connectable", before_disconnect)) << peer->output();

    // A fresh start of the program on the same flash file: still bonded.
    EXPECT_EQ(peer->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
    firmware = start_firmware("second.log");
    peer = start_peer();
    EXPECT_TRUE(peer->wait_for("enable: ok, status Connectable")) << peer->output();
    EXPECT_EQ(peer->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);

    // No key in the logs, in either byte order or case.
    const std::string first = lower(log("first.log"));
    ASSERT_NE(first.find("security data saved"), std::string::npos) << first;
    for (const std::string& text : {first, lower(log("second.log"))}) {
        for (const std::string& key : keys) {
            EXPECT_EQ(text.find(lower(key)), std::string::npos) << key;
            EXPECT_EQ(text.find(lower(reversed_bytes(key))), std::string::npos) << key;
        }
    }
}

}  // namespace
