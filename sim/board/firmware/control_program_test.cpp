// The control socket of the `firmware` program, with the `peer` program as
// the other side, in real time: every wait is bounded by a generous limit on
// the event it waits for, never a fixed sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/testing/child_program.h"
#include "sim/testing/text_pattern.h"

using ::testing::HasSubstr;

namespace {

using Program = sim::testing::ChildProgram;
using sim::testing::TextReader;

// A client of the control socket.
class Control {
  public:
    // Connects, trying again until the program listens or `within` passes.
    bool connect(const std::string& path) {
        // Commands go out on fd_ and reader_ collects what comes back on the same descriptor, so
        // both must be set together.
        fd_ = sim::testing::connect_unix(path);
        reader_.set_fd(fd_);
        return fd_ >= 0;
    }
    // Still at -1 or negative when no connection was made, hence the check.
    ~Control() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Sends a command line; its reply is the next line that is not a light report.
    std::string command(const std::string& line) {
        // An empty command still sends its line end, so even "" gets an answer.
        const std::string text = line + "\n";
        // With MSG_NOSIGNAL a firmware that has died shows up as a failed expectation here, not as
        // a SIGPIPE that ends the whole test program.
        EXPECT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        // Takes one whole line per pass, from consumed_ on. Light reports met on the way are
        // passed over for good, so a later call does not see them again.
        for (;;) {
            const size_t end = reader_.text().find('\n', consumed_);
            if (end == std::string::npos) {
                // No whole line is left after consumed_: wait for another line end, then search
                // again from the same place.
                if (!reader_.wait_for("\n", consumed_)) {
                    return "(no reply)";
                }
                continue;
            }
            const std::string reply = reader_.text().substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            // rfind limited to position 0 is a test for a prefix: "light" further along a reply
            // does not count.
            if (reply.rfind("light ", 0) != 0 || line == "light") {
                return reply;
            }
        }
    }
    // The reader holds all the text since the connection, including what command() has already
    // passed. Waiting through it leaves consumed_ alone, so the two ways of reading do not disturb
    // each other.
    TextReader& lines() { return reader_; }

  private:
    int fd_ = -1;
    TextReader reader_;
    // Offset in reader_.text() just after the last line that command() took.
    size_t consumed_ = 0;
};

// gtest makes a new fixture object for each test, so each has a folder_ of its own for its sockets
// and log. The programs are locals of the test body and therefore end before folder_ is destroyed.
class ControlProgram : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }
    std::string path(const std::string& name) const { return folder_.path(name); }
    // The firmware with the intercom and control sockets, its log in a file.
    std::unique_ptr<Program> start_firmware(bool peer = true, bool virtual_time = false,
                                            std::vector<std::string> options = {}) {
        // FIRMWARE_PROGRAM must be a string literal from the build: the script of the air tap test
        // joins it to its neighbours at compile time.
        std::vector<std::string> argv = {FIRMWARE_PROGRAM, "--control", path("control.sock"),
                                         "--log", path("firmware.log")};
        argv.insert(argv.end(), options.begin(), options.end());
        // Exactly one of --intercom and --no-peer is given.
        if (peer) {
            argv.insert(argv.end(), {"--intercom", path("intercom.sock")});
        } else {
            argv.push_back("--no-peer");
        }
        if (virtual_time) {
            argv.push_back("--virtual-time");
        }
        // The board's own messages (standard error) with its output.
        return std::make_unique<Program>(argv, /*with_input=*/false, /*with_stderr=*/true);
    }
    // Returns without waiting for the link: a test that needs it waits for a line of the peer's
    // output. Its input stays open so that type() can send commands while it runs.
    std::unique_ptr<Program> start_peer(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {PEER_PROGRAM, "--socket", path("intercom.sock")};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Program>(argv, /*with_input=*/true);
    }

  private:
    sim::testing::ScratchFolder folder_{"firmware-control"};
};

TEST_F(ControlProgram, AButtonPressedThroughTheControlsArrivesAtThePeer) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    std::unique_ptr<Program> other_side = start_peer();
    // The button is pressed only after the peer has announced the firmware, so that the peer is
    // already there to see it.
    ASSERT_TRUE(other_side->wait_for("firmware ready: Input (0)\n")) << other_side->output();

    EXPECT_EQ(control.command("press ok"), "ok");
    // The "ok" above only says that the press was passed to the board, so its arrival at the peer
    // has to be waited for.
    EXPECT_TRUE(other_side->wait_for("input button Ok press\n")) << other_side->output();
    // Capitals on purpose: command words are matched in any case.
    EXPECT_EQ(control.command("release OK"), "ok");
    EXPECT_TRUE(other_side->wait_for("input button Ok release\n"));
    EXPECT_EQ(control.command("switch apps"), "ok");
    EXPECT_TRUE(other_side->wait_for("input switch Apps\n"));
    EXPECT_EQ(control.command("turn -1"), "ok");
    EXPECT_TRUE(other_side->wait_for("input encoder -1\n")) << other_side->output();

    EXPECT_EQ(other_side->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, ALightCommandFromThePeerChangesTheLightTheBoardShows) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    // Dark to begin with.
    ASSERT_TRUE(control.lines().wait_for("light 0 0 0\n"));
    std::unique_ptr<Program> other_side = start_peer({"--light", "static,00FF00"});
    EXPECT_TRUE(control.lines().wait_for("light 0 65535 0\n")) << control.lines().text();

    // Commands typed while the peer runs: 255 at half brightness is 18183.
    other_side->type("brightness 50\n");
    EXPECT_TRUE(control.lines().wait_for("light 0 18183 0\n")) << control.lines().text();
    // The brightness of 50 still applies to the new colour, so red comes out at 18183 as green
    // did.
    other_side->type("light static FF0000\n");
    EXPECT_TRUE(control.lines().wait_for("light 18183 0 0\n")) << control.lines().text();
    other_side->type("light off\n");
    // The text already holds "light 0 0 0" from the time of connecting. Without a starting offset
    // the wait would be met by that old line.
    const size_t before_off = control.lines().text().size();
    EXPECT_TRUE(control.lines().wait_for("light 0 0 0\n", before_off)) << control.lines().text();
    EXPECT_EQ(control.command("light"), "light 0 0 0");

    EXPECT_EQ(other_side->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, BadCommandsAreRefusedAndTheConnectionGoesOn) {
    std::unique_ptr<Program> firmware = start_firmware(/*peer=*/false);
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    // The replies are matched as parts of a line, since some go on: an unknown command is followed
    // by the command list. The three bad numbers fail in different ways: 10001 is out of range,
    // "-3x" has a letter after the digits, and the one of 20 digits is too long to be parsed at
    // all. The 300 characters of the last case exceed the limit of 255.
    const struct {
        std::string line;
        std::string reply;
    } cases[] = {
        {"", "error empty command"},
        {"jump", "error unknown command"},
        {"press", "error unknown command"},
        {"press elbow", "error unknown button elbow"},
        {"switch sideways", "error unknown switch position sideways"},
        {"turn", "error unknown command"},
        {"turn 10001", "error turn takes a number of detents"},
        {"turn -3x", "error turn takes a number of detents"},
        {"turn 99999999999999999999", "error turn takes a number of detents"},
        {std::string(300, 'x'), "error line too long"},
    };
    // All cases go over one connection, in order, so a refusal that dropped the client or left
    // part of a line behind would spoil the next case.
    for (const auto& c : cases) {
        EXPECT_THAT(control.command(c.line), HasSubstr(c.reply)) << c.line;
    }
    // The help line is put together from the lists of several command groups, so one entry from
    // each of two groups is looked for.
    EXPECT_THAT(control.command("help"), HasSubstr("press ok|back|start"));
    EXPECT_THAT(control.command("help"), HasSubstr("matter onoff on|off"));
    EXPECT_EQ(control.command("matter identify 5"), "ok");
    EXPECT_THAT(control.command("matter remove x"), HasSubstr("error matter remove"));
    // Valid commands still work after all the refusals.
    EXPECT_EQ(control.command("turn 2"), "ok");
    EXPECT_EQ(control.command("switch Off"), "ok");
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, ThePeerLeavingPowerCyclesTheBoardWhichThenTakesTheNextPeer) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    {
        // The inner scope ends the first peer's object before the checks on the power cycle begin.
        std::unique_ptr<Program> first = start_peer({"--light", "static,00FF00"});
        ASSERT_TRUE(first->wait_for("link up\n")) << first->output();
        ASSERT_TRUE(control.lines().wait_for("light 0 65535 0\n")) << control.lines().text();
        EXPECT_EQ(first->interrupt(), 0);
    }
    // Each cycle's message, after the one before.
    const std::string cycling = "the other side left; power-cycling the board\n";
    // Offset in the firmware's output just after the last cycle message seen.
    size_t cycled_at = 0;
    // Moves cycled_at past the message it finds, so each call needs a message of its own. Without
    // that, the first cycle would satisfy the later waits too.
    auto wait_for_cycle = [&] {
        const bool seen = firmware->wait_for(cycling, cycled_at);
        if (seen) {
            cycled_at = firmware->output().find(cycling, cycled_at) + cycling.size();
        }
        return seen;
    };
    ASSERT_TRUE(wait_for_cycle()) << firmware->output();
    // Searched from after the cycle message, so that the same words from an earlier boot would not
    // count.
    EXPECT_TRUE(firmware->wait_for("waiting for the other side", cycled_at)) << firmware->output();
    // The power cut turned the light off; the control client stayed connected.
    const size_t lit_at = control.lines().text().find("light 0 65535 0\n");
    // The dark report from connecting comes before the lit one, so a search that starts at the lit
    // line can only find the light going out afterwards.
    EXPECT_TRUE(control.lines().wait_for("light 0 0 0\n", lit_at)) << control.lines().text();

    // The next peer finds a freshly booted firmware, as often as it likes.
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<Program> next = start_peer();
        EXPECT_TRUE(next->wait_for("firmware ready: Input (0)\n")) << next->output();
        // The same control connection as before the first cycle: the board behind it has changed,
        // the client has not reconnected.
        EXPECT_EQ(control.command("press ok"), "ok");
        EXPECT_TRUE(next->wait_for("input button Ok press\n")) << next->output();
        EXPECT_EQ(control.command("release ok"), "ok");
        EXPECT_EQ(next->interrupt(), 0);
        // Waiting for the cycle here keeps the next run, and its press, from meeting the boot that
        // is about to end.
        EXPECT_TRUE(wait_for_cycle()) << firmware->output();
    }
    EXPECT_EQ(firmware->interrupt(), 0);
    // The program's own failure messages contain "cannot", for example when it fails to make a
    // pipe, so none may appear over all the boots.
    EXPECT_THAT(firmware->output(), ::testing::Not(HasSubstr("cannot")));
    // Each boot went on with the same log file.
    std::ifstream log_file(path("firmware.log"));
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const std::string log((std::istreambuf_iterator<char>(log_file)), {});
    // One startup for each peer that came: the first and the two of the loop. The boot after the
    // last cycle has met no peer and is expected to add none.
    EXPECT_EQ(sim::testing::pattern_count(log, "Startup complete\r\n"), 3u) << log;
}

// The air is the world around the chip: what the control socket did to it
// outlives the power cycle that a leaving peer causes.
TEST_F(ControlProgram, AccessPointsAddedOrRemovedOnTheControlsSurviveAPowerCycle) {
    // Begins with home and shop. The two commands below leave shop and cafe, which are the 2
    // networks each scan must report.
    std::unique_ptr<Program> firmware = start_firmware(
        /*peer=*/true, /*virtual_time=*/true, {"--ap", "home,wpa2,secret12", "--ap", "shop,open"});
    Control control;
    ASSERT_TRUE(control.connect(path("control.sock")));
    EXPECT_EQ(control.command("ap add cafe,wpa2,latte123,-60,11"), "ok");
    EXPECT_EQ(control.command("ap remove home"), "ok");
    // Runs a peer from start to end. exit_status() is asked for first, so output() is complete,
    // and the peer's leaving is what causes the next power cycle.
    auto scan = [&] {
        Program other_side(
            {PEER_PROGRAM, "wifi", "--socket", path("intercom.sock"), "init", "scan"},
            /*with_input=*/false, /*with_stderr=*/true);
        EXPECT_EQ(other_side.exit_status(), 0) << other_side.output();
        return other_side.output();
    };
    const std::string cycling = "the other side left; power-cycling the board\n";
    size_t cycled_at = 0;
    // The first scan sees the changes on the boot they were made on, the second on the boot after
    // it.
    for (int boot = 1; boot <= 2; ++boot) {
        const std::string seen = scan();
        EXPECT_THAT(seen, HasSubstr("scan: ok, 2 networks\n")) << boot << seen;
        EXPECT_THAT(seen, HasSubstr("cafe")) << boot << seen;
        EXPECT_THAT(seen, HasSubstr("shop")) << boot << seen;
        EXPECT_THAT(seen, ::testing::Not(HasSubstr("home"))) << boot << seen;
        // The peer's leaving power-cycles the board before the next scan.
        ASSERT_TRUE(firmware->wait_for(cycling, cycled_at)) << firmware->output();
        // Past this cycle's message, so the second pass waits for a second one.
        cycled_at = firmware->output().find(cycling, cycled_at) + cycling.size();
    }
    // The pass phrase still lets the station join after the cycle.
    const std::string passphrase_file = path("cafe.pass");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer opens it.
    std::ofstream(passphrase_file) << "latte123\n";
    Program joiner({PEER_PROGRAM, "wifi", "--socket", path("intercom.sock"), "init", "connect",
                    "cafe", "--passphrase-file", passphrase_file},
                   /*with_input=*/false, /*with_stderr=*/true);
    EXPECT_EQ(joiner.exit_status(), 0) << joiner.output();
    EXPECT_THAT(joiner.output(), HasSubstr("connect: ok\n")) << joiner.output();
    EXPECT_EQ(firmware->interrupt(), 0);
    // The pass phrase went in through the control socket and must not be echoed in the firmware's
    // output.
    EXPECT_THAT(firmware->output(), ::testing::Not(HasSubstr("latte123")));
    EXPECT_THAT(firmware->output(), ::testing::Not(HasSubstr("cannot")));
}

// True if the shell command ends with status 0. Its output is thrown away, so a missing tool
// leaves no trace in the test's output.
bool host_can(const char* command) {
    return std::system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// The --air-tap interface, in a network namespace of the test's own: a TAP
// that were opened again would be a new interface with a new index.
TEST_F(ControlProgram, TheAirTapStaysTheSameInterfaceAcrossAPowerCycle) {
    // Tries what the script below depends on: a user and network namespace, the tun device inside
    // it and the ip tool. Where one is missing the test is skipped, not failed.
    if (!host_can("unshare -rn sh -c 'test -c /dev/net/tun && ip link show lo'")) {
        GTEST_SKIP() << "no network namespaces or /dev/net/tun here";
    }
    // The script starts the firmware in the background, waits up to 300 times 0.1 s for tap0 and
    // prints its index. It then waits up to 60 s for the file `cycled` before printing the index
    // again, and ends by interrupting the firmware and printing its exit status. `ip -o` puts the
    // interface on one line that starts with the index and a colon, which is what cut keeps. The
    // relative names work because of the cd at the top.
    const std::string script =
        "set -u\ncd " + path("") +
        "\n" FIRMWARE_PROGRAM
        " --intercom intercom.sock --virtual-time --ap home,open --air-tap tap0 --log fw.log &\n"
        "FW=$!\n"
        "i=0; while ! ip link show tap0 >/dev/null 2>&1 && [ $i -lt 300 ]; do sleep 0.1; "
        "i=$((i+1)); done\n"
        "echo before $(ip -o link show tap0 | cut -d: -f1)\n"
        "i=0; while [ ! -e cycled ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        "echo after $(ip -o link show tap0 | cut -d: -f1)\n"
        "kill -INT $FW; wait $FW; echo firmware ended $?\n";
    std::ofstream(path("tap.sh")) << script;
    Program namespaced({"/usr/bin/unshare", "-rn", "/bin/sh", path("tap.sh")},
                       /*with_input=*/false, /*with_stderr=*/true);
    // Printed only after the script's wait for tap0, so the peer is not started before the
    // interface has had its time to appear.
    ASSERT_TRUE(namespaced.wait_for("before ")) << namespaced.output();
    {
        // A peer that only initialises and leaves is enough to cause the power cycle.
        Program other_side({PEER_PROGRAM, "wifi", "--socket", path("intercom.sock"), "init"});
        EXPECT_EQ(other_side.exit_status(), 0) << other_side.output();
    }
    ASSERT_TRUE(namespaced.wait_for("the other side left; power-cycling the board\n"))
        << namespaced.output();
    // The second boot must have got as far as waiting for a peer before the index is read again.
    // The search starts at the cycle message, so the first boot's output does not count.
    ASSERT_TRUE(namespaced.wait_for("waiting for the other side",
                                    namespaced.output().find("power-cycling")))
        << namespaced.output();
    // Creating this file is the signal that lets the script go on to its second reading.
    std::ofstream(path("cycled")) << "";
    ASSERT_TRUE(namespaced.wait_for("firmware ended")) << namespaced.output();
    const std::string output = namespaced.output();
    // 7 is the length of "before ", so this is where the index begins. The wait above has shown
    // that the word is there.
    const size_t before = output.find("before ") + 7;
    const size_t after = output.find("after ") + 6;
    // If "after " is missing, find() gives npos, and adding 6 wraps around to 5. The same sum on
    // the right side recognises that case.
    ASSERT_NE(after, std::string::npos + 6) << output;
    const std::string index = output.substr(before, output.find('\n', before) - before);
    // Were the interface missing at both readings, two empty strings would compare equal below, so
    // an empty index has to fail by itself.
    EXPECT_FALSE(index.empty()) << output;
    EXPECT_EQ(output.substr(after, output.find('\n', after) - after), index) << output;
    EXPECT_THAT(output, HasSubstr("firmware ended 0")) << output;
    EXPECT_THAT(output, ::testing::Not(HasSubstr("cannot"))) << output;
}

TEST_F(ControlProgram, PeerShellCanBeRunAgainAndAgainOnOneFirmwareRun) {
    std::unique_ptr<Program> firmware = start_firmware();
    // Nothing waits for the power cycle between runs: the next shell starts as soon as the last
    // has ended, and has to find its way to the following boot.
    for (const std::string word : {"first", "second", "third"}) {
        Program shell({PEER_PROGRAM, "shell", "--socket", path("intercom.sock")},
                      /*with_input=*/true, /*with_stderr=*/true);
        // Both lines are typed at once. The exit ends the shell, and with it the program whose
        // status is checked next.
        shell.type("echo " + word + "\nexit\n");
        EXPECT_EQ(shell.exit_status(), 0) << shell.output();
        // The command's output on a line of its own, after the echoed command line.
        EXPECT_THAT(shell.output(), HasSubstr("\r\n" + word + "\r\n")) << shell.output();
    }
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, ClientsAreServedTogetherAndOneThatReadsNothingHoldsUpNoOne) {
    std::unique_ptr<Program> firmware = start_firmware();
    Control silent;  // reads nothing until the end
    ASSERT_TRUE(silent.connect(path("control.sock")));
    Control active;
    ASSERT_TRUE(active.connect(path("control.sock")));
    std::unique_ptr<Program> other_side = start_peer({"--light", "static,00FF00"});
    ASSERT_TRUE(active.lines().wait_for("light 0 65535 0\n")) << active.lines().text();

    // Many changes of the light, each seen by the client that reads.
    constexpr int kChanges = 40;
    for (int i = 0; i < kChanges; ++i) {
        const bool dim = i % 2 == 0;
        // The same two reports alternate, so each wait has to start after the text already read or
        // an older report would meet it.
        const size_t from = active.lines().text().size();
        other_side->type(dim ? "brightness 50\n" : "brightness 100\n");
        ASSERT_TRUE(active.lines().wait_for(dim ? "light 0 18183 0\n" : "light 0 65535 0\n", from))
            << i << active.lines().text();
    }
    EXPECT_EQ(active.command("press ok"), "ok");

    // The silent one gets its answer after what it kept: not every report,
    // but the newest, ending where the light is.
    EXPECT_THAT(silent.command("help"), HasSubstr("commands: "));
    const std::string seen = silent.lines().text();
    // Fewer reports than changes shows that some were dropped for the client that did not read.
    EXPECT_LT(sim::testing::pattern_count(seen, "light [0-9]+ [0-9]+ [0-9]+\n"),
              static_cast<size_t>(kChanges))
        << seen;
    // The last report before the answer must be the final state of the light, with nothing after
    // the answer: dropping takes the oldest reports and keeps the order of the rest.
    EXPECT_TRUE(sim::testing::pattern_found(seen, "light 0 65535 0\ncommands: [^\n]*\n$")) << seen;

    EXPECT_EQ(other_side->interrupt(), 0);
    EXPECT_EQ(firmware->interrupt(), 0);
}

TEST_F(ControlProgram, HelpDescribesTheControlSocket) {
    // Given --help, the program ends by itself with status 0, so no peer, socket or interrupt is
    // needed.
    Program help({FIRMWARE_PROGRAM, "--help"});
    EXPECT_EQ(help.exit_status(), 0);
    EXPECT_THAT(help.output(), HasSubstr("--control PATH"));
    EXPECT_THAT(help.output(), HasSubstr("light R G B"));
}

}  // namespace
