/*
 * Edits one line of input on an ANSI terminal and hands it to the shell when it is submitted. The
 * key table leads each key to a handler, which changes the shown history entry or the cursor index
 * and prints just the escape sequences that make the terminal match. Both sides must move
 * together, because later keys print relative to where the cursor is. Handlers that change text
 * first call cli_shell_line_prepare_edit, so that earlier lines are never edited in place.
 */
#include "cli/cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_shell_history.h"
#include "qoro/core/qoro_check.h"

// Owns its history, while the shell is only referred to. `line_position` may range from 0 to the
// length of the shown text, the latter meaning after the last character.
struct CliShellLine {
    size_t history_position; /* the shown entry; 0 is the line being typed */
    size_t line_position;    /* the cursor, an index into the shown entry */
    CliShellHistory history;
    CliShell* shell;
    // Raised by exit_shell or cli_shell_line_set_about_to_exit; submit reads it after the command
    // has run and then leaves out the next prompt.
    bool about_to_exit;
};

namespace {

constexpr char kBell = 0x07;
constexpr const char* kTrimmed = " \n\r\t";

CliShellLine* line_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<CliShellLine*>(context);
}

struct PromptText {
    char text[CLI_SHELL_LINE_PROMPT_TEXT_MAX + 1];
    size_t length;
};

// Built anew on each call, so a changed shell prompt is picked up. The text is returned by value
// and lives until the end of the full expression, long enough for a printf argument.
PromptText prompt_of(CliShellLine* line) {
    PromptText prompt;
    prompt.length = cli_shell_line_format_prompt(line, prompt.text, sizeof(prompt.text));
    return prompt;
}

// Columns count from 1.
size_t column_of(CliShellLine* line, size_t position) {
    return prompt_of(line).length + position + 1;
}

QoroString* shown(CliShellLine* line) {
    return cli_shell_history_get(&line->history, line->history_position);
}

// The common end of the handlers: flushes, since the output has no line end that would push it
// out, and returns true, where insert returns false for a key it does not take.
bool done(CliShellLine*) {
    fflush(stdout);
    return true;
}

// Sorts characters for the word moves. Anything outside ASCII letters, digits, the underscore and
// the space counts as Other, so "a-b" is three runs.
CliCharClass class_of(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CliCharClassWord;
    }
    return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

// Drops the typed line and leaves any recalled entry; earlier lines stay as they are.
bool discard(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    qoro_string_reset(cli_shell_history_get(&line->history, 0));
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return done(line);
}

// Runs "exit" as if it had been typed, but past the history and without touching the line's text.
bool exit_shell(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    line->about_to_exit = true;
    printf("^D");
    fflush(stdout);
    QoroString* command = qoro_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    qoro_string_free(command);
    return done(line);
}

bool submit(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    QoroString* text = shown(line);
    // Trims the stored entry itself, before it is compared or stored, so that "top " and "top"
    // count as the same line.
    qoro_string_trim(text, kTrimmed);
    if (qoro_string_empty(text)) {
        cli_shell_line_prompt(line);
        return done(line);
    }
    // The command needs its own copy: submitting to the history moves the strings around, and
    // `text` may no longer be valid afterwards.
    QoroString* command = qoro_string_alloc_set(text);
    // A line typed again by hand is treated like a recalled one: its older entry is moved to the
    // front, which keeps the history free of duplicates.
    if (line->history_position == 0) {
        line->history_position = cli_shell_history_find_older(&line->history);
    }
    cli_shell_history_submit(&line->history, line->history_position);
    line->line_position = 0;
    line->history_position = 0;
    printf("\r\n");
    fflush(stdout);
    cli_shell_execute_command(line->shell, command);
    qoro_string_free(command);
    // Checked only now because the command itself may have asked for the exit.
    if (!line->about_to_exit) {
        cli_shell_line_prompt(line);
    }
    return done(line);
}

// Puts another entry on the screen with the cursor at its end. The row is rewritten from column 1,
// and the final erase removes what a longer previous line left behind.
bool show_entry(CliShellLine* line, size_t position) {
    if (position == line->history_position) {
        return done(line);
    }
    line->history_position = position;
    QoroString* text = shown(line);
    line->line_position = qoro_string_size(text);
    printf("\x1b[1G%s%s\x1b[0K", prompt_of(line).text, qoro_string_get_cstr(text));
    return done(line);
}

// Stops at the oldest entry, where show_entry finds nothing to change. The history holds at least
// entry 0, so the subtraction cannot wrap.
bool older(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    const size_t last = cli_shell_history_size(&line->history) - 1;
    return show_entry(line, line->history_position < last ? line->history_position + 1 : last);
}

bool newer(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    return show_entry(line, line->history_position > 0 ? line->history_position - 1 : 0);
}

bool left(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    if (line->line_position > 0) {
        line->line_position--;
        printf("\x1b[1D");
    }
    return done(line);
}

bool right(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    if (line->line_position < qoro_string_size(shown(line))) {
        line->line_position++;
        printf("\x1b[1C");
    }
    return done(line);
}

// Uses an absolute column, so it does not depend on where the terminal's cursor was.
bool move_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    printf("\x1b[%zuG", column_of(line, position));
    return done(line);
}

bool home(CliKeyCombo, void* context) {
    return move_to(line_of(context), 0);
}

bool end(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    return move_to(line, qoro_string_size(shown(line)));
}

bool backspace(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    if (line->line_position == 0) {
        putchar(kBell);
        return done(line);
    }
    cli_shell_line_prepare_edit(line);
    QoroString* text = shown(line);
    line->line_position--;
    qoro_string_replace_at(text, line->line_position, 1, "");
    const char* rest = qoro_string_get_cstr(text) + line->line_position;
    // With "abcd" and the cursor after "b", this steps back one column, prints "cd" over "bcd" and
    // erases the leftover "d"; the cursor then has to go back 2.
    printf("\x1b[1D%s\x1b[0K", rest);
    const size_t rest_length = strlen(rest);
    // Terminals commonly take a count of 0 as 1, so the sequence is left out when nothing follows
    // the cursor.
    if (rest_length > 0) {
        printf("\x1b[%zuD", rest_length);
    }
    return done(line);
}

// Clears the screen and its scrollback, then rebuilds the row from the stored state; text and
// cursor index do not change.
bool redraw(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    printf("\x1b[2J\x1b[3J\x1b[1;1H%s%s\x1b[%zuG", prompt_of(line).text,
           qoro_string_get_cstr(shown(line)), column_of(line, line->line_position));
    return done(line);
}

bool skip(CliShellLine* line, CliSkipDirection direction) {
    QoroString* text = shown(line);
    const size_t length = qoro_string_size(text);
    // cli_shell_line_skip_run insists on a cursor within the text, so the position is capped
    // first.
    const size_t cursor = line->line_position < length ? line->line_position : length;
    return move_to(line,
                   cli_shell_line_skip_run(qoro_string_get_cstr(text), length, cursor, direction));
}

bool word_left(CliKeyCombo, void* context) {
    return skip(line_of(context), CliSkipDirectionLeft);
}

bool word_right(CliKeyCombo, void* context) {
    return skip(line_of(context), CliSkipDirectionRight);
}

// Deletes from the start of the run on the left up to the cursor. In "foo  bar" with the cursor
// before "bar", only the two spaces go; the next press takes "foo".
bool delete_run(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    cli_shell_line_prepare_edit(line);
    QoroString* text = shown(line);
    const size_t start = cli_shell_line_skip_run(qoro_string_get_cstr(text), qoro_string_size(text),
                                                 line->line_position, CliSkipDirectionLeft);
    qoro_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = column_of(line, start);
    printf("\x1b[%zuG%s\x1b[0K\x1b[%zuG", column, qoro_string_get_cstr(text) + start, column);
    return done(line);
}

// Takes the printable ASCII keys without modifiers, from space up to but not including DEL. A full
// line answers with the bell and stays as it is.
bool insert(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    if (combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key >= CliKeyDEL) {
        return false;
    }
    cli_shell_line_prepare_edit(line);
    QoroString* text = shown(line);
    if (qoro_string_size(text) >= CLI_SHELL_LINE_LENGTH_MAX) {
        putchar(kBell);
        return done(line);
    }
    const char c = static_cast<char>(combo.key);
    if (line->line_position == qoro_string_size(text)) {
        qoro_string_push_back(text, c);
        putchar(c);
    } else {
        const char inserted[2] = {c, '\0'};
        qoro_string_replace_at(text, line->line_position, 0, inserted);
        // Insert mode makes the terminal push the rest of the row to the right, so only the new
        // character is sent. It is switched off again at once because the other handlers print
        // over existing text.
        printf("\x1b[4h%c\x1b[4l", c);
    }
    line->line_position++;
    return done(line);
}

constexpr CliKeyCombo plain(CliKey key) {
    return {CliModKeyNo, key};
}

// Backspace and DEL share a handler since terminals differ in which of them the key sends.
// Printable keys are not listed here; insert covers them as a range.
constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyETX), discard},
    {plain(CliKeyEOT), exit_shell},
    {plain(CliKeyCR), submit},
    {plain(CliKeyUp), older},
    {plain(CliKeyDown), newer},
    {plain(CliKeyLeft), left},
    {plain(CliKeyRight), right},
    {plain(CliKeyHome), home},
    {plain(CliKeyEnd), end},
    {plain(CliKeyBackspace), backspace},
    {plain(CliKeyDEL), backspace},
    {plain(CliKeyFF), redraw},
    {{CliModKeyCtrl, CliKeyLeft}, word_left},
    {{CliModKeyCtrl, CliKeyRight}, word_right},
    {plain(CliKeyETB), delete_run},
};

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    insert, sizeof(kRecords) / sizeof(kRecords[0]), kRecords};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    qoro_check(shell != nullptr);
    auto* line = static_cast<CliShellLine*>(malloc(sizeof(CliShellLine)));
    cli_shell_history_init(&line->history);
    line->shell = shell;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    qoro_check(line != nullptr);
    cli_shell_history_deinit(&line->history);
    free(line);
}

void cli_shell_line_prompt(CliShellLine* line) {
    printf("\r\n%s", prompt_of(line).text);
    fflush(stdout);
}

// The entry on screen, which may be an earlier line. Call cli_shell_line_prepare_edit before
// changing the text, or the history changes with it.
QoroString* cli_shell_line_get_selected(CliShellLine* line) {
    qoro_check(line != nullptr);
    return shown(line);
}

QoroString* cli_shell_line_get_editing(CliShellLine* line) {
    qoro_check(line != nullptr);
    return cli_shell_history_get(&line->history, 0);
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    qoro_check(line != nullptr);
    return line->line_position;
}

// Stores the index as given and prints nothing; moving the terminal's cursor is left to the
// caller.
void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    qoro_check(line != nullptr);
    line->line_position = position;
}

// Returns the number of characters actually in the buffer, as the columns are computed from it.
// snprintf reports the full length even when it cuts: for a 10-character prompt and a size of 8,
// the result is 7.
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size) {
    qoro_check(line != nullptr && buffer != nullptr && size > 0);
    const int length = snprintf(buffer, size, "%s>: ", cli_shell_get_prompt(line->shell));
    qoro_check(length >= 0);
    const size_t written = static_cast<size_t>(length);
    return written < size ? written : size - 1;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    qoro_check(line != nullptr);
    line->about_to_exit = true;
}

// Makes the shown text editable: a recalled entry is copied over entry 0, replacing what was typed
// there, and the editor switches to the copy. The cursor index still fits, as the text is the
// same. Pointers to the shown entry must be fetched after this call.
void cli_shell_line_prepare_edit(CliShellLine* line) {
    qoro_check(line != nullptr);
    if (line->history_position != 0) {
        qoro_string_set(cli_shell_history_get(&line->history, 0), shown(line));
        line->history_position = 0;
    }
    const size_t length = qoro_string_size(shown(line));
    if (line->line_position > length) {
        line->line_position = length;
    }
}

// Finds the edge of the run of same-class characters next to the cursor. In "foo  bar", going left
// from 5 gives 3 and going right from 0 gives 3. At the text's edge the cursor comes back
// unchanged.
size_t cli_shell_line_skip_run(const char* text, size_t length, size_t cursor,
                               CliSkipDirection direction) {
    qoro_check(text != nullptr && cursor <= length);
    if (direction == CliSkipDirectionLeft) {
        if (cursor == 0) {
            return cursor;
        }
        // Going left, the run is set by the character before the cursor, so a cursor at the end of
        // the text is valid and never reads past it.
        const CliCharClass run = class_of(text[cursor - 1]);
        size_t position = cursor - 1;
        while (position > 0 && class_of(text[position - 1]) == run) {
            position--;
        }
        return position;
    }
    if (cursor >= length) {
        return cursor;
    }
    const CliCharClass run = class_of(text[cursor]);
    size_t position = cursor + 1;
    while (position < length && class_of(text[position]) == run) {
        position++;
    }
    return position;
}

}  // extern "C"
