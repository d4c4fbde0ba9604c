// What survives a power cycle of the board. When the other side leaves, the
// `firmware` program boots the firmware afresh by executing itself again with
// the same arguments (the core runtime's state is process-wide, so a new
// process image is the clean reset); the world around the chip stays: the
// listening sockets, the control socket's clients, and what the program run
// has already done once.
//
// The handover travels as text in an in-memory file whose descriptor the new
// image inherits, named by the environment variable below; the descriptors
// it lists are inherited too. One "key value" line each; a reader ignores
// keys it does not know, so a new part of the world adds its own keys (and,
// for state larger than a few values, a descriptor of its own memory file).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace firmware {

constexpr const char* kHandoverVariable = "QORO_BOARD_HANDOVER";

struct Handover {
    unsigned boot = 1;           // 1 for the first boot of this program run
    int intercom_listener = -1;  // the intercom socket's listening descriptor
    int control_listener = -1;
    std::vector<int> control_clients;
    // The air's access points, in an in-memory file of their own (pass
    // phrases never go into this text), and the AP's wired side (a TAP).
    int access_points = -1;
    int air_tap = -1;
    // The simulated central's identity and bonds, in a file of their own.
    int central_bonds = -1;
    // Faults that an option asks for once per program run and that have
    // happened already (a power cut at a given write, say): not again.
    std::set<std::string> spent_faults;

    bool operator==(const Handover&) const = default;
};

std::string handover_encode(const Handover& handover);
// Nullopt for text that is not a handover (a bad number, a key without value).
std::optional<Handover> handover_decode(const std::string& text);

// The handover of the image before, if this one was started by a power
// cycle; the variable is cleared and its file closed. A broken handover is
// said on standard error and ends the program, as its world is lost.
std::optional<Handover> handover_take();

// Executes this program again with `argv`, handing over `handover`; the
// descriptors it names are kept open across, every other one closes (all are
// opened close-on-exec). Returns only when that failed, after saying why.
void handover_power_cycle(const Handover& handover, char** argv);

}  // namespace firmware
