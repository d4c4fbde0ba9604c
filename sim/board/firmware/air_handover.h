// The simulated air's access points across a power cycle: the air is part of
// the world around the chip, so those of `--ap` and those added or removed on
// the control socket since stay as they were. They travel in an in-memory
// file of their own (pass phrases included), never on disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nwp_air.h"

namespace firmware::air_handover {

// One access point a line, every text field in hexadecimal.
std::string encode(const std::vector<sim::nwp::air::AccessPoint>& access_points);
// Nullopt for text that is not such a list.
std::optional<std::vector<sim::nwp::air::AccessPoint>> decode(const std::string& text);

// The air's access points in a new in-memory file, close-on-exec; its
// descriptor, or -1 after saying why on standard error.
int hand_over();
// Fills the (empty) air from that file and closes it; false for a broken one.
bool take_back(int fd);

}  // namespace firmware::air_handover
