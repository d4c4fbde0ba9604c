/*
 * The line editor's history: entry 0 is the line being typed, entries 1 and
 * up are earlier lines, most recent first, without duplicates; 9 earlier
 * lines at most. Lines that start with "crypto " are never kept: they can
 * carry key material.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_HISTORY_SIZE 10

typedef struct {
    QoroString* entries[CLI_SHELL_HISTORY_SIZE];
    size_t count; /* used entries, 1 to CLI_SHELL_HISTORY_SIZE */
} CliShellHistory;

/* Entry 0 empty, nothing earlier. */
void cli_shell_history_init(CliShellHistory* history);
void cli_shell_history_deinit(CliShellHistory* history);
size_t cli_shell_history_size(const CliShellHistory* history);
QoroString* cli_shell_history_get(CliShellHistory* history, size_t index);
/* The older entry equal to entry 0, or 0 when there is none. */
size_t cli_shell_history_find_older(CliShellHistory* history);
/* Submits entry `shown` (trimmed, not empty): it becomes entry 1, moved from its old place if it
 * was an earlier line, and a new empty entry 0 is made. */
void cli_shell_history_submit(CliShellHistory* history, size_t shown);

#ifdef __cplusplus
}
#endif
