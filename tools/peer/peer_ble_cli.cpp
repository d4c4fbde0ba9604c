/*
 * Runs an interactive session that owns the firmware's Bluetooth LE values from the command line.
 * ble_main connects, waits for channel 5, has a Session send Init, the services and Enable, and
 * then alternates between reading input lines and pausing while frames arrive. Session turns each
 * line into a BleChannel call and waits a limited time for the outcome, printing one result. The
 * channel object is shared with the link, so it is created, used and destroyed inside with_link or
 * wait_until callbacks. Status reports and a central's writes are printed by callbacks, between
 * the results of commands.
 */
#include "peer_ble_cli.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer_ble.h"
#include "peer_link.h"
#include "peer_socket.h"
#include "peer_stdin_lines.h"
#include "stop_signal.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr auto kConnectWithin = std::chrono::seconds(10);
// Applies to each wait separately: an init can take up to this long for the system reply and again
// for the services.
constexpr auto kAnswerWithin = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr size_t kMaxLine = 1024;

// Atomic because the stop signal's thread sets it while the main loop reads it.
std::atomic<bool> stop_requested{false};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer ble [--socket PATH] [--version HASH]\n"
                 "Owns the Bluetooth LE values of a running `firmware --intercom`: sends Init,\n"
                 "the six services with their first values and Enable, then prints the\n"
                 "firmware's status reports and what a central writes. Lines on standard input:\n"
                 "  enable | disable | status | forget | deinit | init\n"
                 "  set SERVICE.CHARACTERISTIC TEXT|0xHEX   (names or numbers, \"Nordic UART.Uart "
                 "Tx\" or 4.1)\n"
                 "Runs until Ctrl-C or the end of its input (exit 0), or until the firmware\n"
                 "leaves or does not answer at the start (exit 1); 2 for bad options.\n");
}

// Indexes the table without a check, so both numbers must come from parse_set or from a frame the
// channel has accepted.
std::string characteristic_name(uint8_t service, uint16_t index) {
    const BleServiceInfo& info = ble_services()[service];
    return std::string(info.name) + "." + info.characteristics[index].name;
}

// The hex shows each byte, while the text skips NULs so that padded strings stay readable: 41 00
// 0A prints as 41000A "A.".
std::string printable(const BleBytes& value) {
    std::string hex;
    std::string text;
    char two[3];
    for (uint8_t b : value) {
        std::snprintf(two, sizeof(two), "%02X", b);
        hex += two;
        if (b != 0) {
            text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
    }
    return hex + " \"" + text + "\"";
}

// Without the 0x prefix the characters themselves are the value: "0x32" is the single byte 50, but
// "50" is the two bytes 0x35 0x30. A bare "0x" is too short for the prefix and counts as text. On
// failure the output may hold part of the bytes.
bool parse_value(const std::string& word, BleBytes* value) {
    value->clear();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        const std::string digits = word.substr(2);
        if (digits.size() % 2 != 0) {
            return false;
        }
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = digits.substr(i, 2);
            const long byte = std::strtol(pair.c_str(), &end, 16);
            // strtol stops at the first character that is no hex digit, so for a pair such as "4G"
            // end points at the G and not at the terminator.
            if (end == nullptr || *end != 0) {
                return false;
            }
            value->push_back(static_cast<uint8_t>(byte));
        }
    } else {
        value->assign(word.begin(), word.end());
    }
    return !value->empty() && value->size() <= BLE_CHARACTERISTIC_MAX_DATA_SIZE;
}

// "SERVICE.CHARACTERISTIC VALUE", the names holding spaces of their own.
bool parse_set(const std::string& rest, uint8_t* service, uint16_t* index, BleBytes* value) {
    // The line can't be split at its first space, since "Nordic UART.Uart Tx" holds two. Instead
    // each known name is tried as a prefix, and the space required after it keeps "4.1" from
    // matching the start of "4.10".
    const auto& services = ble_services();
    for (size_t s = 0; s < services.size(); ++s) {
        for (size_t c = 0; c < services[s].characteristics.size(); ++c) {
            const std::string names[] = {
                characteristic_name(static_cast<uint8_t>(s), static_cast<uint16_t>(c)),
                std::to_string(s) + "." + std::to_string(c)};
            for (const std::string& name : names) {
                if (rest.size() > name.size() + 1 && rest.compare(0, name.size(), name) == 0 &&
                    rest[name.size()] == ' ') {
                    *service = static_cast<uint8_t>(s);
                    *index = static_cast<uint16_t>(c);
                    // The first matching name decides: a bad value after it fails the whole line
                    // instead of trying further names.
                    return parse_value(rest.substr(name.size() + 1), value);
                }
            }
        }
    }
    return false;
}

// Runs one command at a time, each blocking its caller until the answer or the timeout. It keeps
// references only, so the peer and the channel must outlive it, and no method may be called once
// the channel is released.
class Session {
  public:
    Session(SocketPeer& other_side, BleChannel& ble) : other_side_(other_side), ble_(ble) {}

    // The reply, or false when none came in time.
    bool system(uint8_t code, const BleBytes& data, BleSystemReply* reply) {
        const uint32_t num = other_side_.with_link([&](Link&) { return ble_.command(code, data); });
        const bool answered = other_side_.wait_until(
            [&](const Link&) { return ble_.reply(code, num) != nullptr; }, kAnswerWithin);
        // The reply is copied under the link's lock because the pointer from reply() leads into a
        // list that grows as frames arrive.
        return other_side_.with_link([&](Link&) {
            if (!answered) {
                // Without this the unanswered command would stay in flight and hold back those
                // queued after it.
                ble_.abandon();
                return false;
            }
            *reply = *ble_.reply(code, num);
            return true;
        });
    }

    // Sends the Inits of all services together and then waits once for the whole set, so the time
    // limit covers them jointly. init_service clears each initialised flag before the wait starts,
    // so answers from an earlier Init can't satisfy it.
    bool init_services(bool first) {
        other_side_.with_link([&](Link&) {
            for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
                ble_.init_service(s, first ? ble_default_values(s) : current_values(s));
            }
            return 0;
        });
        return other_side_.wait_until(
            [&](const Link&) {
                for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
                    if (!ble_.initialised(s)) {
                        return false;
                    }
                }
                return true;
            },
            kAnswerWithin);
    }

    // The system Init must be answered before the services' own Inits go out. The first time they
    // carry the default values, later the ones this side holds.
    bool init(bool first) {
        BleSystemReply reply{};
        if (!system(BleCommandInit, {}, &reply)) {
            std::printf("init: no answer\n");
            return false;
        }
        std::printf("init: ok\n");
        const bool ready = init_services(first);
        std::printf("services: %s\n", ready ? "ready" : "no answer");
        return ready;
    }

    bool enable() {
        BleSystemReply reply{};
        if (!system(BleCommandEnable, {}, &reply)) {
            std::printf("enable: no answer\n");
            return false;
        }
        // The reply's first byte is the status after the command; a reply without data is shown as
        // status 0, "Reset".
        const uint8_t status = reply.data.empty() ? 0 : reply.data[0];
        std::printf("enable: %s, status %s\n", reply.header.result ? "ok" : "refused",
                    ble_status_name(status));
        return reply.header.result != 0;
    }

    // Words must match exactly, so "enable " with a trailing space gets the list of commands,
    // while an empty line prints nothing.
    void command(const std::string& line) {
        BleSystemReply reply{};
        if (line == "enable") {
            enable();
        } else if (line == "disable") {
            std::printf("disable: %s\n",
                        system(BleCommandDisable, {}, &reply) ? "ok" : "no answer");
        } else if (line == "status") {
            status();
        } else if (line == "forget") {
            if (system(BleCommandForgetPairing, {}, &reply)) {
                std::printf("forget: %s\n", reply.header.result ? "ok" : "failed");
            } else {
                std::printf("forget: no answer\n");
            }
        } else if (line == "deinit") {
            // Sent without system(), because a Deinit gets no reply and waiting for one would cost
            // the whole timeout.
            other_side_.with_link([&](Link&) { return ble_.command(BleCommandDeinit); });
            std::printf("deinit: sent\n");
        } else if (line == "init") {
            // After a deinit this brings the services back with the values from before, which the
            // channel keeps.
            init(false);
        } else if (line.rfind("set ", 0) == 0) {
            set(line.substr(4));
        } else if (!line.empty()) {
            std::printf(
                "commands: enable, disable, status, forget, deinit, init, "
                "set SERVICE.CHARACTERISTIC TEXT|0xHEX\n");
        }
        std::fflush(stdout);
    }

  private:
    void status() {
        BleSystemReply reply{};
        // The size must match exactly before the copy into BleState below; a reply of another size
        // is reported like a missing one.
        if (!system(BleCommandGetStatus, {}, &reply) || reply.data.size() != sizeof(BleState)) {
            std::printf("status: no answer\n");
            return;
        }
        BleState state;
        std::memcpy(&state, reply.data.data(), sizeof(state));
        const std::string address(state.remote_device_address,
                                  strnlen(state.remote_device_address, BLE_ADDRESS_TEXT_SIZE));
        std::printf("status: %s%s%s\n", ble_status_name(state.status), address.empty() ? "" : " ",
                    address.c_str());
    }

    void set(const std::string& rest) {
        uint8_t service = 0;
        uint16_t index = 0;
        BleBytes value;
        if (!parse_set(rest, &service, &index, &value)) {
            std::printf("set: SERVICE.CHARACTERISTIC TEXT|0xHEX (1 to 255 bytes)\n");
            return;
        }
        other_side_.with_link([&](Link&) {
            ble_.set(service, index, value);
            return 0;
        });
        // If an earlier value is still in flight, this one is queued, and the wait covers both
        // exchanges.
        const bool settled = other_side_.wait_until(
            [&](const Link&) { return ble_.settled(service, index); }, kAnswerWithin);
        if (!settled) {
            other_side_.with_link([&](Link&) {
                // Ends the exchange that got no answer; otherwise the characteristic would stay
                // waiting and later values would be queued behind it without being sent.
                ble_.give_up(service, index);
                return 0;
            });
        }
        std::printf("set %s: %s\n", characteristic_name(service, index).c_str(),
                    settled ? "ok" : "no answer (refused?)");
    }

    // Every characteristic again: a later Init must leave none unanswered.
    std::vector<std::pair<uint16_t, BleBytes>> current_values(uint8_t service) {
        std::vector<std::pair<uint16_t, BleBytes>> values;
        const auto& info = ble_services()[service].characteristics;
        for (uint16_t c = 0; c < info.size(); ++c) {
            BleBytes value = ble_.value(service, c);
            // Stands in zeros of the table's size where this side never had a value: Uart Tx
            // becomes 237 zero bytes. One with neither a value nor a size is left out. The caller
            // must hold the link's lock, as init_services does.
            if (value.empty()) {
                value.assign(info[c].initial_size, 0);
            }
            if (!value.empty()) {
                values.emplace_back(c, value);
            }
        }
        return values;
    }

    SocketPeer& other_side_;
    BleChannel& ble_;
};

bool parse(int argc, char** argv, std::string* socket, std::string* version) {
    ProgramArgs args("peer ble", argc, argv);
    while (args.next()) {
        bool ok = true;
        // An option that is not one of the connection options goes to args.unknown(), whose result
        // decides whether parsing goes on.
        if (!parse_connection_option(args, usage, socket, version, &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

int ble_main(int argc, char** argv) {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    if (!parse(argc, argv, &socket, &version)) {
        usage(stderr);
        return kExitUsage;
    }
    // The callback just sets the flag, which is read in the input loop. A stop during connecting
    // or Init therefore takes effect once those steps are over.
    start_stop_signal_thread([] { stop_requested = true; });
    LinkOptions options;
    options.version = version;
    SocketPeer other_side(options);
    std::unique_ptr<BleChannel> ble;
    // Channel 5's protocol belongs to the link: let go under the link's lock.
    auto release = [&] {
        other_side.with_link([&](Link&) {
            ble.reset();
            return 0;
        });
    };
    // The channel and its callbacks are set up before connecting, so that they are in place when
    // the first frame arrives.
    other_side.with_link([&](Link& link) {
        ble = std::make_unique<BleChannel>(link);
        ble->on_status([](const BleStatusReport& report) {
            std::printf("report: %s%s%s\n", ble_status_name(report.status),
                        report.address.empty() ? "" : " ", report.address.c_str());
            // Output to a pipe or file is buffered in blocks, so without a flush a report would
            // not show until much later.
            std::fflush(stdout);
        });
        ble->on_write([](const BleCentralWrite& write) {
            std::printf("write %s: %s\n", characteristic_name(write.service, write.index).c_str(),
                        printable(write.value).c_str());
            std::fflush(stdout);
        });
        return 0;
    });
    if (!other_side.connect(socket, kConnectWithin)) {
        std::fprintf(stderr, "peer ble: cannot connect to %s\n", socket.c_str());
        release();
        return kExitFailed;
    }
    // A connected socket is not enough: Init goes out only after the firmware has opened its end
    // of the channel.
    if (!other_side.wait_until([&](const Link&) { return ble->firmware_ready(); },
                               kConnectWithin)) {
        std::fprintf(stderr, "peer ble: the firmware did not open channel 5\n");
        release();
        return kExitFailed;
    }
    // Refers to the channel that release() destroys, so each path below that releases it must
    // leave without using the session again.
    Session session(other_side, *ble);
    if (!session.init(true)) {
        release();
        return kExitFailed;
    }
    // The result is not used: a refused or unanswered Enable is printed, and the session goes on
    // so that "enable" can be typed again.
    session.enable();
    std::fflush(stdout);
    StdinLines input(kMaxLine);
    while (!stop_requested) {
        // A false return ends the loop and leads to exit code 0, as a stop signal does.
        if (!input.poll([&](const std::string& line) { session.command(line); })) {
            break;
        }
        // The condition is never true, so this serves as a pause of up to 100 ms that keeps the
        // loop from spinning.
        other_side.wait_until([](const Link&) { return false; }, kPoll);
        if (!other_side.connected()) {
            std::printf("the firmware has left (its program was stopped or crashed)\n");
            release();
            return kExitFailed;
        }
    }
    // The channel must go before the link is stopped, since it is registered with that link and
    // release() needs its lock.
    release();
    other_side.stop();
    return kExitOk;
}

}  // namespace peer
