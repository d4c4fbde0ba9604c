/* The command line's start-up hook: the global command registry from the
 * command table, published as the record "cli". */
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds every row of the command table, in table order, with a null context. */
void cli_commands_init(CliRegistry* registry);
/* The start-up hook (stack 512 bytes). */
void cli_on_system_start(void);

#ifdef __cplusplus
}
#endif
