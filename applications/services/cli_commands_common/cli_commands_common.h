/*
 * The general commands of the command table: "uptime", "echo", "free" and
 * "free_blocks" here, "log", "top" and the shell banner in their own files.
 * Each command runs in a thread of its own with the shell's pipe as its
 * standard input and output; output lines end with CR LF.
 */
#pragma once

#include "cli/cli_registry.h"
#include "cli_command_log.h"
#include "cli_command_top.h"
#include "cli_main_motd.h"
#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "Uptime: %02lud %02luh %02lum %02lus", no line end. */
void cli_command_uptime(PipeSide* pipe, QoroString* args, void* context);
/* The argument text and a line end. */
void cli_command_echo(PipeSide* pipe, QoroString* args, void* context);
/* The heap's and the pool's figures. */
void cli_command_free(PipeSide* pipe, QoroString* args, void* context);
/* Every free heap block. */
void cli_command_free_blocks(PipeSide* pipe, QoroString* args, void* context);
#ifdef __cplusplus
}
#endif
