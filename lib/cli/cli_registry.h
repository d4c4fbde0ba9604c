/*
 * The command registry: named commands that a shell can run, each with its
 * body, context, flags and stack size, under a recursive mutex. The global
 * registry is the record "cli"; each shell has a small one of its own for
 * its built-ins.
 *
 * Also here: the usage line and the test by which long-running commands
 * learn that they must stop.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "containers/string_dict.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of the global registry. */
#define RECORD_CLI "cli"

typedef enum : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelUnsafe = 1,  /* stored, not acted on */
    CliCommandFlagInsomniaSafe = 2,    /* stored, not acted on */
    CliCommandFlagDontAttachStdio = 4, /* the command's thread does not get the pipe as stdio */
    CliCommandFlagUseShellThread = 8,  /* runs in the shell's own thread */
    CliCommandFlagExclusive = 16,      /* at most one run at a time across all shells */
    CliCommandFlagExternal = 32,       /* stored, not acted on */
} CliCommandFlag;

/* The body of a command: the shell's pipe, the text after the command's name, the context. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, QoroString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /* bytes */
    /* Binary, taken for a run; only for Exclusive commands, else null. */
    QoroSemaphore* run_semaphore;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/* Adds or replaces. The name has no space; UseShellThread excludes DontAttachStdio. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
/* The same with a stack of 4096 bytes. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

/* Copies the entry into `result` when found; `result` is left alone otherwise. */
bool cli_registry_get_command(CliRegistry* registry, QoroString* command,
                              CliRegistryCommand* result);

/* A lister takes the lock, walks the dictionary (in its own order) and releases the lock. */
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/* "usage: %s %s", or with an offending argument "%s: illegal option -- %s\r\nusage: %s %s";
 * no line end follows. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/* True when the pipe is broken or the next waiting byte of standard input is ETX (Ctrl+C);
 * any other waiting byte is consumed. False when nothing waits. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

#ifdef __cplusplus
}

using CliRegistryCommands = containers::StringDict<CliRegistryCommand>;
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
#endif
