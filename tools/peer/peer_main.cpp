// `peer`: the other side, for a `firmware` program running with --intercom.
// Completes the link and reports what the firmware sends.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "peer_backup_cli.h"
#include "peer_ble_cli.h"
#include "peer_device_cli.h"
#include "peer_link.h"
#include "peer_matter_cli.h"
#include "peer_shell_terminal.h"
#include "peer_sl_info.h"
#include "peer_tls_cli.h"
#include "peer_socket.h"
#include "peer_bridge.h"
#include "peer_wifi_program.h"
#include "stop_signal.h"

namespace {

// Runs the other side of the intercom link as a command-line program. A first argument naming a
// subcommand hands the whole run to that subcommand's own main; otherwise the options are parsed,
// the link is prepared and a loop runs until a stop signal, a lost connection or a failed
// handshake. Observer, channel handlers and device channels are all set up before connecting, so
// that no early event goes unreported. Printing happens mostly in callbacks from the link, while
// the main loop serves standard input and decides the exit code. Access to the link from here goes
// through the socket peer's with_link() or wait_until().
constexpr const char* kDefaultSocket = "intercom.sock";
// The usage text promises these three values to callers, so changing one means changing the text
// as well.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The channels on which the firmware sends to the other side.
constexpr uint8_t kReceivedChannels[] = {
    IntercomChannelIdInput,     IntercomChannelIdWifiControl, IntercomChannelIdWifiData,
    IntercomChannelIdCli,       IntercomChannelIdBle,         IntercomChannelIdCryptoBackup,
    IntercomChannelIdTlsCrypto, IntercomChannelIdMatter,      IntercomChannelIdSlInfo,
};

struct Options {
    std::string socket = kDefaultSocket;
    std::string version = peer::build_version();
    bool dump = false;
    peer::DeviceOptions devices;
};

// Takes the stream as a parameter so that the text can go to stderr when it answers bad options.
// The two %s are filled in order with the default socket path and this build's version.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer [options]\n"
                 "       peer shell [options]   the firmware's command shell in this terminal\n"
                 "                              (see peer shell --help)\n"
                 "       peer wifi COMMAND...   Wi-Fi requests: init, scan, connect, disconnect,\n"
                 "                              info (see peer wifi --help)\n"
                 "       peer bridge --tap IFNAME [--connect SSID ...]\n"
                 "                              a TAP interface across the firmware's Wi-Fi\n"
                 "                              bridge (see peer bridge --help)\n"
                 "       peer tls REQUEST...    certificates and signatures on channel 7\n"
                 "                              (see peer tls --help)\n"
                 "       peer backup read FILE | restore FILE | wipe\n"
                 "                              the key area on channel 6 (see peer backup --help)\n"
                 "       peer matter [provision]\n"
                 "                              the Matter node on channel 8 (see peer matter --help)\n"
                 "       peer ble               the Bluetooth LE values on channel 5 (see peer ble --help)\n\n"
                 "Plays the other side of the intercom link for a running `firmware --intercom`:\n"
                 "asserts presence, answers the handshake, declares its channels ready, sends\n"
                 "a heartbeat every 5 s and reports what the firmware sends.\n\n"
                 "  --socket PATH    the firmware's intercom socket (default %s)\n"
                 "  --version HASH   the 8-character handshake string (default this build's, %s)\n"
                 "  --dump           print every frame received, as hex\n"
                 "  --help           this text\n",
                 kDefaultSocket, peer::build_version().c_str());
    peer::print_device_usage(out);
    std::fprintf(out,
                 "\nRuns until Ctrl-C (exit 0) or until the firmware leaves or the handshake\n"
                 "fails (exit 1); 2 for bad options.\n");
}

bool parse(int argc, char** argv, Options* options) {
    ProgramArgs args("peer", argc, argv);
    while (args.next()) {
        bool ok = true;
        if (args.is("--dump")) {
            // Each option parser is tried only if the one before it did not take the argument, and
            // only an argument that none of them takes reaches unknown(). `ok` is separate from
            // "taken": an option can be recognised and still have a bad value, which ends the
            // parse.
            options->dump = true;
        } else if (!peer::parse_connection_option(args, usage, &options->socket, &options->version,
                                                  &ok) &&
                   !peer::parse_device_option(args, &options->devices, &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Shows only the part of the frame in use: the leading bytes that intercom_frame_covered_size()
// counts, then a bar and the last two bytes of the 1024. The unused space between them is left
// out, so a frame with little data stays a short line.
std::string hex(const IntercomFrame& frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    std::string text;
    // Two hex digits, a space and the terminating zero fill it exactly; a longer cell format would
    // be cut off.
    char cell[4];
    for (size_t i = 0; i < intercom_frame_covered_size(&frame); ++i) {
        std::snprintf(cell, sizeof(cell), "%02X ", bytes[i]);
        text += cell;
    }
    std::snprintf(cell, sizeof(cell), "%02X ", bytes[1022]);
    text += "| " + std::string(cell);
    std::snprintf(cell, sizeof(cell), "%02X", bytes[1023]);
    return text + cell;
}

// Called as the link's observer, in the link's context. The frame pointer is valid only during
// this call, so everything needed from it is printed here and nothing is kept.
void report(const peer::LinkEvent& event, bool dump) {
    using Kind = peer::LinkEvent::Kind;
    switch (event.kind) {
        case Kind::LinkUp:
            std::printf("link up\n");
            break;
        case Kind::HandshakeMismatch:
            std::printf("handshake mismatch: the firmware sent '%c' where we have '%c'\n",
                        event.received, event.expected);
            break;
        case Kind::FirmwareReady:
            std::printf("firmware ready: %s (%u)\n", peer::channel_name(event.channel_id).c_str(),
                        static_cast<unsigned>(event.channel_id));
            break;
        case Kind::Heartbeat:
            std::printf("heartbeat\n");
            break;
        case Kind::Frame:
            // Silent here, since a service frame's content is of interest only to its channel's
            // handler or to the dump below.
            break;
        case Kind::CorruptFrame:
            // The header fields are printed as plain numbers, because in a frame that failed its
            // check they may be damaged themselves.
            std::printf("corrupt frame (channel byte %u, size field %u)\n",
                        static_cast<unsigned>(event.frame->channel_id),
                        static_cast<unsigned>(event.frame->data_size));
            break;
        case Kind::MalformedFrame:
            std::printf("malformed frame on %s\n", peer::channel_name(event.channel_id).c_str());
            break;
    }
    // Events that carry no frame, such as the link coming up, have a null pointer here. Corrupt
    // and malformed frames do carry one, so they are dumped as well.
    if (dump && event.frame != nullptr) {
        std::printf("frame %s, %u bytes: %s\n", peer::channel_name(event.frame->channel_id).c_str(),
                    static_cast<unsigned>(event.frame->data_size), hex(*event.frame).c_str());
    }
    // Output to a pipe or file is normally held in a buffer, and a reader would otherwise see
    // events late or in bursts.
    std::fflush(stdout);
}

// Written by the stop signal's callback and read by the main loop, hence atomic. The loop looks at
// it once per round, so a stop may take about 100 ms to be noticed.
std::atomic<bool> stop_requested{false};

// Channel 9's protocol belongs to the link: let go under the link's lock.
struct InfoReport {
    explicit InfoReport(peer::SocketPeer& peer) : peer(peer) {}
    ~InfoReport() {
        // Runs on every way out of main, early returns included. The object must be declared after
        // the socket peer it refers to, so that it is destroyed first and the lock still exists.
        peer.with_link([this](peer::Link&) {
            channel.reset();
            return 0;
        });
    }
    peer::SocketPeer& peer;
    std::unique_ptr<peer::SlInfoChannel> channel;
};

}  // namespace

int main(int argc, char** argv) {
    // Subcommands are matched before any option is parsed, so the name has to be the very first
    // argument. Passing argc - 1 and argv + 1 makes that name the subcommand's argv[0], and its
    // own options start at index 1 as usual.
    if (argc > 1 && std::string(argv[1]) == "shell") {
        return peer::shell_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "wifi") {
        return peer::wifi_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "bridge") {
        return peer::bridge_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "backup") {
        return peer::backup_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "matter") {
        return peer::matter_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "ble") {
        return peer::ble_main(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "tls") {
        return peer::tls_main(argc - 1, argv + 1);
    }
    Options options;
    if (!parse(argc, argv, &options)) {
        usage(stderr);
        return kExitUsage;
    }
    start_stop_signal_thread([] { stop_requested = true; });

    peer::LinkOptions link_options;
    link_options.version = options.version;
    peer::SocketPeer other_side(link_options);
    const bool dump = options.dump;
    other_side.with_link([&](peer::Link& link) {
        // `dump` is captured by value, so the stored observer does not depend on a local of main.
        link.set_observer([dump](const peer::LinkEvent& event) { report(event, dump); });
        for (uint8_t channel : kReceivedChannels) {
            // Opened without a handler merely to have them declared ready. This must come before
            // the channel objects below are made: opening a channel again replaces its handler, so
            // doing it later would put an empty one in place of theirs.
            link.open_channel(channel, nullptr);
        }
        return 0;
    });
    // Channel 9: the report, printed as it comes.
    InfoReport info(other_side);
    other_side.with_link([&](peer::Link& link) {
        // Created under the link's lock, as it is later destroyed.
        info.channel = std::make_unique<peer::SlInfoChannel>(link);
        info.channel->on_property([](const peer::SlInfoProperty& property) {
            std::printf("info %s: %s\n", property.key.c_str(), property.value.c_str());
            if (property.last) {
                std::printf("info end\n");
            }
            std::fflush(stdout);
        });
        return 0;
    });
    // Channel 0 printed, channel 3 for light commands.
    peer::DeviceChannels devices(other_side, options.devices);
    // Gives up after ten seconds; the channel objects made above are still torn down in reverse
    // order by the return.
    if (!other_side.connect(options.socket, std::chrono::seconds(10))) {
        std::fprintf(stderr, "peer: cannot connect to %s\n", options.socket.c_str());
        return kExitFailed;
    }
    std::printf("connected to %s, handshake string %s\n", options.socket.c_str(),
                options.version.c_str());
    std::fflush(stdout);
    while (!stop_requested) {
        devices.poll_stdin();
        // Serves as the loop's pause of up to 100 ms and ends early on a handshake mismatch. The
        // result is not used, because the checks below look at the state afresh.
        other_side.wait_until([](const peer::Link& link) { return link.handshake_mismatch(); },
                              std::chrono::milliseconds(100));
        if (!other_side.connected()) {
            std::printf("the firmware has left (its program was stopped or crashed)\n");
            return kExitFailed;
        }
        // Prints nothing itself: the observer has already reported which characters differed.
        // with_link() hands back what the callable returns, so the flag is read under the lock.
        if (other_side.with_link([](peer::Link& link) { return link.handshake_mismatch(); })) {
            return kExitFailed;
        }
    }
    other_side.stop();
    return kExitOk;
}
