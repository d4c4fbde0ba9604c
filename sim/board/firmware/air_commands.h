// The simulated air as people reach it: `firmware --ap SPEC` and the control
// socket's `ap` commands.
//
//   ap add SSID,SECURITY[,PASSPHRASE[,RSSI[,CHANNEL[,BSSID]]]]
//                              an access point (the --ap form; "\," for a comma,
//                              SECURITY 0..10 or a name, PASSPHRASE "@FILE")
//   ap remove SSID             it goes away (a joined station loses it)
//   ap report STATE REASON     a module-state report, two numbers 0..255
//   ap refuse N                the next N frames the station sends are refused
#pragma once

#include <optional>
#include <string>

namespace firmware::air_commands {

constexpr const char* kHelp =
    "ap add SSID,SECURITY[,PASSPHRASE[,RSSI[,CHANNEL[,BSSID]]]], ap remove SSID, "
    "ap report STATE REASON, ap refuse N";

// An access point of `firmware --ap`, added at once (the board is not running).
bool add_from_option(const std::string& spec, std::string* error);
// The reply to a control-socket line that is an `ap` command (applied on the
// board soon); nothing for any other line. Pass phrases are never echoed.
std::optional<std::string> handle(const std::string& line);

}  // namespace firmware::air_commands
