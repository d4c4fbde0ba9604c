// The access point's wired side on a Linux TAP interface (`firmware
// --air-tap IFNAME`): frames the TAP delivers reach the station over the air,
// frames the station sends go out on the TAP. A reader thread of its own
// posts each frame into the board; it never calls firmware code.
#pragma once

#include <string>

namespace sim::nwp::air {

// Opens (or creates) the TAP, close-on-exec; its descriptor, or -1 with the
// reason.
int tap_open(const std::string& ifname, std::string* error);
// Joins an open TAP (one just opened, or one a power cycle kept open) to the
// air and starts its reader.
void tap_attach(int fd);

}  // namespace sim::nwp::air
