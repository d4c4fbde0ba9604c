/*
 * "top" and "top <interval in ms>": the thread table with each thread's
 * share of the processor, the interrupt share, uptime and heap figures,
 * redrawn every interval (1000 ms by default) until Ctrl+C or a broken pipe;
 * an interval of 0 or less makes one pass. The wait between passes is cut
 * into steps of at most 100 ms, so any interval stays stoppable.
 */
#pragma once

#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void cli_command_top(PipeSide* pipe, QoroString* args, void* context);

#ifdef __cplusplus
}
#endif
