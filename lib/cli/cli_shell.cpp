/*
 * Runs an interactive shell on a thread of its own. Bytes arriving on the pipe go through the ANSI
 * parser, and dispatch offers each finished key to the completions and then to the line editor. A
 * command line is split into name and arguments, looked up in the registries, and run either
 * directly on the shell's thread or on a temporary thread that borrows the pipe. The shell's
 * thread builds the event loop, parser, timer, input components and built-in registry when it
 * starts and frees them before it ends, so these exist only in between.
 */
#include "cli/cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_shell_completions.h"
#include "cli/cli_shell_line.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"

namespace {

constexpr const char* kTag = "CliShell";
constexpr const char* kThreadName = "CliShell";
// Commands flagged CliCommandFlagUseShellThread run on this stack too; the stack_depth of their
// registry entry is not used.
constexpr uint32_t kThreadStackSize = 4096;
constexpr uint32_t kAnsiTimeout = 10;  // ms of quiet input that end a lone ESC
constexpr size_t kHelpColumns = 3;

// Indexes both component_key_combo_sets and CliShell::components, so the two arrays must keep the
// same order. The numbering is also the order in which components are offered a key.
typedef enum : uint8_t {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
} CliShellComponent;

// Dispatch order: completions first.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

}  // namespace

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    // Searched in index order. The global registry belongs to the caller; the built-in one is
    // created and freed by the shell's thread.
    CliRegistry* registries[CliShellRegistryIdCount];
    QoroThread* thread;
    // Only the pointer is kept, so the caller's text must live as long as the shell may show it.
    const char* prompt;
    QoroEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    QoroEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
};

namespace {

CliShell* shell_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<CliShell*>(context);
}

CliShellLine* line_of(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

// The shell's thread uses the settings without a lock, so they may change only while that thread
// is stopped.
void check_stopped(CliShell* shell) {
    qoro_check(shell != nullptr);
    qoro_check(qoro_thread_get_state(shell->thread) == QoroThreadStateStopped);
}

// A byte in the middle of an escape sequence yields no finished key and ends here. Otherwise key
// and modifiers must both match a record exactly. An action that returns false passes the key on
// to the component's fallback and then to the next component: Enter with no completion grid open
// reaches the line editor this way.
void dispatch(CliShell* shell, CliAnsiParserResult parsed) {
    if (!parsed.is_done || parsed.result.key == CliKeyUnrecognized) {
        return;
    }
    const CliKeyCombo combo = parsed.result;
    for (size_t i = 0; i < CliShellComponentCount; ++i) {
        const CliShellKeyComboSet* set = component_key_combo_sets[i];
        void* component = shell->components[i];
        for (size_t r = 0; r < set->count; ++r) {
            const CliShellKeyComboRecord& record = set->records[r];
            if (record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
                record.action(combo, component)) {
                return;
            }
        }
        if (set->fallback != nullptr && set->fallback(combo, component)) {
            return;
        }
    }
}

// Takes one byte per call. The timer is started before the read, so the quiet period is counted
// from the latest byte; when it runs out, on_ansi_timeout lets the parser settle a lone ESC.
void on_data_arrived(PipeSide*, void* context) {
    CliShell* shell = shell_of(context);
    qoro_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiTimeout);
    char c = 0;
    if (qoro_thread_stdin_read(&c, 1, QoroWaitForever) != 1) {
        // The pipe broke between the signal and the read: nothing more will come.
        qoro_event_loop_stop(shell->event_loop);
        return;
    }
    dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    // Level-triggered: comes again until the keys already received are processed.
    if (pipe_bytes_available(pipe) == 0) {
        qoro_event_loop_stop(shell_of(context)->event_loop);
    }
}

void on_ansi_timeout(void* context) {
    CliShell* shell = shell_of(context);
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Needed at startup and again after each command run in its own thread, because run_in_thread
// detaches the pipe from the event loop.
void attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived,
                                   static_cast<QoroEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<QoroEventLoopEvent>(0));
}

void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    attach_pipe(shell);
}

// Must run before the event loop or the pipe is freed: afterwards the loop no longer watches the
// pipe and the thread's standard I/O no longer leads to it.
void uninstall_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    qoro_thread_set_stdout_callback(nullptr, nullptr);
    qoro_thread_set_stdin_callback(nullptr, nullptr);
}

// Lives on the stack of run_in_thread, which joins the command's thread before returning, so the
// pointer given to that thread stays valid.
struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    QoroString* args;
};

int32_t cli_command_thread(void* context) {
    qoro_assert(context != nullptr);
    auto* run = static_cast<CommandRun*>(context);
    if ((run->command.flags & CliCommandFlagDontAttachStdio) == 0) {
        pipe_install_as_stdio(run->pipe);
    }
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    // Pushes out what the command left in the output buffer before its thread ends.
    fflush(stdout);
    return 0;
}

void run_in_thread(CliShell* shell, const QoroString* name, const CliRegistryCommand& command,
                   QoroString* args) {
    // Text the shell has already printed must reach the terminal ahead of the command's output.
    fflush(stdout);
    // The shell stops reading keys: what is typed meanwhile is the command's.
    pipe_detach_from_event_loop(shell->pipe);
    CommandRun run = {command, shell->pipe, args};
    QoroThread* thread =
        qoro_thread_alloc_ex(qoro_string_get_cstr(name), static_cast<uint32_t>(command.stack_depth),
                             cli_command_thread, &run);
    qoro_thread_start(thread);
    // Blocks the shell's thread, and its event loop with it, until the command returns. The
    // arguments and the run record are in use up to this point.
    qoro_thread_join(thread);
    qoro_thread_free(thread);
    attach_pipe(shell);
}

// The shell is the context because both handlers cast it back with shell_of. They run on the
// shell's thread since they work on its state and event loop. The global registry is searched
// first, so a global command called "help" would hide this one.
void register_builtins(CliShell* shell) {
    CliRegistry* builtins = cli_registry_alloc();
    cli_registry_add_command(builtins, "help", CliCommandFlagUseShellThread, cli_command_help,
                             shell);
    cli_registry_add_command(builtins, "?", CliCommandFlagUseShellThread, cli_command_help, shell);
    cli_registry_add_command(builtins, "exit", CliCommandFlagUseShellThread, cli_command_exit,
                             shell);
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;
}

int32_t cli_shell_thread(void* context) {
    CliShell* shell = shell_of(context);
    // Nothing but the pipe has to be released here, as none of the thread's other objects exist
    // yet.
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        if (shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
        }
        return 0;
    }
    register_builtins(shell);
    // The line editor comes first because the completions are given a pointer to it; at the end
    // they are freed in the opposite order.
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = qoro_event_loop_alloc();
    shell->ansi_parsing_timer = qoro_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout,
                                                            QoroEventLoopTimerTypeOnce, shell);
    install_pipe(shell);

    QORO_LOG_D(kTag, "Started");
    // Comes after install_pipe, so what the banner prints goes to the pipe.
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line);
    // Blocks until something stops the loop: the exit command, a broken pipe with nothing left to
    // read, or a failed read.
    qoro_event_loop_run(shell->event_loop);
    QORO_LOG_D(kTag, "Stopped");

    cli_shell_completions_free(
        static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]));
    shell->components[CliShellComponentCompletions] = nullptr;
    cli_shell_line_free(line);
    shell->components[CliShellComponentLine] = nullptr;
    uninstall_pipe(shell);
    // The timer was allocated on the event loop, so it goes before the loop does.
    qoro_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    qoro_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
    if (shell->free_pipe_on_exit) {
        // Last of all, when neither the event loop nor standard I/O refers to the pipe any longer.
        pipe_free(shell->pipe);
    }
    return 0;
}

}  // namespace

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry) {
    qoro_check(motd != nullptr);
    qoro_check(pipe != nullptr);
    qoro_check(registry != nullptr);
    auto* shell = static_cast<CliShell*>(malloc(sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    // Creates the thread without starting it, which leaves room for the calls that require a
    // stopped shell.
    shell->thread = qoro_thread_alloc_ex(kThreadName, kThreadStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    check_stopped(shell);
    // Null is allowed and stands for no prompt; cli_shell_get_prompt then returns an empty text.
    qoro_check(prompt == nullptr || strlen(prompt) <= CLI_SHELL_PROMPT_LENGTH_MAX);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    qoro_check(shell != nullptr);
    qoro_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    qoro_check(shell != nullptr);
    qoro_thread_join(shell->thread);
}

// Releases the thread object and the structure. The caller's registry is left alone, and the pipe
// is the business of the shell's thread.
void cli_shell_free(CliShell* shell) {
    qoro_check(shell != nullptr);
    qoro_thread_free(shell->thread);
    free(shell);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    qoro_check(shell != nullptr);
    return shell->prompt != nullptr ? shell->prompt : "";
}

// For "crypto list a" the space is at 6 of 13 characters: the name becomes "crypto" and the
// arguments are the 13 - 6 - 1 = 6 characters "list a". Without a space the arguments stay empty.
void cli_shell_execute_command(CliShell* shell, QoroString* command) {
    qoro_check(shell != nullptr && command != nullptr);
    QoroString* name = qoro_string_alloc_set(command);
    QoroString* args = qoro_string_alloc();
    const size_t space = qoro_string_search_char(command, ' ', 0);
    if (space != SIZE_MAX) {
        qoro_string_left(name, space);
        qoro_string_set_n(args, command, space + 1, qoro_string_size(command) - space - 1);
    }

    CliRegistryCommand found = {};
    bool exists = false;
    // The entry is copied into found, so no registry lock is held while the command runs.
    for (CliRegistry* registry : shell->registries) {
        if (cli_registry_get_command(registry, name, &found)) {
            exists = true;
            break;
        }
    }
    if (!exists) {
        printf("\x1b[31mcould not find command `%s`, try `help`\x1b[0m",
               qoro_string_get_cstr(name));
    } else if (found.run_semaphore != nullptr &&
               qoro_semaphore_acquire(found.run_semaphore, 0) != QoroStatusOk) {
        // The acquire had a timeout of zero, so a command busy in another shell gives this message
        // at once and does not block the keyboard.
        printf(
            "\x1b[31mcommand `%s` can only be run once, try closing other instances of the CLI "
            "shell\x1b[0m",
            qoro_string_get_cstr(name));
    } else {
        if ((found.flags & CliCommandFlagUseShellThread) != 0) {
            found.execute_callback(shell->pipe, args, found.context);
        } else {
            run_in_thread(shell, name, found, args);
        }
        // Reached only in the branch that acquired the semaphore, and only after the command has
        // returned.
        if (found.run_semaphore != nullptr) {
            (void)qoro_semaphore_release(found.run_semaphore);
        }
    }
    qoro_string_free(args);
    qoro_string_free(name);
}

void cli_command_help(PipeSide*, QoroString*, void* context) {
    CliShell* shell = shell_of(context);
    printf("Available commands:\r\n\x1b[32m");
    // Counts across both registries so the columns run on: with four global names and three
    // built-ins, the line breaks follow the third and sixth names.
    size_t printed = 0;
    for (CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        for (const auto& entry : *cli_registry_get_commands(registry)) {
            printf("%-30s", entry.key());
            if (++printed % kHelpColumns == 0) {
                printf("\r\n");
            }
        }
        cli_registry_unlock(registry);
    }
    printf("\x1b[0m\r\nFind out more: %s", CLI_MANUAL_URL);
}

void cli_command_exit(PipeSide*, QoroString*, void* context) {
    CliShell* shell = shell_of(context);
    // The frees in cli_shell_thread wait for qoro_event_loop_run to return, so the line editor is
    // still valid when this command runs from a key press.
    cli_shell_line_set_about_to_exit(line_of(shell));
    qoro_event_loop_stop(shell->event_loop);
}

}  // extern "C"
