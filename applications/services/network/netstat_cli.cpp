/*
 * Prints lwIP's connections or its memory pools as text tables in the shell. The entry point
 * parses the words, then prints the usage or picks one of two printers, which it runs once or
 * repeatedly until the pipe breaks or Ctrl-C arrives. Both printers collect their rows in a string
 * under lwIP's core lock and print it after unlocking, so a slow shell does not hold up the
 * network. Rows end by erasing the rest of their line, which lets a redraw go straight over the
 * previous pass.
 */
#include "netstat_cli.h"

#include <stdio.h>

#include <array>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "lwip/ip_addr.h"
#include "lwip/memp.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "qoro/core/qoro_kernel.h"

namespace {

constexpr NetstatCliArguments netstat_cli_default_arguments = {false, false, false};
constexpr uint32_t refresh_ms = 1000;
// An IPv6 address's text form with its terminator.
constexpr size_t address_text_size = 46;
// "address:port" with the port's colon and five digits.
constexpr size_t endpoint_text_size = address_text_size + 6;

// Indexed by lwIP's enum tcp_state, so the order must follow it, from CLOSED at 0 to TIME-WAIT at
// 10.
constexpr std::array<const char*, 11> netstat_cli_connection_state_string_map = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};

// The bound check keeps a value outside the map from reading past it: 4 gives ESTABLISHED, 11
// gives UNKNOWN.
const char* state_name(unsigned state) {
    return state < netstat_cli_connection_state_string_map.size()
               ? netstat_cli_connection_state_string_map[state]
               : "UNKNOWN";
}

// Reads the argument words; an unknown one asks for the usage and ends the reading.
NetstatCliArguments netstat_cli_parse_arguments(QoroString* args) {
    NetstatCliArguments parsed = netstat_cli_default_arguments;
    QoroString* word = qoro_string_alloc();
    while (args_read_string_and_trim(args, word)) {
        if (qoro_string_equal_str(word, "-c") || qoro_string_equal_str(word, "--continuous")) {
            parsed.continuous = true;
        } else if (qoro_string_equal_str(word, "-s") || qoro_string_equal_str(word, "--stats")) {
            parsed.stats = true;
        } else if (qoro_string_equal_str(word, "-h") || qoro_string_equal_str(word, "--help")) {
            parsed.help = true;
        } else {
            printf("Unknown argument: %s\r\n", qoro_string_get_cstr(word));
            // Setting help makes the entry print the usage even if -s was read before. Leaving by
            // break rather than return still frees word.
            parsed.help = true;
            break;
        }
    }
    qoro_string_free(word);
    return parsed;
}

void netstat_cli_print_command_usage() {
    printf("Usage: netstat [options]\r\n");
    printf("Print network stack state.\r\n");
    printf("Options:\r\n");
    printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    printf("  -h, --help          Show this help message\r\n");
}

// An absent or unspecified address and a port of 0 each become an asterisk: any address with port
// 5540 gives "*:5540", and with port 0 "*:*". The address is read as IPv6.
void netstat_cli_format_ip_port(const ip_addr_t* address, u16_t port, char* text, size_t size) {
    char address_text[address_text_size] = "*";
    // The null test must come first, since the second test dereferences the address.
    if (address != nullptr && !ip6_addr_isany_val(*ip_2_ip6(address))) {
        ip6addr_ntoa_r(ip_2_ip6(address), address_text, sizeof(address_text));
    }
    if (port == 0) {
        snprintf(text, size, "%s:*", address_text);
    } else {
        snprintf(text, size, "%s:%hu", address_text, static_cast<unsigned short>(port));
    }
}

// TCP_TCPLEN counts a SYN or FIN as one on top of the payload, so a lone SYN gives 1. An empty
// list gives 0.
unsigned long netstat_cli_get_tcp_seg_bytes_count(const struct tcp_seg* segments) {
    unsigned long bytes = 0;
    for (const struct tcp_seg* segment = segments; segment != nullptr; segment = segment->next) {
        bytes += TCP_TCPLEN(segment);
    }
    return bytes;
}

// Locks lwIP's core for the scope: its tables change under its own thread.
class CoreLock {
  public:
    CoreLock() { sys_mutex_lock(&lock_tcpip_core); }
    ~CoreLock() { sys_mutex_unlock(&lock_tcpip_core); }
    // A copy would unlock the mutex a second time, so copying is ruled out.
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

void append_tcp_row(QoroString* text, const struct tcp_pcb* pcb) {
    char local[endpoint_text_size];
    char foreign[endpoint_text_size] = "*:*";
    unsigned long receive_queue = 0;
    unsigned long send_queue = 0;
    netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local, sizeof(local));
    // The state decides which fields may be read: a listening block is a smaller struct that
    // shares only its leading members with tcp_pcb. A CLOSED block keeps the defaults, "*:*" and
    // empty queues.
    if (pcb->state == LISTEN) {
        // For a listener this column counts connections waiting to be accepted, not bytes.
        receive_queue = reinterpret_cast<const struct tcp_pcb_listen*>(pcb)->accepts_pending;
    } else if (pcb->state != CLOSED) {
        netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, foreign, sizeof(foreign));
        // refused_data is input the application's callback did not take, kept by lwIP for another
        // try; tot_len covers the whole pbuf chain.
        receive_queue = pcb->refused_data != nullptr ? pcb->refused_data->tot_len : 0;
        // Data stays in the queue until acknowledged, so segments not yet sent and those sent but
        // unacknowledged both count.
        send_queue = netstat_cli_get_tcp_seg_bytes_count(pcb->unsent) +
                     netstat_cli_get_tcp_seg_bytes_count(pcb->unacked);
    }
    // The widths pad but do not cut, so a long IPv6 endpoint pushes the later columns to the
    // right.
    qoro_string_cat_printf(text, "TCP    %-6lu %-6lu %-22s %-22s %s\x1b[0K\r\n", receive_queue,
                           send_queue, local, foreign, state_name(pcb->state));
}

void append_udp_row(QoroString* text, const struct udp_pcb* pcb) {
    char local[endpoint_text_size];
    char remote[endpoint_text_size];
    netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local, sizeof(local));
    // An unconnected block has no remote address or port and so shows "*:*".
    netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, remote, sizeof(remote));
    qoro_string_cat_printf(text, "UDP    %-6lu %-6lu %-22s %-22s\x1b[0K\r\n", 0ul, 0ul, local,
                           remote);
}

bool netstat_cli_print_pcb_table() {
    printf("%-6s %-6s %-6s %-22s %-22s %s\x1b[0K\r\n", "Proto", "Recv-Q", "Send-Q",
           "Local Address", "Foreign Address", "State");
    QoroString* text = qoro_string_alloc();
    {
        // The inner braces end the lock before printf. It must cover the whole walk, as a block
        // removed midway would leave the next pointer dangling.
        CoreLock lock;
        // The entries point to lwIP's list heads, so listening blocks come first, then bound,
        // active and time-wait ones.
        for (struct tcp_pcb** const list : tcp_pcb_lists) {
            for (const struct tcp_pcb* pcb = *list; pcb != nullptr; pcb = pcb->next) {
                append_tcp_row(text, pcb);
            }
        }
        for (const struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
            append_udp_row(text, pcb);
        }
    }
    printf("%s", qoro_string_get_cstr(text));
    qoro_string_free(text);
    return true;
}

bool netstat_cli_print_memp_stats() {
    printf("%-20s %6s %6s %9s %6s %6s\x1b[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors",
           "%Util");
    QoroString* text = qoro_string_alloc();
    {
        CoreLock lock;
        for (const struct memp_desc* const pool : memp_pools) {
            const struct stats_mem& stats = *pool->stats;
            // avail is the pool's size, not what is left of it. Division rounds down, so 3 of 8
            // gives 37, and an empty pool gives 0 instead of dividing by zero.
            const unsigned long utilisation =
                stats.avail == 0 ? 0ul : static_cast<unsigned long>(stats.used) * 100ul / stats.avail;
            qoro_string_cat_printf(text, "%-20s %6u %6u %9u %6hu %6lu\x1b[0K\r\n", pool->desc,
                                   static_cast<unsigned>(stats.used),
                                   static_cast<unsigned>(stats.avail),
                                   static_cast<unsigned>(stats.max),
                                   static_cast<unsigned short>(stats.err), utilisation);
        }
    }
    printf("%s", qoro_string_get_cstr(text));
    qoro_string_free(text);
    return true;
}

}  // namespace

extern "C" {

void netstat_cli_command_entry(PipeSide* pipe, QoroString* args, void* /*context*/) {
    const NetstatCliArguments arguments = netstat_cli_parse_arguments(args);
    if (arguments.help) {
        netstat_cli_print_command_usage();
        return;
    }
    bool (*const printer)() =
        arguments.stats ? netstat_cli_print_memp_stats : netstat_cli_print_pcb_table;
    if (!arguments.continuous) {
        printer();
        return;
    }
    // Checked once per pass, so a Ctrl-C typed during the delay takes effect when the delay ends,
    // before another table is drawn.
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Moves the cursor home without clearing the screen, which avoids flicker.
        printf("\x1b[1;1H");
        const bool printed = printer();
        // Erases what a longer previous table left below: if ten rows shrink to eight, the last
        // two would otherwise remain.
        printf("\x1b[0J");
        // The output ends in an escape sequence without a newline, so buffered text could
        // otherwise sit unseen through the delay.
        fflush(stdout);
        if (!printed) {
            break;
        }
        qoro_delay_ms(refresh_ms);
    }
}

}  // extern "C"
