/*
 * Runs a list of Wi-Fi commands from the command line against a running firmware. The arguments
 * become an ordered list of steps, and a session then connects, waits for the Wi-Fi channel and
 * carries them out one at a time. A step that sends a request notes how many answers exist, sends,
 * and waits for the number to grow; a step for information sends nothing and waits for the next
 * report. The exit status combines the results of all the steps.
 */
#include "peer_wifi_program.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "peer_socket.h"
#include "peer_wifi.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::chrono::seconds kConnectWithin{10};
constexpr std::chrono::seconds kLinkUpWithin{10};
// Three joins of up to 120 s, 5 s for IPv6 and the waits between them.
constexpr std::chrono::seconds kConnectAnswerWithin{400};
constexpr std::chrono::seconds kAnswerWithin{30};
constexpr std::chrono::seconds kReportWithin{20};

// One command of the line. The SSID, security mode and pass phrase file are used by connect steps
// alone.
struct Step {
    enum class Kind { Init, Scan, Connect, Disconnect, Info };
    explicit Step(Kind what) : kind(what) {}
    Kind kind;
    std::string ssid;
    WifiSecurityMode security = WifiSecurityModeWpa2;
    std::string passphrase_file;  // empty: ask on the terminal
};

struct Options {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    std::vector<Step> steps;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer wifi [--socket PATH] [--version HASH] COMMAND...\n"
                 "Runs the Wi-Fi requests in order over one connection to `firmware\n"
                 "--intercom PATH`:\n"
                 "  init                        the firmware's MAC address\n"
                 "  scan                        the networks in reach\n"
                 "  connect SSID [--security M] [--passphrase-file F]\n"
                 "                              join (M: open, wpa, wpa2 (default), wep, wpa-wpa2,\n"
                 "                              wpa3, wpa3-transition); the pass phrase is the\n"
                 "                              first line of F, or asked for on the terminal\n"
                 "  disconnect                  leave the network\n"
                 "  info                        the next information report\n"
                 "Exit status: 0 when every request succeeded, 1 otherwise, 2 for bad options.\n");
}

// Options that describe a network apply to the connect step just before them, so "connect a
// --security open connect b" joins a as open and b with the default wpa2. False means that the
// caller prints the usage and exits with 2.
bool parse(int argc, char** argv, Options* options) {
    ProgramArgs args("peer wifi", argc, argv);
    while (args.next()) {
        bool ok = true;
        if (args.is("init")) {
            options->steps.emplace_back(Step::Kind::Init);
        } else if (args.is("scan")) {
            options->steps.emplace_back(Step::Kind::Scan);
        } else if (args.is("disconnect")) {
            options->steps.emplace_back(Step::Kind::Disconnect);
        } else if (args.is("info")) {
            options->steps.emplace_back(Step::Kind::Info);
        } else if (args.is("connect")) {
            Step step(Step::Kind::Connect);
            ok = args.value(&step.ssid);
            // An SSID that is too long is refused here because building the request would cut it
            // without notice.
            if (ok && (step.ssid.empty() || step.ssid.size() > WIFI_SSID_MAX_LENGTH)) {
                ok = args.refuse("needs an SSID of 1 to 32 characters");
            }
            options->steps.push_back(step);
        } else if (args.is("--security") && !options->steps.empty() &&
                   options->steps.back().kind == Step::Kind::Connect) {
            std::string mode;
            ok = args.value(&mode);
            const auto parsed = parse_security_mode(mode);
            if (ok && !parsed) {
                ok = args.refuse("takes open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition");
            }
            if (ok) {
                // Reached with a parsed mode only: a missing value or an unknown name has already
                // made ok false.
                options->steps.back().security = *parsed;
            }
        } else if (args.is("--passphrase-file") && !options->steps.empty() &&
                   options->steps.back().kind == Step::Kind::Connect) {
            ok = args.value(&options->steps.back().passphrase_file);
        } else if (!parse_connection_option(args, usage, &options->socket, &options->version,
                                            &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    if (options->steps.empty()) {
        std::fprintf(stderr, "peer wifi: no command\n");
        return false;
    }
    return true;
}

void wipe(std::string& secret) {
    // Overwritten first, because clear() sets the length to zero but leaves the characters in the
    // buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// From the file's first line, or typed without echo.
bool read_passphrase(const Step& step, std::string* passphrase) {
    if (!step.passphrase_file.empty()) {
        std::ifstream file(step.passphrase_file);
        if (!file) {
            std::fprintf(stderr, "peer wifi: cannot read %s\n", step.passphrase_file.c_str());
            return false;
        }
        std::getline(file, *passphrase);
    } else {
        std::fprintf(stderr, "pass phrase for %s: ", step.ssid.c_str());
        termios saved{};
        // Input from a pipe or a file has no echo to turn off, so the terminal settings are left
        // alone and the line is read as it is.
        const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
        if (terminal) {
            // Works on a copy, so that the settings found at the start can be put back unchanged
            // after the read.
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
        std::getline(std::cin, *passphrase);
        if (terminal) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        }
        // The Enter key was not echoed either, so the cursor is moved to the next line here.
        std::fprintf(stderr, "\n");
    }
    // A file with CR LF line ends leaves the CR after getline, and it would otherwise become part
    // of the pass phrase.
    if (!passphrase->empty() && passphrase->back() == '\r') {
        passphrase->pop_back();
    }
    // The request's field keeps one byte for the terminator. A longer text is refused, since
    // sending it cut would try a different pass phrase.
    if (passphrase->size() >= WIFI_PASSPHRASE_SIZE) {
        wipe(*passphrase);
        std::fprintf(stderr, "peer wifi: a pass phrase has at most 63 characters\n");
        return false;
    }
    return true;
}

std::string mac_text(const uint8_t* mac) {
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

const char* state_name(uint8_t state) {
    switch (state) {
        case WifiBackendStateDisconnected:
            return "disconnected";
        case WifiBackendStateConnected:
            return "connected";
        case WifiBackendStateReconnecting:
            return "reconnecting";
        default:
            return "invalid";
    }
}

void print_answer(const WifiResponse& response) {
    switch (response.type) {
        case WifiRequestTypeInit:
            std::printf("init: %s, mac %s\n", wifi_status_name(response.status),
                        mac_text(response.hw_address).c_str());
            break;
        case WifiRequestTypeScan: {
            // The count comes from the other side and bounds the loop over a fixed array, so a
            // value above the array's size is shown as 0 networks.
            const unsigned count = response.scan.count <= WIFI_SCAN_RESULTS_MAX ? response.scan.count : 0;
            std::printf("scan: %s, %u networks\n", wifi_status_name(response.status), count);
            for (unsigned i = 0; i < count; ++i) {
                const WifiScanResult& result = response.scan.results[i];
                // The precision stops at 32 characters even if the SSID has no terminator. Scan
                // results carry the signal as a magnitude, so 52 prints as "-52 dBm"; the
                // information report's value is printed with its own sign.
                std::printf("  %-32.32s  %-15s  -%u dBm\n", result.ssid,
                            security_mode_name(result.security_mode),
                            static_cast<unsigned>(result.rssi));
            }
            break;
        }
        case WifiRequestTypeConnect:
            std::printf("connect: %s\n", wifi_status_name(response.status));
            break;
        case WifiRequestTypeDisconnect:
            std::printf("disconnect: %s\n", wifi_status_name(response.status));
            break;
        default:
            std::printf("answer of type %u: %s\n", static_cast<unsigned>(response.type),
                        wifi_status_name(response.status));
            break;
    }
}

void print_report(const WifiResponse& report) {
    std::printf("info: %s, state %s, bssid %s, rssi %d dBm, channel %u\n",
                wifi_status_name(report.status), state_name(report.info.state),
                mac_text(report.info.bssid).c_str(), static_cast<int>(report.info.rssi),
                static_cast<unsigned>(report.info.channel));
}

// One connection and the Wi-Fi channel on it. Once constructed, the channel object is touched only
// inside callbacks given to with_link or wait_until, and new code should keep to that.
class WifiSession {
  public:
    // Keeps a reference to the options, which must outlive the session. The channel is attached
    // before run() connects, so it is in place when the link comes up.
    explicit WifiSession(const Options& options) : options_(options) {
        LinkOptions link_options;
        link_options.version = options.version;
        socket_ = std::make_unique<SocketPeer>(link_options);
        control_ = socket_->with_link([](Link& link) { return std::make_unique<WifiControl>(link); });
    }
    // The socket is stopped first; the channel is then destroyed inside with_link, while the link
    // it refers to still exists.
    ~WifiSession() {
        socket_->stop();
        socket_->with_link([this](Link&) {
            control_.reset();
            return 0;
        });
    }

    int run() {
        if (!socket_->connect(options_.socket, kConnectWithin)) {
            std::fprintf(stderr, "peer wifi: cannot connect to %s\n", options_.socket.c_str());
            return kExitFailed;
        }
        // A link that is up is not enough: the firmware must also have reported its Wi-Fi channel
        // ready before a request is sent.
        if (!socket_->wait_until(
                [this](const Link& link) {
                    return link.state() == LinkState::Up &&
                           link.firmware_ready(IntercomChannelIdWifiControl);
                },
                kLinkUpWithin)) {
            std::fprintf(stderr, "peer wifi: the firmware's Wi-Fi channel did not come up\n");
            return kExitFailed;
        }
        // A failed step does not stop the ones after it. If a scan fails and the disconnect after
        // it succeeds, both run and the exit status is 1.
        bool all_ok = true;
        for (const Step& step : options_.steps) {
            if (!run_step(step)) {
                all_ok = false;
            }
            // Shows each result as its step ends, even when the output goes to a pipe and would be
            // held back until the buffer fills.
            std::fflush(stdout);
        }
        return all_ok ? kExitOk : kExitFailed;
    }

  private:
    bool run_step(const Step& step) {
        // Both counts are taken before anything is sent. With 2 answers so far, the wait ends at
        // the third, even if that arrives before the wait begins.
        const size_t answers = count([](const WifiControl& c) { return c.answers().size(); });
        const size_t reports = count([](const WifiControl& c) { return c.reports().size(); });
        std::chrono::seconds within = kAnswerWithin;
        switch (step.kind) {
            case Step::Kind::Init:
                socket_->with_link([this](Link&) { control_->init(); return 0; });
                break;
            case Step::Kind::Scan:
                socket_->with_link([this](Link&) { control_->scan(); return 0; });
                break;
            case Step::Kind::Disconnect:
                socket_->with_link([this](Link&) { control_->disconnect(); return 0; });
                break;
            case Step::Kind::Connect: {
                std::string passphrase;
                // An open network is joined with an empty pass phrase and nothing is asked. If the
                // reading fails, no request is sent, so the step ends without waiting.
                if (step.security != WifiSecurityModeOpen && !read_passphrase(step, &passphrase)) {
                    return false;
                }
                socket_->with_link([&](Link&) {
                    control_->connect(step.ssid, passphrase, step.security);
                    return 0;
                });
                // The request has its own copy by now, so this one is wiped before the long wait
                // for the join.
                wipe(passphrase);
                within = kConnectAnswerWithin;
                break;
            }
            case Step::Kind::Info:
                // Leaves before the wait for an answer, because no request was sent and reports
                // are kept in a list of their own.
                return wait_report(reports);
        }
        if (!socket_->wait_until([&](const Link&) { return control_->answers().size() > answers; },
                                 within)) {
            std::fprintf(stderr, "peer wifi: no answer\n");
            return false;
        }
        // Copied out inside the callback, so that printing does not depend on a list that may grow
        // as more messages arrive.
        const WifiResponse response =
            socket_->with_link([this](Link&) { return control_->answers().back().message; });
        print_answer(response);
        return response.status == WifiStatusOk;
    }

    // `seen` is the count from the start of the step, so a report that came during an earlier step
    // is not shown again.
    bool wait_report(size_t seen) {
        if (!socket_->wait_until([&](const Link&) { return control_->reports().size() > seen; },
                                 kReportWithin)) {
            std::fprintf(stderr, "peer wifi: no information report\n");
            return false;
        }
        const WifiResponse report =
            socket_->with_link([this](Link&) { return control_->reports().back().message; });
        print_report(report);
        return report.status == WifiStatusOk;
    }

    template <typename Read>
    size_t count(Read read) {
        return socket_->with_link([&](Link&) { return read(*control_); });
    }

    const Options& options_;
    std::unique_ptr<SocketPeer> socket_;
    std::unique_ptr<WifiControl> control_;
};

}  // namespace

int wifi_main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        usage(stderr);
        return kExitUsage;
    }
    WifiSession session(options);
    return session.run();
}

}  // namespace peer
