// `firmware`: the firmware on the virtual board, as a program.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "air_commands.h"
#include "air_handover.h"
#include "board_handover.h"
#include "central_backend.h"
#include "central_handover.h"
#include "control_socket.h"
#include "flash_options.h"
#include "intercom_socket.h"
#include "nwp_air_tap.h"
#include "program_args.h"
#include "sim/board.h"
#include "stop_signal.h"
#include "sim_startup.h"
#include "uart.h"

// Runs the firmware image as one host process on the simulated board. main() reads the options,
// takes over whatever an earlier boot left in a Handover, sets up flash, air, log, control socket
// and intercom in that order, then powers the board on and stays in run_until(). Two flags set by
// other threads end that call: a stop leads to end(), while a departed peer makes main() pack its
// open descriptors and saved state into a new Handover and start the program again with the same
// arguments. Set-up failures end with status 2 before the board is powered.
extern "C" int qoro_fw_main(void);

namespace {

// Used when the board halted without a power cut; flash_exit_status() puts the power cut's own
// status first.
constexpr int kExitHalted = 3;
constexpr const char* kDefaultSocket = "intercom.sock";

struct Options {
    // With this set no IntercomSocket is made, so peer_left stays false and the run ends only by a
    // stop or a halt.
    bool no_peer = false;
    std::string intercom = kDefaultSocket;
    firmware::FlashOptions flash;
    std::string log;
    std::string control;
    bool virtual_time = false;
    std::vector<std::string> access_points;
    std::string air_tap;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: firmware [options]\n"
                 "Runs the application-core firmware on the virtual board; the log port\n"
                 "goes to standard output.\n\n"
                 "  --intercom PATH   serve the intercom line on this Unix socket (default %s)\n"
                 "                    and power on once the other side has connected; when it\n"
                 "                    leaves, the board power-cycles (a fresh boot, the same\n"
                 "                    options) and waits for the next one\n"
                 "  --no-peer         power on at once with nothing on the intercom line\n"
                 "  --flash FILE      the network processor's flash, kept in this file\n"
                 "                    (created erased when missing; one file is one chip)\n"
                 "  --power-cut-after N  cut the power at the N-th flash operation (word\n"
                 "                    program or sector erase): the board halts, exit 4\n"
                 "  --real-time       board time follows the host's clock (the default);\n"
                 "                    time in which the host did not run the board is dropped\n"
                 "  --virtual-time    board time runs as fast as the host allows\n"
                 "  --log FILE        write the log port into FILE instead\n"
                 "  --ap SSID,SECURITY[,PASSPHRASE[,RSSI[,CHANNEL[,BSSID]]]]\n"
                 "                    an access point on the simulated air (repeatable; \\, for\n"
                 "                    a comma; SECURITY 0..10 or open, wpa, wpa2, wep, wpa-wpa2,\n"
                 "                    wpa3, wpa3-transition...; PASSPHRASE @FILE reads it from FILE)\n"
                 "  --air-tap IFNAME  the access points' wired side is this TAP interface\n"
                 "  --control PATH    serve the buttons, switch, encoder and light on this\n"
                 "                    Unix socket, one text command a line: press BUTTON,\n"
                 "                    release BUTTON (ok, back, start), switch POSITION\n"
                 "                    (velmo, status, off, apps, settings), turn N, light,\n"
                 "                    help, and the air's: ap add SPEC (as --ap), ap remove SSID,\n"
                 "                    ap report STATE REASON, ap refuse N, and the simulated\n"
                 "                    central's: central scan, connect [ADDRESS], pair, keys,\n"
                 "                    discover, read H, write H HEX, subscribe H, disconnect\n"
                 "                    (results as \"central ...\" lines); answers \"ok\" or\n"
                 "                    \"error TEXT\", and reports\n"
                 "                    \"light R G B\" (duty per channel, of 65536) at each change;\n"
                 "                    several clients at once, kept across power cycles\n"
                 "  --help            this text\n\n"
                 "Exit status: 0 after Ctrl-C, 3 when the firmware crashed (the crash report\n"
                 "is the last thing on the log port), 4 after a power cut, 2 for bad options\n"
                 "or a flash file that is refused.\n",
                 kDefaultSocket);
}

// Returns false at the first option that is unknown or lacks a usable value, and main() then
// prints the usage and exits with 2. Values are only stored here; their content is checked later,
// by flash_set_up() and the access point set-up.
bool parse(int argc, char** argv, Options* options) {
    ProgramArgs args("firmware", argc, argv);
    while (args.next()) {
        bool ok = true;
        if (args.is("--help") || args.is("-h")) {
            usage(stdout);
            // Leaves from inside the parser, so a help request touches no flash file, socket or
            // handover, and options after it are not read.
            std::exit(0);
        } else if (args.is("--no-peer")) {
            options->no_peer = true;
        } else if (args.is("--intercom")) {
            ok = args.value(&options->intercom);
        } else if (args.is("--flash")) {
            ok = args.value(&options->flash.file);
        } else if (args.is("--power-cut-after")) {
            // Presence is kept apart from the value, so that an empty value is refused by
            // flash_set_up() instead of passing for an option that was not given.
            options->flash.cut = true;
            ok = args.value(&options->flash.cut_after);
        } else if (args.is("--control")) {
            ok = args.value(&options->control);
        } else if (args.is("--ap")) {
            std::string spec;
            ok = args.value(&spec);
            if (ok) {
                // Specs are collected in command-line order and parsed one by one in
                // set_up_access_points().
                options->access_points.push_back(spec);
            }
        } else if (args.is("--air-tap")) {
            ok = args.value(&options->air_tap);
        } else if (args.is("--log")) {
            ok = args.value(&options->log);
        } else if (args.is("--real-time")) {
            // The last of --real-time and --virtual-time wins, as both write the same field.
            options->virtual_time = false;
        } else if (args.is("--virtual-time")) {
            options->virtual_time = true;
        } else {
            ok = args.unknown();
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Both flags are written on other threads and read by the condition given to run_until() and by
// main() after it, hence atomic.
std::atomic<bool> stop_requested{false};
std::atomic<bool> peer_left{false};
int stop_pipe[2] = {-1, -1};  // readable once a stop was asked for

// The signal's thread only asks the board to pause (or a wait for the other
// side to end).
void start_signal_thread() {
    // Close-on-exec keeps the pipe out of the image that a power cycle starts. If no pipe can be
    // made, both ends become -1, which accept_peer() takes as having no stop descriptor to watch.
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        stop_pipe[0] = stop_pipe[1] = -1;
    }
    start_stop_signal_thread([] {
        // The flag is set before the write and the pause, so whoever is woken by either already
        // sees it. main() relies on this to choose status 0 when accept_peer() returns false
        // because of a stop.
        stop_requested = true;
        const char stop = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &stop, 1);
        sim::Board::get().request_pause();
    });
}

// The log port's file: a power cycle goes on writing where the boot before
// stopped.
FILE* open_log(const Options& options, const firmware::Handover& handover) {
    if (options.log.empty()) {
        return stdout;
    }
    // Mode "w" empties the file on the first boot and "a" appends on later ones: boot 2 adds its
    // log below that of boot 1. The "e" closes the file on exec, and the next boot opens it anew.
    FILE* out = std::fopen(options.log.c_str(), handover.boot > 1 ? "ae" : "we");
    if (out == nullptr) {
        std::fprintf(stderr, "firmware: cannot write %s\n", options.log.c_str());
    }
    return out;
}

// The air as the boot before left it (its --ap access points, and those added
// or removed since), or as the options make it on the first boot.
bool set_up_access_points(const Options& options, const firmware::Handover& handover) {
    // A descriptor of 0 or more means an earlier boot saved its access points. The --ap options
    // are then skipped, since adding them again would bring back a point that was removed
    // meanwhile.
    if (handover.access_points >= 0) {
        if (!firmware::air_handover::take_back(handover.access_points)) {
            std::fprintf(stderr, "firmware: the power cycle's access points are broken\n");
            return false;
        }
        return true;
    }
    // The first spec that is refused ends the set-up, and main() exits with 2.
    for (const std::string& spec : options.access_points) {
        std::string error;
        if (!firmware::air_commands::add_from_option(spec, &error)) {
            std::fprintf(stderr, "firmware: --ap: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The TAP stays open across a power cycle, so the wired side stays attached.
bool set_up_air(const Options& options, firmware::Handover* handover) {
    if (!set_up_access_points(options, *handover)) {
        return false;
    }
    handover->access_points = -1;  // read and closed
    if (options.air_tap.empty()) {
        return true;
    }
    // Opened only when no earlier boot handed its descriptor over. The new descriptor is stored in
    // the handover, from where main() copies it into the next one.
    if (handover->air_tap < 0) {
        std::string error;
        handover->air_tap = sim::nwp::air::tap_open(options.air_tap, &error);
        if (handover->air_tap < 0) {
            std::fprintf(stderr, "firmware: --air-tap: %s\n", error.c_str());
            return false;
        }
    }
    // Done on each boot, for an adopted descriptor as well as for a new one.
    sim::nwp::air::tap_attach(handover->air_tap);
    return true;
}

// The control socket's central, with its identity and bonds as the boot
// before left them.
std::unique_ptr<firmware::BoardCentral> set_up_central(firmware::ControlSocket* control,
                                                      firmware::Handover* handover) {
    // The lambda keeps a plain pointer, so the control socket must outlive the central. main()
    // declares control before central, which destroys them in the reverse order.
    const firmware::central_commands::Report report = [control](const std::string& line) {
        control->broadcast(line);
    };
    auto central = std::make_unique<firmware::BoardCentral>(report);
    if (handover->central_bonds >= 0) {
        std::optional<std::vector<uint8_t>> state =
            firmware::central_handover::take_back(handover->central_bonds);
        handover->central_bonds = -1;
        // False both when the saved state could not be read and when the central refuses it;
        // either way the boot is given up rather than run without the bonds.
        const bool taken = state && central->import_state(*state);
        if (state) {
            // The buffer holds key material, so it is wiped whether or not the import worked.
            firmware::central_handover::wipe(*state);
        }
        if (!taken) {
            std::fprintf(stderr, "firmware: the power cycle's central is broken\n");
            return nullptr;
        }
    }
    // Comes after the import, so the central is attached with its earlier identity and bonds
    // already in place.
    firmware::central_commands::attach(central.get(), report);
    return central;
}

// The central's keys go into their own in-memory file, -1 after saying why.
int hand_over_central(const firmware::BoardCentral& central) {
    // This copy of the keys is wiped once hand_over() has run, before anyone looks at the
    // descriptor, so a failed handover leaves no copy in this buffer either.
    std::vector<uint8_t> state = central.export_state();
    const int fd = firmware::central_handover::hand_over(state);
    firmware::central_handover::wipe(state);
    return fd;
}

[[noreturn]] void end(FILE* log_out, int status) {
    // _exit() does not flush stdio, so without these two calls the last buffered text, such as a
    // crash report, could be lost.
    std::fflush(log_out);
    std::fflush(stderr);
    // Firmware threads are parked on the board: leave without unwinding them.
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        usage(stderr);
        return 2;
    }
    // On a first boot there is nothing to take and a default Handover stands in, so the code below
    // needs no separate path.
    firmware::Handover handover = firmware::handover_take().value_or(firmware::Handover{});
    // A power cut asked for by an option acts once per program run: a power
    // cycle before it came boots without it.
    if (options.flash.cut && !handover.spent_faults.insert("power-cut").second) {
        // insert() reports false when "power-cut" is already in the set, meaning an earlier boot
        // of this run had the cut armed. The set travels on in next.spent_faults.
        options.flash.cut = false;
    }
    if (!firmware::flash_set_up(options.flash)) {
        return 2;
    }
    if (!set_up_air(options, &handover)) {
        return 2;
    }
    // Must come before accept_peer(), which needs the stop pipe made here to let Ctrl-C end its
    // unlimited wait.
    start_signal_thread();

    FILE* log_out = open_log(options, handover);
    if (log_out == nullptr) {
        return 2;
    }
    // Line buffering passes each log line on as soon as it is complete. A pipe or file would
    // otherwise be fully buffered, and a program waiting for a certain line would see it late.
    setvbuf(log_out, nullptr, _IOLBF, 0);
    sim::soc::log_port_set_sink(
        [log_out](const uint8_t* data, size_t size) { std::fwrite(data, 1, size, log_out); });

    sim::Board& board = sim::Board::get();
    sim::clock().set_mode(options.virtual_time ? sim::ClockMode::Virtual
                                               : sim::ClockMode::RealTime);
    // Listening before the wait for the other side, so that the controls
    // can connect at any time.
    std::unique_ptr<firmware::ControlSocket> control;
    std::unique_ptr<firmware::BoardCentral> central;
    if (!options.control.empty()) {
        control = std::make_unique<firmware::ControlSocket>(options.control);
        // Only a boot after a power cycle passes the handover; a first boot passes null and has
        // nothing to take over.
        if (!control->listen(handover.boot > 1 ? &handover : nullptr)) {
            return 2;
        }
        control->start();
        central = set_up_central(control.get(), &handover);
        if (!central) {
            return 2;
        }
    }
    std::unique_ptr<firmware::IntercomSocket> socket;
    if (!options.no_peer) {
        socket = std::make_unique<firmware::IntercomSocket>(options.intercom);
        // A listener from the boot before is used as it is, so the socket path stays bound through
        // the power cycle and a peer can already queue for the next accept.
        if (!socket->listen(handover.intercom_listener)) {
            return 2;
        }
        // Blocks until a peer connects, a stop is asked for or the wait fails. The last two both
        // give false, and stop_requested tells them apart: status 0 for a stop, 2 for a failure.
        if (!socket->accept_peer(stop_pipe[0])) {
            end(log_out, stop_requested ? 0 : 2);
        }
        // The callback runs on the socket's reader thread, so it only sets the flag and then asks
        // for a pause; the power cycle itself is done below on the main thread.
        socket->attach_to_board([] {
            peer_left = true;
            sim::Board::get().request_pause();
        });
        // Board time starts when the device powers on.
        sim::clock().set_mode(options.virtual_time ? sim::ClockMode::Virtual
                                                   : sim::ClockMode::RealTime);
    }
    // Testing control is enough for both: main() has already returned if the control socket exists
    // but its central could not be set up.
    if (control) {
        control->attach_to_board();
        central->attach_to_board();
    }
    board.power_on([] { sim_startup_run(qoro_fw_main); });
    // There is no time limit; the board runs until it halts or one of the two flags is seen.
    board.run_until([] { return stop_requested.load() || peer_left.load(); }, sim::kForever);
    // Looked at before the flags, so a crash or power cut keeps its own exit status (3 or 4) even
    // if a stop or a lost peer came at the same moment.
    if (board.halted()) {
        end(log_out, firmware::flash_exit_status(true, kExitHalted));
    }
    // A stop wins when the peer left as well. Past this point peer_left is true, and since only
    // the intercom callback sets it, socket is not null below.
    if (stop_requested || !peer_left) {
        end(log_out, 0);
    }
    // As the other processor resets the wireless chip when it restarts: a
    // fresh boot, ready for the next one, in the same world.
    std::fprintf(stderr, "firmware: the other side left; power-cycling the board\n");
    // Flushed before the new image takes over, because text still in the stdio buffer would not
    // survive that.
    std::fflush(log_out);
    firmware::Handover next;
    next.boot = handover.boot + 1;
    next.intercom_listener = socket->listener();
    next.spent_faults = handover.spent_faults;
    next.air_tap = handover.air_tap;
    // Saves the air as it is now, including points added or removed by command, not as the options
    // described it.
    next.access_points = firmware::air_handover::hand_over();
    if (next.access_points < 0) {
        end(log_out, 2);  // said why; a cycle would lose the air
    }
    if (central) {
        next.central_bonds = hand_over_central(*central);
        if (next.central_bonds < 0) {
            end(log_out, 2);  // said why; a cycle would lose the central's bonds
        }
    }
    if (control) {
        control->hand_over(&next);
    }
    if (stop_requested) {
        end(log_out, 0);  // Ctrl-C during the cycle: the new image would not see it
    }
    // Reaching the end() after this call means that the new boot did not start, hence status 2.
    firmware::handover_power_cycle(next, argv);
    end(log_out, 2);
}
