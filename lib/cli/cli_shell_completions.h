/*
 * Completions: the shell's first input component. Tab completes the command
 * name under the cursor from the names of both of the shell's registries: a
 * single candidate is inserted at once, several are shown as a grid below
 * the line, three per row, in which the arrows and Tab move a highlighted
 * selection and Enter inserts it. Arguments are not completed.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "cli/cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Width of a grid cell, in characters; three cells per row. */
#define CLI_SHELL_COMPLETIONS_CELL_WIDTH 30
#define CLI_SHELL_COMPLETIONS_COLUMNS 3

typedef enum : uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

/* The part of the line that is being completed. */
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum : uint8_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef struct CliShellCompletions CliShellCompletions;

/* `registries`: the shell's two, global first. */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
/* Open only while the grid is not shown, Close only while it is. */
void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action);

/* The selection after a move in a grid of `count` candidates: the table of the arrows and Tab. */
size_t cli_shell_completions_move(size_t count, size_t selected, CliShellCompletionsAction action);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

#ifdef __cplusplus
}
#endif
