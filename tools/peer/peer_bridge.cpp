/*
 * Carries Ethernet frames between a TAP interface and the firmware's Wi-Fi data channel. After the
 * options are parsed, a Bridge connects to the firmware's socket, waits for both Wi-Fi channels,
 * asks for the MAC address, joins a network if one was named, and only then opens the TAP. From
 * there traffic has two paths: a callback on the link writes the firmware's frames to the TAP,
 * while the main thread polls the TAP and sends what it reads to the firmware. Work on the link
 * and its two Wi-Fi services goes through SocketPeer's with_link() and wait_until(). An atomic
 * flag set on a stop signal ends the polling loop.
 */
#include "peer_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_socket.h"
#include "peer_wifi.h"
#include "stop_signal.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::chrono::seconds kConnectWithin{10};
constexpr std::chrono::seconds kAnswerWithin{30};
constexpr std::chrono::seconds kJoinWithin{400};

struct Options {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    std::string tap;
    std::string ssid;
    WifiSecurityMode security = WifiSecurityModeWpa2;
    // The options take the name of a file, not the passphrase; join() reads the first line of it.
    std::string passphrase_file;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer bridge --tap IFNAME [--connect SSID [--security M]\n"
                 "                   [--passphrase-file F]] [--socket PATH] [--version HASH]\n"
                 "Joins the network (with --connect), then carries Ethernet frames between\n"
                 "the TAP interface IFNAME, given the firmware's MAC address, and the\n"
                 "firmware's channel 2. Frames over 1019 bytes from the TAP are dropped: give\n"
                 "IFNAME an MTU of 1005. Runs until Ctrl-C (exit 0) or until the firmware\n"
                 "leaves (exit 1); 2 for bad options.\n");
}

bool parse(int argc, char** argv, Options* options) {
    ProgramArgs args("peer bridge", argc, argv);
    while (args.next()) {
        bool ok = true;
        if (args.is("--tap")) {
            ok = args.value(&options->tap);
        } else if (args.is("--connect")) {
            ok = args.value(&options->ssid);
        } else if (args.is("--security")) {
            std::string mode;
            ok = args.value(&mode);
            const auto parsed = parse_security_mode(mode);
            // A missing value has already made ok false; testing ok first avoids a second
            // complaint, and the assignment below is reached just with a parsed mode.
            if (ok && !parsed) {
                ok = args.refuse("takes open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition");
            }
            if (ok) {
                options->security = *parsed;
            }
        } else if (args.is("--passphrase-file")) {
            ok = args.value(&options->passphrase_file);
        } else if (!parse_connection_option(args, usage, &options->socket, &options->version,
                                            &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    // Checks that involve several options wait until the loop is over, because the options may
    // come in any order.
    if (options->tap.empty()) {
        std::fprintf(stderr, "peer bridge: --tap is needed\n");
        return false;
    }
    if (!options->ssid.empty() && options->security != WifiSecurityModeOpen &&
        options->passphrase_file.empty()) {
        std::fprintf(stderr, "peer bridge: --connect needs --passphrase-file for a secured network\n");
        return false;
    }
    return true;
}

// Returns a descriptor that the caller must close, or -1 after printing the reason. The interface
// is not made persistent, so one created here goes away when the descriptor is closed.
int open_tap(const std::string& name, const uint8_t mac[WIFI_MAC_SIZE]) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "peer bridge: /dev/net/tun: %s\n", std::strerror(errno));
        return -1;
    }
    ifreq request{};
    // With IFF_NO_PI a read gives the bare Ethernet frame. Without it four bytes of packet
    // information would stand before each frame, in both directions.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The structure starts zeroed and the last byte is not written, so the name stays terminated;
    // one of more than 15 characters is cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        std::fprintf(stderr, "peer bridge: %s: %s\n", name.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // The hardware address is set through an ordinary socket, which serves here just as a handle
    // for the ioctl; no data passes through it.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq address{};
    std::strncpy(address.ifr_name, name.c_str(), IFNAMSIZ - 1);
    address.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(address.ifr_hwaddr.sa_data, mac, WIFI_MAC_SIZE);
    const bool set = control >= 0 && ::ioctl(control, SIOCSIFHWADDR, &address) == 0;
    // close() may change errno, so the reason is kept for the message below.
    const int saved = errno;
    if (control >= 0) {
        ::close(control);
    }
    if (!set) {
        std::fprintf(stderr, "peer bridge: cannot give %s the firmware's MAC: %s\n", name.c_str(),
                     std::strerror(saved));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Set from the stop callback and read by carry() on the main thread, hence atomic.
std::atomic<bool> stop_requested{false};

class Bridge {
  public:
    // Keeps a reference to the options, so they must outlive the bridge. The lambda returns 0
    // because with_link() hands back what its callable returns.
    explicit Bridge(const Options& options) : options_(options) {
        LinkOptions link_options;
        link_options.version = options.version;
        socket_ = std::make_unique<SocketPeer>(link_options);
        socket_->with_link([this](Link& link) {
            control_ = std::make_unique<WifiControl>(link);
            data_ = std::make_unique<WifiData>(link);
            return 0;
        });
    }
    // The order matters: the Wi-Fi services go while the link they were built on still exists, and
    // the TAP is closed last because the data callback writes to it.
    ~Bridge() {
        socket_->stop();
        socket_->with_link([this](Link&) {
            data_.reset();
            control_.reset();
            return 0;
        });
        if (tap_ >= 0) {
            ::close(tap_);
        }
    }

    int run() {
        if (!socket_->connect(options_.socket, kConnectWithin)) {
            std::fprintf(stderr, "peer bridge: cannot connect to %s\n", options_.socket.c_str());
            return kExitFailed;
        }
        // The link being Up is not enough: requests need the control channel and frames the data
        // channel, so both must be ready too.
        if (!socket_->wait_until(
                [this](const Link& link) {
                    return link.state() == LinkState::Up && control_->firmware_ready() &&
                           data_->firmware_ready();
                },
                kConnectWithin)) {
            std::fprintf(stderr, "peer bridge: the firmware's Wi-Fi channels did not come up\n");
            return kExitFailed;
        }
        // This answer brings the MAC address for the TAP, so init comes before open_tap() and
        // before any join.
        WifiResponse init{};
        if (!ask([this] { control_->init(); }, kAnswerWithin, &init) || init.status != WifiStatusOk) {
            std::fprintf(stderr, "peer bridge: no MAC address from the firmware\n");
            return kExitFailed;
        }
        if (!options_.ssid.empty() && !join()) {
            return kExitFailed;
        }
        tap_ = open_tap(options_.tap, init.hw_address);
        if (tap_ < 0) {
            return kExitFailed;
        }
        // The callback is set once tap_ is valid. The result of the write is ignored, so a frame
        // the TAP refuses is lost, as can happen on any Ethernet.
        socket_->with_link([this](Link&) {
            data_->on_ethernet_frame([this](const std::vector<uint8_t>& frame) {
                (void)!::write(tap_, frame.data(), frame.size());
            });
            return 0;
        });
        std::printf("bridge up on %s\n", options_.tap.c_str());
        // Standard output is buffered in full when it goes to a file; a script waiting there for
        // this line would not see it without the flush.
        std::fflush(stdout);
        return carry();
    }

  private:
    bool ask(const std::function<void()>& send, std::chrono::seconds within, WifiResponse* answer) {
        // Counts the answers before sending, then waits for one more. If init left one answer, a
        // connect starts with before = 1 and waits for a size of 2, so the old answer is not taken
        // for the new one. On a timeout *answer is left as it was.
        const size_t before = socket_->with_link([this](Link&) { return control_->answers().size(); });
        socket_->with_link([&](Link&) {
            send();
            return 0;
        });
        if (!socket_->wait_until([&](const Link&) { return control_->answers().size() > before; },
                                 within)) {
            return false;
        }
        *answer = socket_->with_link([this](Link&) { return control_->answers().back().message; });
        return true;
    }

    bool join() {
        std::string passphrase;
        if (options_.security != WifiSecurityModeOpen) {
            std::ifstream file(options_.passphrase_file);
            if (!file) {
                std::fprintf(stderr, "peer bridge: cannot read %s\n", options_.passphrase_file.c_str());
                return false;
            }
            // Reads up to the first newline and leaves that out; spaces and a carriage return
            // before it would stay part of the passphrase. For an open network no file is read and
            // the passphrase is empty.
            std::getline(file, passphrase);
        }
        WifiResponse answer{};
        const bool answered = ask(
            [&] { control_->connect(options_.ssid, passphrase, options_.security); }, kJoinWithin,
            &answer);
        // Overwrites this copy before the result is looked at, so that it happens on failure as
        // well.
        std::fill(passphrase.begin(), passphrase.end(), '\0');
        if (!answered || answer.status != WifiStatusOk) {
            std::fprintf(stderr, "peer bridge: connect: %s\n",
                         answered ? wifi_status_name(answer.status) : "no answer");
            return false;
        }
        return true;
    }

    // Frames from the TAP to channel 2 until Ctrl-C or the firmware leaves.
    int carry() {
        // Larger than the longest frame that may pass, so that a longer one shows its excess. A
        // buffer of just 1019 bytes would cut a 1200-byte frame to 1019, and the cut frame would
        // pass the check below.
        std::vector<uint8_t> frame(2048);
        while (!stop_requested) {
            pollfd waiting{tap_, POLLIN, 0};
            // The 100 ms limit lets the loop notice a stop or a lost connection when the TAP is
            // quiet. A timeout and a failed poll both skip the read.
            if (::poll(&waiting, 1, 100) > 0) {
                const ssize_t got = ::read(tap_, frame.data(), frame.size());
                // An MTU of 1005 plus the 14-byte Ethernet header gives the 1019 bytes named in
                // the usage text.
                if (got > 0 && static_cast<size_t>(got) <= WifiData::kPieceLength) {
                    socket_->with_link([&](Link&) {
                        data_->send_frame(frame.data(), static_cast<size_t>(got));
                        return 0;
                    });
                }
            }
            if (!socket_->connected()) {
                std::printf("the firmware has left\n");
                return kExitFailed;
            }
        }
        return kExitOk;
    }

    const Options& options_;
    std::unique_ptr<SocketPeer> socket_;
    std::unique_ptr<WifiControl> control_;
    std::unique_ptr<WifiData> data_;
    int tap_ = -1;
};

}  // namespace

int bridge_main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        usage(stderr);
        return kExitUsage;
    }
    // The callback touches the global flag and not the bridge, so it may run before the bridge
    // exists or after it is gone.
    start_stop_signal_thread([] { stop_requested = true; });
    Bridge bridge(options);
    return bridge.run();
}

}  // namespace peer
