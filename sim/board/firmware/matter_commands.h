// The simulated Matter controller as people reach it: the control socket's
// `matter` commands, each carried out on the node's Matter thread soon.
//
//   matter pase | case         a PASE (or CASE) session is established
//   matter complete            commissioning completes (a fabric is stored)
//   matter failsafe            the fail-safe timer expires
//   matter remove N            fabric N is removed
//   matter onoff on|off        a controller's On or Off command
//   matter identify S          Identify for S seconds (0 ends it)
#pragma once

#include <optional>
#include <string>

namespace firmware::matter_commands {

constexpr const char* kHelp =
    "matter pase|case|complete|failsafe, matter remove N, matter onoff on|off, matter identify S";

// The reply to a control-socket line that is a `matter` command; nothing for
// any other line.
std::optional<std::string> handle(const std::string& line);

}  // namespace firmware::matter_commands
