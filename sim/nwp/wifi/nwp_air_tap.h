// The access point's wired side on a Linux TAP interface (`firmware
// --air-tap IFNAME`): frames the TAP delivers reach the station over the air,
// frames the station sends go out on the TAP. A reader thread of its own
// posts each frame into the board; it never calls firmware code.
#pragma once

#include <string>

namespace sim::nwp::air {

// Opens (or creates) the TAP and starts its reader; false, with the reason, on failure.
bool tap_attach(const std::string& ifname, std::string* error);

}  // namespace sim::nwp::air
