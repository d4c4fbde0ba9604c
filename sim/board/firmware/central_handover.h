// The simulated central's identity and bonds across a power cycle: the
// central is part of the world around the chip, so a peripheral it bonded
// with before the cycle is still its bonded peripheral after it. They
// travel in an in-memory file of their own (keys included), never on disk.
#pragma once

#include <optional>

#include "ble_bond.h"

namespace firmware::central_handover {

// The central's identity and bonds in a new in-memory file, close-on-exec;
// its descriptor, or -1 after saying why on standard error.
int hand_over(const sim::nwp::ble::smp::CentralBonds& bonds);
// What that file holds, the file closed; nullopt for a broken one.
std::optional<sim::nwp::ble::smp::CentralBonds> take_back(int fd);

}  // namespace firmware::central_handover
