// `peer ble` with the real programs: the firmware on a flash file and the
// side that owns the values, in real time. Its start (Init, the six services,
// Enable) and each of its commands, as a person would type them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// A client of the firmware's control socket: lines out, report lines in.
class Control {
  public:
    // The descriptor is shared by the reader and the sends and closed by this object. After a
    // failed connect it stays negative, and the destructor skips it.
    bool connect(const std::string& path) {
        fd_ = sim::testing::connect_unix(path);
        reader_.set_fd(fd_);
        return fd_ >= 0;
    }
    ~Control() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Sends `line` and waits for `text` in what comes after it.
    bool ask(const std::string& line, const std::string& text) {
        // Marks the end of the text before sending, so that an answer that comes at once still
        // counts and an older line with the same words does not.
        const size_t from = reader_.text().size();
        const std::string out = line + "\n";
        // MSG_NOSIGNAL turns a closed connection into a failed send; without it SIGPIPE would end
        // the test program.
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
            return false;
        }
        return reader_.wait_for(text, from);
    }
    bool wait_for(const std::string& text) { return reader_.wait_for(text); }
    const std::string& text() const { return reader_.text(); }

  private:
    int fd_ = -1;
    sim::testing::TextReader reader_;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The 32 hexadecimal digits after `label ` in `line`.
std::string key_after(const std::string& text, const std::string& label) {
    // Takes the first match: for "ltk" the digits start 3 + 1 characters after it. An absent label
    // gives an empty string and a cut-off line fewer than 32 digits, so the caller checks the
    // length.
    const size_t at = text.find(label + " ");
    return at == std::string::npos ? "" : text.substr(at + label.size() + 1, 32);
}

std::string lower(std::string text) {
    // std::tolower() is undefined for most negative values, which a plain char can hold; hence the
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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
        // Commands are repeated in one session, so output counts from here on: an earlier "status:
        // Advertising" must not answer a later `status`.
        const size_t from = peer.output().size();
        peer.type(line + "\n");
        return peer.wait_for(answer, from);
    }

    // Must stay above socket_, whose initialiser calls folder_.path(): members are initialised in
    // the order of their declaration.
    sim::testing::ScratchFolder folder_{"ble-program"};
    std::string socket_ = folder_.path("intercom.sock");
};

TEST_F(BleProgram, StartsTheServiceAndTakesItsCommands) {
    auto firmware = start_firmware();
    auto peer = start_peer();
    ASSERT_TRUE(peer->wait_for("services: ready")) << peer->output();
    ASSERT_TRUE(peer->wait_for("enable: ok, status Advertising")) << peer->output();
    // The newline in the expected text pins the end of the line, so a status with more after the
    // word would not match.
    EXPECT_TRUE(ask(*peer, "status", "status: Advertising\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "set Nordic UART.Uart Tx hello", "set Nordic UART.Uart Tx: ok"))
        << peer->output();
    // A characteristic can be given by numbers as well as by name; the answer to 5.1 carries the
    // names.
    EXPECT_TRUE(ask(*peer, "set 5.1 0x0102FF", "set HM10 UART.HM10 Tx: ok")) << peer->output();
    EXPECT_TRUE(ask(*peer, "set Nordic UART.Nope x", "set: SERVICE.CHARACTERISTIC"))
        << peer->output();
    EXPECT_TRUE(ask(*peer, "disable", "disable: ok")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Ready\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "enable", "enable: ok, status Advertising")) << peer->output();
    EXPECT_TRUE(ask(*peer, "forget", "forget: ")) << peer->output();
    EXPECT_TRUE(ask(*peer, "init", "services: ready")) << peer->output();
    EXPECT_TRUE(ask(*peer, "frobnicate", "commands: enable, disable")) << peer->output();
    // After deinit the status is Error until a new init. That init ends in Ready, not Advertising,
    // because the command, unlike the program's start, does not enable.
    EXPECT_TRUE(ask(*peer, "deinit", "deinit: sent")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Error\n")) << peer->output();
    EXPECT_TRUE(ask(*peer, "init", "services: ready")) << peer->output();
    EXPECT_TRUE(ask(*peer, "status", "status: Ready\n")) << peer->output();
    EXPECT_EQ(peer->interrupt(), 0) << peer->output();
    EXPECT_THAT(peer->output(), Not(HasSubstr("no answer")));
}

// With a central on the control socket: pair, a value each way; the board
// power-cycles when the peer leaves, and the next one finds the bond.
TEST_F(BleProgram, ACentralPairsAndTheBondOutlivesAPowerCycle) {
    const std::string control_path = folder_.path("control.sock");
    const std::string log_path = folder_.path("firmware.log");
    // Built here because start_firmware() passes neither a control socket nor a log file.
    Program firmware({FIRMWARE_PROGRAM, "--intercom", socket_, "--control", control_path, "--flash",
                      folder_.path("flash.bin"), "--log", log_path});
    auto peer = start_peer();
    ASSERT_TRUE(peer->wait_for("enable: ok, status Advertising")) << peer->output();
    Control control;
    ASSERT_TRUE(control.connect(control_path));
    ASSERT_TRUE(control.ask("central scan", "central scan done 1")) << control.text();
    ASSERT_TRUE(control.ask("central connect", "central connected")) << control.text();
    ASSERT_TRUE(control.ask("central pair", "central paired")) << control.text();
    ASSERT_TRUE(peer->wait_for("report: Connected ")) << peer->output();

    // The subscription must come before the value is set: a server sends indications to a central
    // that has asked for them. The bytes 68 65 6C 6C 6F expected below are "hello" in ASCII.
    ASSERT_TRUE(control.ask("central subscribe 0x1C", "central subscribe 0x001C done"))
        << control.text();
    EXPECT_TRUE(ask(*peer, "set Nordic UART.Uart Tx hello", "set Nordic UART.Uart Tx: ok"));
    EXPECT_TRUE(control.wait_for("central indication 0x001C 68656C6C6F")) << control.text();
    EXPECT_TRUE(control.ask("central write 0x1A 6869", "central write 0x001A done"))
        << control.text();
    EXPECT_TRUE(peer->wait_for("write Nordic UART.Uart Rx: 6869 \"hi\"")) << peer->output();
    ASSERT_TRUE(control.ask("central keys", "central bond ")) << control.text();
    ASSERT_TRUE(control.wait_for(" rand ")) << control.text();
    // Searching from "central bond " on keeps an earlier mention of the label from being taken;
    // the irk is cut from "central identity " on in the same way.
    const std::string ltk =
        key_after(control.text().substr(control.text().find("central bond ")), "ltk");
    const std::string irk =
        key_after(control.text().substr(control.text().find("central identity ")), "irk");
    // A missing key would be an empty string, which any log contains, and the search below would
    // then fail for the wrong reason.
    ASSERT_EQ(ltk.size(), 32u) << control.text();
    ASSERT_EQ(irk.size(), 32u) << control.text();

    // The first peer must end before the next starts: start_peer() runs before the assignment
    // destroys the old object.
    EXPECT_EQ(peer->interrupt(), 0) << peer->output();
    peer = start_peer();
    // Connectable, where the first start gave Advertising, shows that the bond was found again.
    ASSERT_TRUE(peer->wait_for("enable: ok, status Connectable")) << peer->output();
    EXPECT_EQ(peer->interrupt(), 0) << peer->output();

    const std::string log = file_text(log_path);
    // Shows that the log has Bluetooth lines in it; an empty file would pass the key checks below.
    EXPECT_THAT(log, HasSubstr("BleSrv"));
    // Each key is searched for as the control socket printed it and in lower case, since a log
    // could use either form.
    for (const std::string& key : {ltk, irk}) {
        EXPECT_THAT(log, Not(HasSubstr(key)));
        EXPECT_THAT(log, Not(HasSubstr(lower(key))));
    }
}

}  // namespace
