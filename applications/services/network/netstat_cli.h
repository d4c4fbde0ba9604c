/* The command "netstat": lwIP's TCP and UDP connection table or its
 * memory-pool statistics, once or redrawn every second. */
#pragma once

#include <stdbool.h>

#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool continuous;
    bool help;
    bool stats;
} NetstatCliArguments;

/* The command body (row "netstat" of the command table, stack 2048 bytes). */
void netstat_cli_command_entry(PipeSide* pipe, QoroString* args, void* context);

#ifdef __cplusplus
}
#endif
