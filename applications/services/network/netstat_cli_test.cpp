// "netstat": options, the connection table and the pool table through a
// shell's pipe, on a running lwIP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_shell_harness.h"
#include "lwip/ip_addr.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "netstat_cli.h"
#include "network.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"
#include "test_netif.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;
using sim::testing::run_to;
using sim::testing::text_count;

namespace {

// Set as the last step of each test's thread, so the captured output is complete once run_to sees
// it.
bool done = false;

// Repeats the command's help text word for word, so a change to either must be made in both.
const std::string usage =
    "Usage: netstat [options]\r\n"
    "Print network stack state.\r\n"
    "Options:\r\n"
    "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
    "  -s, --stats         Show lwIP buffer statistics\r\n"
    "  -h, --help          Show this help message\r\n";
const std::string prompt = "\r\n917>: ";

// lwIP up as the hook brings it, and a shell that knows "netstat".
ShellUnderTest netstat_shell() {
    // Must run on a board thread, which is why callers use it inside boot_threads. The records and
    // the random source are set up before the network starts.
    qoro_record_init();
    qoro_hal_random_init();
    network_on_system_start();
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "netstat", CliCommandFlagDefault,
                                netstat_cli_command_entry, nullptr, 2048);
    ShellUnderTest shell = cli_testing::start_shell(registry);
    // Discards the shell's opening output, so what a test reads next begins with the echo of its
    // own command.
    cli_testing::read_output(shell);
    return shell;
}

// What one command line printed, without its echo and the next prompt.
std::string run_command(const std::string& line, uint32_t quiet_ms = 100) {
    // The thread's lambda captures nothing, so the line, the quiet time and the result pass
    // through statics.
    static std::string output;
    static std::string stored_line;
    static uint32_t stored_quiet;
    stored_line = line;
    stored_quiet = quiet_ms;
    boot_threads([] {
        ShellUnderTest shell = netstat_shell();
        output = type_and_read(shell, stored_line + "\r", stored_quiet);
        cli_testing::hang_up(shell);
        done = true;
    });
    run_to(done);
    // The typed "\r" is echoed as "\r\n".
    const std::string echo = line + "\r\n";
    EXPECT_EQ(output.rfind(echo, 0), 0u) << visible(output);
    EXPECT_GE(output.size(), echo.size() + prompt.size()) << visible(output);
    // EXPECT does not leave the function, so this return is what keeps the unsigned subtractions
    // below from wrapping on short output.
    if (output.size() < echo.size() + prompt.size()) {
        return output;
    }
    EXPECT_EQ(output.substr(output.size() - prompt.size()), prompt) << visible(output);
    // For "netstat -h" the echo is 12 characters and the prompt 8, so 120 characters of output
    // leave 100. The line break before the prompt goes with the prompt.
    return output.substr(echo.size(), output.size() - echo.size() - prompt.size());
}

}  // namespace

// name becomes the test's suffix, so it may hold only letters, digits and underscores;
// before_usage is the text expected ahead of the usage.
struct UsageCase {
    const char* name;
    const char* line;
    const char* before_usage;
};

class NetstatUsage : public ::testing::TestWithParam<UsageCase> {};

// Help wins over every other option; an unknown word is named, then only the usage follows.
TEST_P(NetstatUsage, PrintsTheUsageAndNothingElse) {
    EXPECT_EQ(visible(run_command(GetParam().line)),
              visible(GetParam().before_usage + usage));
}

// Two cases include -c. Were the loop entered, the tables would show up in the output and the
// comparison would fail. In the last case reading stops at -x, so -c is not even looked at.
INSTANTIATE_TEST_SUITE_P(
    Options, NetstatUsage,
    ::testing::Values(UsageCase{"HelpWithContinuous", "netstat -h -c", ""},
                      UsageCase{"LongHelpAfterStats", "netstat --stats --help", ""},
                      UsageCase{"UnknownWord", "netstat -s -x -c", "Unknown argument: -x\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Netstat, StatsListsTheSixteenPoolsInLwipsOrder) {
    const std::string table = run_command("netstat -s");
    const std::string header =
        "Pool                   Used  Total Watermark Errors  %Util\x1b[0K\r\n";
    ASSERT_EQ(table.rfind(header, 0), 0u) << visible(table);
    std::vector<std::string> names;
    // Rows start right after the header. Each is cut at its terminator, which is six characters
    // long, hence the step of end + 6.
    size_t at = header.size();
    for (size_t end = table.find("\x1b[0K\r\n", at); end != std::string::npos;
         at = end + 6, end = table.find("\x1b[0K\r\n", at)) {
        const std::string row = table.substr(at, end - at);
        // The %31s below leaves room for the terminating null. It stops at a blank, so this
        // parsing relies on pool names without spaces.
        char name[32] = {};
        unsigned long used = 0, total = 0, watermark = 0, errors = 0, utilisation = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%31s %lu %lu %lu %lu %lu", name, &used, &total,
                              &watermark, &errors, &utilisation),
                  6)
            << visible(row);
        names.push_back(name);
        // Same rounding down as the command, with an empty pool giving 0.
        EXPECT_EQ(utilisation, total == 0 ? 0 : used * 100 / total) << row;
        // The watermark is the highest use so far, so current use cannot exceed it.
        EXPECT_LE(used, watermark) << row;
    }
    // The pools and their order come from lwIP's own pool list, which depends on its build
    // options; enabling or disabling a feature there changes this list.
    EXPECT_THAT(names, ::testing::ElementsAre("RAW_PCB", "UDP_PCB", "TCP_PCB", "TCP_PCB_LISTEN",
                                              "TCP_SEG", "FRAG_PBUF", "NETBUF", "NETCONN",
                                              "TCPIP_MSG_API", "TCPIP_MSG_INPKT", "SYS_TIMEOUT",
                                              "ND6_QUEUE", "IP6_REASSDATA", "MLD6_GROUP",
                                              "PBUF_REF/ROM", "PBUF_POOL"));
    // One header and sixteen rows make 17 line ends, so nothing else was printed.
    EXPECT_EQ(text_count(table, "\r\n"), 17u) << visible(table);
}

TEST(Netstat, ContinuousRedrawsEverySecondFromTheTopLeftUntilCtrlC) {
    static std::string output;
    static std::string after_ctrl_c;
    boot_threads([] {
        ShellUnderTest shell = netstat_shell();
        cli_testing::type(shell, "netstat -s -c\r");
        // A fixed window is needed because the output keeps coming. At 2500 ms it ends halfway
        // between the third pass at 2 s and a fourth at 3 s, leaving margin on both sides.
        output = cli_testing::read_for(shell, 2500);
        // Arrives during the delay, so the loop notices it at about 3 s. The 1500 ms read that
        // follows reaches to about 4 s, long enough to catch both the prompt and a pass drawn by
        // mistake.
        cli_testing::type(shell, "\x03");
        after_ctrl_c = cli_testing::read_for(shell, 1500);
        cli_testing::hang_up(shell);
        done = true;
    });
    run_to(done);
    // Passes at 0, 1 and 2 s, each from the top left and clearing what is below.
    EXPECT_EQ(text_count(output, "\x1b[1;1HPool "), 3u) << visible(output);
    EXPECT_EQ(text_count(output, "\x1b[0J"), 3u) << visible(output);
    EXPECT_EQ(text_count(after_ctrl_c, "\x1b[1;1H"), 0u) << visible(after_ctrl_c);
    EXPECT_NE(after_ctrl_c.find("917>: "), std::string::npos) << visible(after_ctrl_c);
}

TEST(Netstat, TheTableShowsListenersBoundBlocksAndUdpEndpoints) {
    static std::string table;
    boot_threads([] {
        ShellUnderTest shell = netstat_shell();
        // Raw lwIP calls from this thread need the core lock. It is released before typing the
        // command, which takes the same lock itself.
        LOCK_TCPIP_CORE();
        struct tcp_pcb* listener = tcp_new_ip_type(IPADDR_TYPE_V6);
        tcp_bind(listener, IP6_ADDR_ANY, 5540);
        // lwIP replaces the block with a smaller listening one and frees the old, so the returned
        // pointer must be kept.
        listener = tcp_listen_with_backlog(listener, 2);
        // Two connections waiting in accept; no peer needed to show the column.
        reinterpret_cast<struct tcp_pcb_listen*>(listener)->accepts_pending = 2;
        // Bound but neither listening nor connecting, so it appears in the list of bound blocks.
        struct tcp_pcb* odd = tcp_new_ip_type(IPADDR_TYPE_V6);
        tcp_bind(odd, IP6_ADDR_ANY, 7000);
        // 11 is one past the last state, TIME-WAIT, and so reaches the UNKNOWN fallback.
        odd->state = static_cast<enum tcp_state>(11);
        struct udp_pcb* any = udp_new_ip_type(IPADDR_TYPE_V6);
        udp_bind(any, IP6_ADDR_ANY, 5353);
        struct udp_pcb* connected = udp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t local;
        ip_addr_t remote;
        ipaddr_aton("fe80::1", &local);
        ipaddr_aton("fe80::2:3", &remote);
        udp_bind(connected, &local, 5541);
        udp_connect(connected, &remote, 5540);
        UNLOCK_TCPIP_CORE();
        table = type_and_read(shell, "netstat\r", 100);
        LOCK_TCPIP_CORE();
        // Puts back a state lwIP knows before the stack goes on with this block.
        odd->state = CLOSED;
        UNLOCK_TCPIP_CORE();
        cli_testing::hang_up(shell);
        done = true;
    });
    run_to(done);
    // The listener precedes the bound block, following lwIP's list order. UDP blocks are added at
    // the head of their list, so the one bound last comes first. This output is raw, so echo and
    // prompt are included.
    const std::string expected =
        "netstat\r\n"
        "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\x1b[0K\r\n"
        "TCP    2      0      *:5540                 *:*                    LISTEN\x1b[0K\r\n"
        "TCP    0      0      *:7000                 *:*                    UNKNOWN\x1b[0K\r\n"
        "UDP    0      0      FE80::1:5541           FE80::2:3:5540        \x1b[0K\r\n"
        "UDP    0      0      *:5353                 *:*                   \x1b[0K\r\n" +
        prompt;
    EXPECT_EQ(visible(table), visible(expected));
}

TEST(Netstat, AConnectingBlockShowsItsPeerAndItsSynInTheSendQueue) {
    static std::string table;
    static lwip_testing::TestNetif test_netif;
    static u16_t local_port = 0;
    boot_threads([] {
        ShellUnderTest shell = netstat_shell();
        // The link-local address derives from this MAC: flipping the 0x02 bit of the first byte
        // and inserting FF:FE in the middle gives FE80::FF:FE91:7001, the local address expected
        // below.
        test_netif_add(test_netif, {0x02, 0x00, 0x00, 0x91, 0x70, 0x01});
        // A new address is tentative until duplicate address detection ends, and lwIP does not use
        // it as a source before that. The delay lets the stack's thread run meanwhile.
        while (netif_ip6_addr_state(&test_netif.netif, 0) != IP6_ADDR_PREFERRED) {
            qoro_delay_tick(10);
        }
        LOCK_TCPIP_CORE();
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t remote;
        ipaddr_aton("fe80::2", &remote);
        // The text form carries no zone, and a link-local address needs one to tell which
        // interface it belongs to.
        ip6_addr_assign_zone(ip_2_ip6(&remote), IP6_UNICAST, &test_netif.netif);
        // Queues a SYN at once. It carries no data but takes one sequence number, hence the 1
        // under Send-Q, whether it is still unsent or awaiting an acknowledgement.
        tcp_connect(pcb, &remote, 5540, nullptr);
        // lwIP picks the local port, so it is read here, under the lock, to build the expected
        // row.
        local_port = pcb->local_port;
        UNLOCK_TCPIP_CORE();
        table = type_and_read(shell, "netstat\r", 100);
        cli_testing::hang_up(shell);
        done = true;
    });
    // The higher limit leaves time for the address to become usable.
    run_to(done, 20 * sim::kSecond);
    char row[160];
    std::snprintf(row, sizeof(row), "TCP    0      1      %-22s %-22s SYN-SENT\x1b[0K\r\n",
                  ("FE80::FF:FE91:7001:" + std::to_string(local_port)).c_str(), "FE80::2:5540");
    // Looks for just this row, so other connections in the table do not matter.
    EXPECT_NE(table.find(row), std::string::npos) << visible(table);
}
