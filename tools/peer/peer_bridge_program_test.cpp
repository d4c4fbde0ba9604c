// A real network across the bridge, in real time: two network namespaces of
// the test's own, `firmware --air-tap tap0` in one (the LAN), `peer bridge
// --tap tap1` in the other (the other side's IPv4 stack, with the firmware's
// MAC and an MTU of 1005), link-local addresses only. Skipped where the
// machine cannot make the namespaces or TAP interfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "applications.h"
#include "network.h"
#include "sim/testing/child_program.h"

using Program = sim::testing::ChildProgram;

namespace {

// Under the sanitizers the board carries some 40 KB/s of TCP each way in
// real time, and less on a loaded machine: the limits leave room for that.
constexpr std::chrono::milliseconds kWholeRun{900000};
constexpr const char* kTransferBytes = "4194304";
// The same 4 MiB (4 * 1024 * 1024) as the string above, which goes into the shell scripts; change
// both together.
constexpr size_t kTransferSize = 4194304;

// Looks for lwIP's start function in the firmware's start-up table by comparing function pointers.
// Without that entry nothing would answer the IPv6 ping, so the test skips itself.
bool firmware_starts_lwip() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// True just when the shell command ends with status 0; a shell that cannot be started counts as
// no.
bool host_can(const char* command) {
    return std::system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that does not exist reads as an empty string, so a step that did not run fails its
// comparison with "0\n".
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before a shell reads it.
    std::ofstream(path) << text;
}

// Waits for FILE to exist, up to 60 s.
const char* const kWaitFor =
    "wait_for() { i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; }\n";

// The LAN side. The two scripts share a folder but no network, so they keep step through files:
// the listener is started before the pings, and lan.ready follows them. The IPv6 ping must be
// answered by the firmware itself, since the other side turns IPv6 off. Of the time limits, the
// sender's 780 s is shorter than the listener's 840 s, and both are under the 900 s of the whole
// run. The firmware is stopped only after other.done or that wait's limit, so that transfers both
// ways can finish.
std::string lan_script(const std::string& dir) {
    return std::string("set -u\ncd ") + dir + "\n" + kWaitFor +
           FIRMWARE_PROGRAM " --intercom fw.sock --ap home,open --air-tap tap0 --log fw.log &\n"
           "FW=$!\n"
           "i=0; while ! ip link show tap0 >/dev/null 2>&1 && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
           "ip link set lo up; ip link set tap0 up; ip addr add 169.254.1.1/16 dev tap0\n"
           "timeout 840 socat -u TCP-LISTEN:5001,reuseaddr OPEN:from_other.bin,creat,trunc &\n"
           "SERVER=$!\n"
           "wait_for other.ready\n"
           "ping -6 -c 2 -W 5 fe80::17:91ff:fe00:1%tap0 > lan_ping6.out 2>&1; echo $? > lan_ping6.rc\n"
           "ping -c 2 -W 5 169.254.1.2 > lan_ping.out 2>&1; echo $? > lan_ping.rc\n"
           "touch lan.ready\n"
           "head -c " + std::string(kTransferBytes) + " /dev/urandom > to_other.bin\n"
           "timeout 780 socat -u OPEN:to_other.bin TCP:169.254.1.2:5002; echo $? > to_other.rc\n"
           "wait $SERVER\n"
           "wait_for other.done\n"
           "kill -TERM $FW; wait $FW\n"
           "touch lan.done\n"
           "echo lan finished\n";
}

// The other side. It waits for "bridge up" because tap1 is not there, with its MAC address, before
// that line. other.ready comes after the listener is started, so the LAN's transfer has something
// to connect to. The peer may end with status 1 when the firmware leaves first; that does not
// matter here, because the script's own status is that of its last echo. Results of the pings and
// transfers are therefore kept in .rc files.
std::string other_script(const std::string& dir) {
    return std::string("set -u\ncd ") + dir + "\n" + kWaitFor +
           "wait_for fw.sock\n"
           PEER_PROGRAM " bridge --socket fw.sock --tap tap1 --connect home --security open > bridge.out 2>&1 &\n"
           "PEER=$!\n"
           "i=0; while ! grep -q 'bridge up' bridge.out && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
           "sysctl -q -w net.ipv6.conf.tap1.disable_ipv6=1\n"
           "ip link set lo up; ip link set tap1 mtu 1005 up; ip addr add 169.254.1.2/16 dev tap1\n"
           "timeout 840 socat -u TCP-LISTEN:5002,reuseaddr OPEN:from_lan.bin,creat,trunc &\n"
           "SERVER=$!\n"
           "touch other.ready\n"
           "wait_for lan.ready\n"
           "ping -c 2 -W 5 169.254.1.1 > other_ping.out 2>&1; echo $? > other_ping.rc\n"
           "head -c " + std::string(kTransferBytes) + " /dev/urandom > to_lan.bin\n"
           "timeout 780 socat -u OPEN:to_lan.bin TCP:169.254.1.1:5001; echo $? > to_lan.rc\n"
           "wait $SERVER\n"
           "touch other.done\n"
           "wait_for lan.done\n"
           "kill -TERM $PEER; wait $PEER\n"
           "echo other finished\n";
}

TEST(PeerBridgeProgram, ARealNetworkAcrossTheBridge) {
    if (!firmware_starts_lwip()) {
        GTEST_SKIP() << "the firmware's tables do not start lwIP yet";
    }
    // Tries the same `unshare -rn` that the test uses: -r maps the user to root inside a new user
    // namespace, which allows making interfaces there without being root on the machine.
    if (!host_can("unshare -rn sh -c 'test -c /dev/net/tun && ip link show lo'") ||
        !host_can("command -v socat") || !host_can("command -v ping")) {
        GTEST_SKIP() << "no network namespaces, /dev/net/tun, socat or ping here";
    }
    sim::testing::ScratchFolder folder("peer-bridge");
    ASSERT_TRUE(folder.ok());
    write_file(folder.path("lan.sh"), lan_script(folder.path("")));
    write_file(folder.path("other.sh"), other_script(folder.path("")));

    // This script may start first because it waits for the firmware's socket to appear, up to 60
    // s.
    Program other({"/usr/bin/unshare", "-rn", "/bin/sh", folder.path("other.sh")});
    Program lan({"/usr/bin/unshare", "-rn", "/bin/sh", folder.path("lan.sh")});
    EXPECT_TRUE(lan.wait_for("lan finished", 0, kWholeRun)) << lan.output();
    EXPECT_TRUE(other.wait_for("other finished", 0, kWholeRun)) << other.output();
    EXPECT_EQ(lan.exit_status(), 0) << lan.output();
    EXPECT_EQ(other.exit_status(), 0) << other.output() << read_file(folder.path("bridge.out"));

    EXPECT_EQ(read_file(folder.path("lan_ping6.rc")), "0\n") << read_file(folder.path("lan_ping6.out"));
    EXPECT_EQ(read_file(folder.path("lan_ping.rc")), "0\n") << read_file(folder.path("lan_ping.out"));
    EXPECT_EQ(read_file(folder.path("other_ping.rc")), "0\n") << read_file(folder.path("other_ping.out"));
    EXPECT_EQ(read_file(folder.path("to_other.rc")), "0\n");
    EXPECT_EQ(read_file(folder.path("to_lan.rc")), "0\n");
    // The data is random, so a lost, repeated or swapped piece shows up in the comparisons below,
    // even where the size is right.
    const std::string to_other = read_file(folder.path("to_other.bin"));
    const std::string to_lan = read_file(folder.path("to_lan.bin"));
    EXPECT_EQ(to_other.size(), kTransferSize);
    EXPECT_EQ(to_lan.size(), kTransferSize);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two 4 MiB
    // strings.
    EXPECT_TRUE(to_other == read_file(folder.path("from_lan.bin"))) << "LAN to the other side";
    EXPECT_TRUE(to_lan == read_file(folder.path("from_other.bin"))) << "the other side to the LAN";
    // The one error expected: the Matter node's other side (this peer) never
    // initialises it.
    std::string log = read_file(folder.path("fw.log"));
    const std::string matter_waited = "[E][MatterSrv]";
    // Removes the first such tag and no more: a second Matter error, or an error from elsewhere,
    // still leaves an "[E]" for the check below to find.
    if (size_t at = log.find(matter_waited); at != std::string::npos) {
        log.erase(at, matter_waited.size());
    }
    EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
}

}  // namespace
