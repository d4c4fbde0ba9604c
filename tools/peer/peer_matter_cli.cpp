/*
 * Runs the two forms of the `peer matter` command. matter_main picks the form from the first
 * argument, has the options parsed into a struct and hands that to node_main or provision_main.
 * Both create their channel through with_link before they connect, and after a connected run they
 * destroy it through with_link before they stop the SocketPeer. The node form alternates between
 * input lines and a check of the connection, while received frames are printed by a handler; the
 * provisioning form types one shell command per record and reads the answer from the shell's
 * output.
 */
#include "peer_matter_cli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "peer_link.h"
#include "peer_matter.h"
#include "peer_matter_qr.h"
#include "peer_matter_setup.h"
#include "peer_shell.h"
#include "peer_socket.h"
#include "peer_stdin_lines.h"
#include "program_args.h"
#include "stop_signal.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr auto kConnectWithin = std::chrono::seconds(10);
constexpr auto kShellWithin = std::chrono::seconds(30);
constexpr size_t kMaxStdinLine = 255;
const std::string kPrompt = "917>: ";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer matter [--socket PATH] [--version HASH] [--hw-version N]\n"
                 "                   [--hw-text TEXT] [--declaration FILE]\n"
                 "       peer matter provision --passcode N --discriminator N --vid N --pid N\n"
                 "                   [--socket PATH] [--version HASH]\n\n"
                 "The first form sends the Initialization frame on channel 8 (hardware version\n"
                 "number, default 1, and text, default \"1.0\", at most 19 characters; the\n"
                 "certification declaration from FILE, at most 512 bytes) and prints every\n"
                 "frame the Matter service sends. Standard input takes the lines:\n"
                 "  commission                   the pairing codes, printed with the QR symbol\n"
                 "  switch on|off                the light's switch\n"
                 "  startup off|on|toggle|last   the switch's state at start-up\n"
                 "  reset                        factory reset of the Matter node\n"
                 "Runs until Ctrl-C or the end of input (exit 0) or until the firmware leaves\n"
                 "(exit 1).\n\n"
                 "provision stores the setup records (a random salt, the SPAKE2+ verifier of\n"
                 "the passcode, %u iterations, the discriminator, the passcode, the vendor and\n"
                 "product id) with the shell's \"crypto write\"; they are read at the next start\n"
                 "of the Matter server. Exit 0 when every record was stored.\n",
                 kMatterPbkdfIterations);
}

// Set by the callback of the stop signal thread and read by the loop in node_main, hence atomic.
std::atomic<bool> stop_requested{false};

// Base 0 takes decimal, hexadecimal and octal: "16", "0x10" and "020" all give 16. The result is
// written only on success, so the caller's value stays as it was when the text is refused.
bool number(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Text such as "12x" leaves end on the x, and text without digits leaves it at the start; both
    // are refused. The minus is checked by hand because strtoul accepts it and wraps the value
    // round to an unsigned one.
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// ---- the node

struct NodeOptions {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    uint8_t hw_version = 1;
    std::string hw_text = "1.0";
    std::string declaration_file;
};

// Stops at the first option that is not ok. In the chains below, refuse is reached only when a
// value was read but did not pass its check.
bool parse_node(int argc, char** argv, NodeOptions* options) {
    ProgramArgs args("peer matter", argc, argv);
    while (args.next()) {
        bool ok = true;
        std::string value;
        unsigned long n = 0;
        if (args.is("--hw-version")) {
            ok = args.value(&value) && (number(value, 255, &n) || args.refuse("is 0 to 255"));
            // n is still 0 if the number was refused and at most 255 otherwise, so the cast cuts
            // nothing off.
            options->hw_version = static_cast<uint8_t>(n);
        } else if (args.is("--hw-text")) {
            ok = args.value(&options->hw_text) &&
                 (options->hw_text.size() < MATTER_HARDWARE_VERSION_STR_SIZE ||
                  args.refuse("takes at most 19 characters"));
        } else if (args.is("--declaration")) {
            ok = args.value(&options->declaration_file);
        } else if (!parse_connection_option(args, usage, &options->socket, &options->version, &ok)) {
            // Reached only when parse_connection_option did not take the argument either; for one
            // that it takes, the outcome comes back through ok.
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // The stream buffer iterators deliver raw bytes, whitespace included. An empty file is a
    // success and gives an empty vector.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Installed as the channel's handler, so it runs in the link's context. Pairing codes get a line
// each plus the drawn symbol instead of describe's single line; other frames go through describe.
void print_frame(const MatterIntercomFrame& frame) {
    if (frame.type != MatterIntercomFrameTypePairingCodes) {
        std::printf("matter %s\n", describe(frame).c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush a program
        // reading it would see the lines late.
        std::fflush(stdout);
        return;
    }
    const std::string qr = field_text(frame.codes.qr_code, sizeof(frame.codes.qr_code));
    const std::string manual = field_text(frame.codes.manual_code, sizeof(frame.codes.manual_code));
    if (!frame.codes.success) {
        std::printf("matter pairing codes failed\n");
    } else {
        std::printf("matter qr %s\nmatter manual %s\n", qr.c_str(), manual.c_str());
        std::fputs(qr_symbol_text(qr).c_str(), stdout);
    }
    std::fflush(stdout);
}

// One line of standard input; false when it is not one of ours.
bool node_command(MatterChannel& channel, const std::string& line) {
    std::istringstream words(line);
    std::string verb, what, rest;
    // Missing words leave their strings empty, and a third word makes the line invalid: "switch on
    // now" is refused, not read as "switch on".
    words >> verb >> what >> rest;
    if (!rest.empty()) {
        return false;
    }
    if (verb == "commission" && what.empty()) {
        channel.send_commission();
    } else if (verb == "reset" && what.empty()) {
        channel.send_reset();
    } else if (verb == "switch" && (what == "on" || what == "off")) {
        channel.send_switch_state(what == "on" ? MatterSwitchStateOn : MatterSwitchStateOff);
    } else if (verb == "startup") {
        // The index is the mode value that is sent, so "startup toggle" sends 2. The order must
        // match the firmware's start-up modes, and the table needs at least
        // MatterSwitchStartupModeMAX entries for the loop to stay inside it.
        static const char* const modes[] = {"off", "on", "toggle", "last"};
        for (uint8_t mode = 0; mode < MatterSwitchStartupModeMAX; ++mode) {
            if (what == modes[mode]) {
                channel.send_startup_mode(mode);
                return true;
            }
        }
        return false;
    } else {
        // An empty line counts as known and sends nothing. A line of blanks only also has no verb,
        // but it is not empty and so is reported as unknown.
        return line.empty();
    }
    return true;
}

int node_main(const NodeOptions& options) {
    std::vector<uint8_t> declaration;
    if (!options.declaration_file.empty() && !read_file(options.declaration_file, &declaration)) {
        std::fprintf(stderr, "peer matter: cannot read %s\n", options.declaration_file.c_str());
        return kExitFailed;
    }
    // Checked here because send_initialization would cut a longer declaration without a word.
    if (declaration.size() > MATTER_CERTIFICATE_DECLARATION_SIZE) {
        std::fprintf(stderr, "peer matter: a declaration has at most 512 bytes\n");
        return kExitUsage;
    }
    // Before any thread starts, so that Ctrl-C reaches only the watcher.
    start_stop_signal_thread([] { stop_requested = true; });
    LinkOptions link_options;
    link_options.version = options.version;
    SocketPeer other_side(link_options);
    std::unique_ptr<MatterChannel> channel;
    // The channel and its handler are in place before connect, so the first frames from the
    // firmware already find them.
    other_side.with_link([&](Link& link) {
        channel = std::make_unique<MatterChannel>(link);
        channel->on_matter_frame(print_frame);
        // Held by the link until the firmware opens channel 8.
        channel->send_initialization(options.hw_version, options.hw_text, declaration);
        return 0;
    });
    if (!other_side.connect(options.socket, kConnectWithin)) {
        std::fprintf(stderr, "peer matter: cannot connect to %s\n", options.socket.c_str());
        return kExitFailed;
    }
    std::printf("connected to %s\n", options.socket.c_str());
    std::fflush(stdout);
    StdinLines input(kMaxStdinLine);
    bool input_open = true;
    int status = kExitOk;
    // Ends on a stop request, at the end of input or, through the break, when the firmware is
    // gone. Only the last of these changes the exit status.
    while (!stop_requested && input_open) {
        input_open = input.poll([&](const std::string& line) {
            // The command sends on the channel, so it runs inside with_link; its verdict is handed
            // back and the complaint is printed outside.
            const bool known = other_side.with_link([&](Link&) { return node_command(*channel, line); });
            if (!known) {
                std::fprintf(stderr, "peer matter: unknown line \"%s\"\n", line.c_str());
            }
        });
        // The condition is never true, so this is simply the 50 ms pause between two polls of the
        // input.
        other_side.wait_until([](const Link&) { return false; }, std::chrono::milliseconds(50));
        if (!other_side.connected()) {
            std::printf("the firmware has left (its program was stopped or crashed)\n");
            status = kExitFailed;
            break;
        }
    }
    // A stop request alone leaves input_open true, so Ctrl-C does not cost this extra half second.
    if (!input_open) {
        // What the last lines asked for has time to come back.
        other_side.wait_until([](const Link&) { return false; }, std::chrono::milliseconds(500));
    }
    // The channel was built on a reference to the link, so it has to go while the link still
    // exists.
    other_side.with_link([&](Link&) {
        channel.reset();
        return 0;
    });
    other_side.stop();
    return status;
}

// ---- provisioning

struct ProvisionOptions {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    unsigned long passcode = 0, discriminator = 0, vid = 0, pid = 0;
    bool have_passcode = false, have_discriminator = false, have_vid = false, have_pid = false;
};

// All four values are required. The have_ flags record their presence because 0 is a legal
// discriminator, vendor id and product id and so cannot stand for "not given". A missing one
// returns false, and the caller then prints the usage.
bool parse_provision(int argc, char** argv, ProvisionOptions* options) {
    ProgramArgs args("peer matter provision", argc, argv);
    while (args.next()) {
        bool ok = true;
        std::string value;
        if (args.is("--passcode")) {
            // The limit of 0xFFFFFFFF comes first, so the cast to 32 bits cannot turn a larger
            // number into a valid passcode.
            ok = args.value(&value) &&
                 ((number(value, 0xFFFFFFFF, &options->passcode) &&
                   matter_passcode_is_valid(static_cast<uint32_t>(options->passcode))) ||
                  args.refuse("is 1 to 99999998, not a trivial one"));
            options->have_passcode = true;
        } else if (args.is("--discriminator")) {
            ok = args.value(&value) &&
                 (number(value, 0xFFF, &options->discriminator) || args.refuse("is 0 to 4095"));
            options->have_discriminator = true;
        } else if (args.is("--vid") || args.is("--pid")) {
            // Both ids share one branch; the option's name selects the value and the flag that are
            // written.
            unsigned long* target = args.is("--vid") ? &options->vid : &options->pid;
            (args.is("--vid") ? options->have_vid : options->have_pid) = true;
            ok = args.value(&value) && (number(value, 0xFFFF, target) || args.refuse("is 0 to 65535"));
        } else if (!parse_connection_option(args, usage, &options->socket, &options->version, &ok)) {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return options->have_passcode && options->have_discriminator && options->have_vid &&
           options->have_pid;
}

// Keeps the low 8 bits of one device() result per byte. A fresh salt for each run means that the
// same passcode does not give the same verifier twice.
std::vector<uint8_t> random_salt() {
    std::random_device device;
    std::vector<uint8_t> salt(kMatterSaltSize);
    for (uint8_t& byte : salt) {
        byte = static_cast<uint8_t>(device());
    }
    return salt;
}

int provision_main(const ProvisionOptions& options) {
    const std::vector<MatterSetupRecord> records = matter_setup_records(
        static_cast<uint32_t>(options.passcode), static_cast<uint16_t>(options.discriminator),
        static_cast<uint16_t>(options.vid), static_cast<uint16_t>(options.pid), random_salt());
    // An empty list is how a failed computation shows. It is checked before connecting, so nothing
    // has been written at that point.
    if (records.empty()) {
        std::fprintf(stderr, "peer matter provision: the verifier could not be computed\n");
        return kExitFailed;
    }
    LinkOptions link_options;
    link_options.version = options.version;
    SocketPeer other_side(link_options);
    std::unique_ptr<ShellChannel> shell;
    other_side.with_link([&](Link& link) {
        shell = std::make_unique<ShellChannel>(link);
        shell->spawn();
        return 0;
    });
    if (!other_side.connect(options.socket, kConnectWithin)) {
        std::fprintf(stderr, "peer matter provision: cannot connect to %s\n", options.socket.c_str());
        return kExitFailed;
    }
    // Waits up to 30 seconds for text anywhere in the output collected since the last
    // clear_output. It cannot tell new output from old, so the buffer must be cleared before each
    // command.
    const auto output_has = [&](const std::string& text) {
        return other_side.wait_until([&](const Link&) { return shell->output_contains(text); },
                                     kShellWithin);
    };
    bool all_ok = output_has(kPrompt);
    if (!all_ok) {
        std::fprintf(stderr, "peer matter provision: no shell prompt\n");
    }
    // all_ok guards every pass: without a first prompt no record is sent, and the first failure
    // leaves out the rest. Records stored before that are not taken back.
    for (size_t i = 0; all_ok && i < records.size(); ++i) {
        const MatterSetupRecord& record = records[i];
        other_side.with_link([&](Link&) {
            // Without this the prompt left by the previous step would satisfy the wait below at
            // once.
            shell->clear_output();
            shell->send_keys(crypto_write_line(record) + "\r");
            return 0;
        });
        char done[48];
        // The type is printed in decimal and the id in upper-case hexadecimal: type 14 with id 1
        // gives "Key 0:14:1 write SUCCESS". This must match the shell's wording exactly.
        std::snprintf(done, sizeof(done), "Key 0:%u:%X write SUCCESS", record.type, record.id);
        // Waiting for the result and the next prompt shows that the command is over. The success
        // text is then looked up once, so a refused write fails right away instead of after 30
        // seconds.
        const bool answered = output_has("RET: ") && output_has(kPrompt);
        const bool stored =
            answered && other_side.with_link([&](Link&) { return shell->output_contains(done); });
        std::printf("record %u:%X (%zu bytes): %s\n", record.type, record.id, record.data.size(),
                    stored ? "stored" : "FAILED");
        all_ok = stored;
    }
    other_side.with_link([&](Link&) {
        shell->disconnect();
        return 0;
    });
    // Gives the shell session two seconds to confirm its end. The result is ignored, so a missing
    // confirmation does not turn stored records into a failure.
    other_side.wait_until([&](const Link&) { return shell->disconnects() > 0; },
                          std::chrono::seconds(2));
    other_side.with_link([&](Link&) {
        shell.reset();
        return 0;
    });
    other_side.stop();
    std::fflush(stdout);
    return all_ok ? kExitOk : kExitFailed;
}

}  // namespace

// For provisioning the arguments move on by one, so that "provision" takes the place of argv[0].
// Options that do not parse print the usage on stderr and exit with 2, while a run that fails
// exits with 1.
int matter_main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(stdout);
        return kExitOk;
    }
    if (argc > 1 && std::string(argv[1]) == "provision") {
        ProvisionOptions options;
        if (!parse_provision(argc - 1, argv + 1, &options)) {
            usage(stderr);
            return kExitUsage;
        }
        return provision_main(options);
    }
    NodeOptions options;
    if (!parse_node(argc, argv, &options)) {
        usage(stderr);
        return kExitUsage;
    }
    return node_main(options);
}

}  // namespace peer
