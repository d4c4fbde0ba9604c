// The tables of this firmware. A row joins once its service or hook exists.
#include "applications.h"

#include <array>

#include "ble_srv.h"
#include "cli_commands_common.h"
#include "cli_intercom.h"
#include "cli_si917.h"
#include "crypto_backup.h"
#include "crypto_command.h"
#include "device_info.h"
#include "device_info_cli.h"
#include "input.h"
#include "intercom.h"
#include "matter_t52.h"
#include "netstat_cli.h"
#include "network.h"
#include "nvm.h"
#include "sl_info.h"
#include "startup_dfu_hook.h"
#include "status_lights.h"
#include "supervisor.h"
#include "tls_crypto.h"
#include "wifi.h"

namespace {

// The count is written by hand. A surplus row does not compile, but a missing one leaves a
// zero-filled entry that size() still counts, so change the number together with the rows.
constexpr std::array<OndrelInternalApplication, 9> services = {{
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {input_srv, "InputSrv", "input", 1024},
    {tls_crypto_srv, "TlsCryptoSrv", "tls_crypto", 1024},
    {supervisor_srv, "Supervisor", "supervisor", 2048},
    {wifi_srv, "WifiSrv", "wifi", 4096},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    {ble_srv, "BleSrv", "ble", 4096},
    {matter_srv, "MatterSrv", "matter", 8192},
}};

// Hooks carry no name, only the function and its number. The hand-written count follows the same
// rule as the one for services.
constexpr std::array<OndrelInternalOnStartHook, 7> startup_hooks = {{
    {startup_dfu_hook_on_system_start, 1024},
    {device_info_on_system_start, 1024},
    {cli_on_system_start, 512},
    {network_on_system_start, 512},
    {crypto_backup_server_init, 1024},
    {nvm_on_system_start, 2560},
    {sl_info_on_system_start, 1024},
}};

// The text in the second column is independent of the function's name, as the netstat and crypto
// rows show.
constexpr std::array<OndrelInternalCommandApplication, 9> cli_commands = {{
    {cli_command_device_info, "device_info", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {netstat_cli_command_entry, "netstat", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
}};

}  // namespace

extern "C" {
// The arrays are private to this source file, so other code reaches them through these pointers
// and counts. A namespace-scope const has internal linkage in C++ unless an earlier declaration
// makes it extern; the extern "C" braces alone do not.
const OndrelInternalApplication* const ONDREL_SERVICES = services.data();
// Taken from the array itself, so pointer and count cannot drift apart.
const size_t ONDREL_SERVICES_COUNT = services.size();
const OndrelInternalOnStartHook* const ONDREL_ON_SYSTEM_START = startup_hooks.data();
const size_t ONDREL_ON_SYSTEM_START_COUNT = startup_hooks.size();
const OndrelInternalCommandApplication* const ONDREL_CLI_COMMANDS = cli_commands.data();
const size_t ONDREL_CLI_COMMANDS_COUNT = cli_commands.size();
}
