/*
 * Plays the terminal at the far end of a shell's pipe. A new shell gets one end and the harness
 * keeps the other, sending keys into it and polling for the reply tick by tick, so that a read can
 * stop on time instead of blocking. A shell that ended by itself is closed with finish(), while
 * hang_up() takes the terminal away first to make it end; both leave the handle empty.
 */
#include "cli_shell_harness.h"

#include <cstdio>

#include "FreeRTOS.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread.h"
#include "task.h"

namespace cli_testing {

// A null banner is fatal in cli_shell_alloc(), so a silent shell still needs a callback.
void quiet_motd(void*) {}

ShellUnderTest start_shell(CliRegistry* registry, const char* prompt, CliShellMotd motd) {
    const PipeSideBundle pipe = pipe_alloc(1024, 1);
    ShellUnderTest under_test;
    under_test.terminal = pipe.alices_side;
    under_test.shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry);
    cli_shell_free_pipe_on_exit(under_test.shell);
    // Has to come before the start: setting the prompt of a running shell is fatal.
    cli_shell_set_prompt(under_test.shell, prompt);
    cli_shell_start(under_test.shell);
    return under_test;
}

void type(ShellUnderTest& shell, const std::string& keys) {
    pipe_send(shell.terminal, keys.data(), keys.size());
}

std::string read_output(ShellUnderTest& shell, uint32_t quiet_ms) {
    std::string output;
    uint32_t quiet_since = qoro_get_tick();
    for (;;) {
        const size_t waiting = pipe_bytes_available(shell.terminal);
        if (waiting > 0) {
            std::string chunk(waiting, '\0');
            const size_t got = pipe_receive(shell.terminal, chunk.data(), waiting);
            output.append(chunk, 0, got);
            quiet_since = qoro_get_tick();
            continue;
        }
        // The wait restarts with each chunk, so this measures silence and not total time. The
        // unsigned difference stays right when the tick counter wraps.
        if (qoro_get_tick() - quiet_since >= quiet_ms) {
            return output;
        }
        qoro_delay_tick(1);
    }
}

// Reads for a fixed time, which also suits output that never goes quiet.
std::string read_for(ShellUnderTest& shell, uint32_t ms) {
    std::string output;
    const uint32_t start = qoro_get_tick();
    while (qoro_get_tick() - start < ms) {
        const size_t waiting = pipe_bytes_available(shell.terminal);
        if (waiting > 0) {
            std::string chunk(waiting, '\0');
            output.append(chunk, 0, pipe_receive(shell.terminal, chunk.data(), waiting));
        } else {
            qoro_delay_tick(1);
        }
    }
    return output;
}

std::string type_and_read(ShellUnderTest& shell, const std::string& keys, uint32_t quiet_ms) {
    type(shell, keys);
    return read_output(shell, quiet_ms);
}

bool wait_for_end(ShellUnderTest& shell, uint32_t within_ms) {
    const uint32_t start = qoro_get_tick();
    // The pipe breaks when the exiting shell frees its own end, as start_shell() told it to.
    while (pipe_state(shell.terminal) != PipeStateBroken) {
        if (qoro_get_tick() - start >= within_ms) {
            return false;
        }
        qoro_delay_tick(1);
    }
    return true;
}

void finish(ShellUnderTest& shell) {
    cli_shell_join(shell.shell);
    cli_shell_free(shell.shell);
    pipe_free(shell.terminal);
    shell = {};
}

void hang_up(ShellUnderTest& shell) {
    // Comes before the join: the broken pipe is what makes the shell stop, and joining first could
    // wait forever.
    pipe_free(shell.terminal);
    cli_shell_join(shell.shell);
    cli_shell_free(shell.shell);
    shell = {};
}

std::string visible(const std::string& bytes) {
    std::string text;
    // Unsigned, so bytes from 0x80 up compare as large values and print as two hex digits.
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            text += "\\e";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace cli_testing
