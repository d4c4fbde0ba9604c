/*
 * The line editor: the shell's second input component. It keeps the line
 * being typed and the history, echoes and edits them on a VT100/ANSI
 * terminal through standard output, and hands a finished line to the
 * shell. A recalled history line is never changed: the first edit works on
 * a copy (copy on edit).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli/cli_shell.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest line being edited, in characters: room for the longest "crypto write" line (996 bytes
 * of key data in hexadecimal). A key that would go past it answers with BEL. */
#define CLI_SHELL_LINE_LENGTH_MAX 2048

/* The prompt text ("%s>: ") has at most this many characters. */
#define CLI_SHELL_LINE_PROMPT_TEXT_MAX 30

typedef enum : uint8_t {
    CliCharClassWord = 0, /* digits, letters, "_" */
    CliCharClassSpace = 1,
    CliCharClassOther = 2,
} CliCharClass;

typedef enum : uint8_t {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

typedef struct CliShellLine CliShellLine;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

/* "\r\n" and the prompt text, then a flush. */
void cli_shell_line_prompt(CliShellLine* line);
/* The shown entry. */
QoroString* cli_shell_line_get_selected(CliShellLine* line);
/* Entry 0, the line being typed. */
QoroString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
/* Writes the prompt text into `buffer`; returns its length. */
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size);
/* The shell is exiting: no new prompt. */
void cli_shell_line_set_about_to_exit(CliShellLine* line);
/* Copy on edit: a recalled entry is copied into entry 0, which is shown from then on; the cursor
 * is clamped to the text. Before any change to the text. */
void cli_shell_line_prepare_edit(CliShellLine* line);

/* The far end, in that direction, of the run of same-class characters at the cursor. */
size_t cli_shell_line_skip_run(const char* text, size_t length, size_t cursor,
                               CliSkipDirection direction);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

#ifdef __cplusplus
}
#endif
