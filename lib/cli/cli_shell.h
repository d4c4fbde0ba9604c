/*
 * The shell: an interactive command interpreter on one end of a pipe. It
 * reads keystrokes from the pipe, turns them into key combinations, hands
 * each to its two input components (completions, then the line editor) and
 * runs the submitted command lines, each in a thread of its own with the
 * pipe as the command's standard input and output. Built-ins: "help", "?",
 * "exit".
 *
 * Life: cli_shell_alloc (thread not started; prompt and pipe ownership may
 * be set) -> cli_shell_start -> the shell ends by itself on "exit", Ctrl+D,
 * or once its pipe is broken and no bytes wait in it -> cli_shell_join ->
 * cli_shell_free. To end a shell from outside, free the other end of its
 * pipe: a running command sees the broken pipe, then the shell stops.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli/cli_ansi_parser.h"
#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the online manual, printed by "help" and the banner (a build setting). */
#ifndef CLI_MANUAL_URL
#define CLI_MANUAL_URL "https://docs.zorvik.example/917/cli"
#endif

/* A shell prompt has at most this many characters (the prompt text adds ">: "). */
#define CLI_SHELL_PROMPT_LENGTH_MAX 27

typedef struct CliShell CliShell;

/* The banner, called once when the shell starts. */
typedef void (*CliShellMotd)(void* context);

/* True: the key was handled and nobody else sees it. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

/* One input component's keys; the actions get the component as their context. */
typedef struct {
    CliShellKeyComboAction fallback; /* may be null */
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

typedef enum : uint8_t {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount = 2,
} CliShellRegistryId;

/* The pipe becomes the shell's; the registry is looked up first, then the built-ins. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry);
/* Only while the shell's thread is stopped. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
/* Only while the shell's thread is stopped: the shell frees its pipe end when it stops. */
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
/* Waits for the shell's thread to end. */
void cli_shell_join(CliShell* shell);
/* After cli_shell_join. */
void cli_shell_free(CliShell* shell);

/* The prompt, or the empty text. */
const char* cli_shell_get_prompt(CliShell* shell);
/* Runs one trimmed command line: the name up to the first space, the rest as arguments. */
void cli_shell_execute_command(CliShell* shell, QoroString* command);

/* The built-ins (context: the shell). */
void cli_command_help(PipeSide* pipe, QoroString* args, void* context);
void cli_command_exit(PipeSide* pipe, QoroString* args, void* context);

#ifdef __cplusplus
}
#endif
