/*
 * Streams log output into a shell's pipe for as long as the command runs. cli_command_log sets the
 * level, prints its banner, installs cli_command_log_sink as a log handler and then polls the
 * pipe, while the sink runs in the context of whatever code is logging. The two share a
 * CliCommandLogSink on the command's stack, so the handler has to be gone before the command
 * returns.
 */
#include "cli_command_log.h"

#include <stdio.h>

#include "cli/cli_registry.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "si91x_device.h"

namespace {

constexpr uint32_t kPollPeriodMs = 100;

constexpr const char* kHelpLines[] = {
    "<log> \u2014 start logging using the current level from the system settings",
    "<log error> \u2014 only critical errors and other important messages",
    "<log warn> \u2014 non-critical errors and warnings including <log error>",
    "<log info> \u2014 non-critical information including <log warn>",
    "<log default> \u2014 the default system log level (equivalent to <log info>)",
    "<log debug> \u2014 debug information including <log info> (may impact system performance)",
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)",
};

// Only a running thread with interrupts unmasked may wait or touch the pipe.
bool may_write() {
    // IPSR is nonzero inside an exception handler; PRIMASK or BASEPRI is nonzero while interrupts
    // are masked, when a wait for ticks might not end.
    return __get_IPSR() == 0 && __get_PRIMASK() == 0 && __get_BASEPRI() == 0 &&
           qoro_kernel_is_running();
}

const char* level_name(QoroLogLevel level) {
    const char* name = "?";
    (void)qoro_log_level_to_string(level, &name);
    return name;
}

}  // namespace

extern "C" {

void cli_command_log_sink(const uint8_t* data, size_t size, void* context) {
    qoro_assert(context != nullptr);
    auto* sink = static_cast<CliCommandLogSink*>(context);
    if (!may_write()) {
        sink->dropped += static_cast<uint32_t>(size);
        return;
    }
    const uint32_t start = qoro_get_tick();
    const uint32_t limit = qoro_ms_to_ticks(CLI_COMMAND_LOG_SINK_WAIT_MS);
    // A chunk goes in whole or not at all. One larger than the pipe can ever hold waits out the
    // limit and is counted as dropped.
    while (pipe_spaces_available(sink->pipe) < size) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFE to 3 is 5
        // ticks.
        if (qoro_get_tick() - start >= limit || pipe_state(sink->pipe) == PipeStateBroken) {
            sink->dropped += static_cast<uint32_t>(size);
            return;
        }
        qoro_delay_tick(1);
    }
    // It fits: the send does not wait.
    (void)pipe_send(sink->pipe, data, size);
}

void cli_command_log(PipeSide* pipe, QoroString* args, void*) {
    const QoroLogLevel previous = qoro_log_get_level();
    bool restore = false;
    if (!qoro_string_empty(args)) {
        QoroLogLevel level = QoroLogLevelDefault;
        if (!qoro_log_level_from_string(qoro_string_get_cstr(args), &level)) {
            for (const char* line : kHelpLines) {
                printf("%s\r\n", line);
            }
            return;
        }
        qoro_log_set_level(level);
        // Stays false for a plain "log", so a level changed elsewhere meanwhile is kept.
        restore = true;
    }
    // All of the command's own output goes before the sink: from then on the sink is the
    // pipe's only writer.
    printf("Current log level: %s\r\n", level_name(qoro_log_get_level()));
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    // Buffered text must reach the pipe before the sink starts writing to it directly.
    fflush(stdout);

    CliCommandLogSink sink = {pipe, 0};
    const QoroLogHandler handler = {cli_command_log_sink, &sink};
    (void)qoro_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        qoro_delay_ms(kPollPeriodMs);
    }
    (void)qoro_log_remove_handler(handler);
    if (restore) {
        qoro_log_set_level(previous);
    }
    if (sink.dropped != 0) {
        printf("\r\n%lu bytes of log output did not fit and were dropped\r\n",
               static_cast<unsigned long>(sink.dropped));
    }
}

}  // extern "C"
