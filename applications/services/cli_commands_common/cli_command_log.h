/*
 * "log" and "log <level>": streams the log into the shell's pipe until
 * Ctrl+C or a broken pipe, at the level given for the time it runs.
 *
 * The command's sink never blocks the system: it writes only from a thread
 * with interrupts unmasked, waits at most a few milliseconds for room in the
 * pipe, and drops (and counts) what does not fit, so the other sinks (the
 * log port) still get every line and every crash report.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest wait of the sink for room in the pipe, per chunk of output. */
#define CLI_COMMAND_LOG_SINK_WAIT_MS 10

typedef struct {
    PipeSide* pipe;
    uint32_t dropped; /* bytes that did not fit */
} CliCommandLogSink;

void cli_command_log(PipeSide* pipe, QoroString* args, void* context);
/* The sink's callback (a QoroLogHandlerCallback; the context is a CliCommandLogSink). */
void cli_command_log_sink(const uint8_t* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
