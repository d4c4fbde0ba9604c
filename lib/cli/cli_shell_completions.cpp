/*
 * Completes the command name in front of the cursor. Opening works out which part of the line is
 * being typed and gathers the registered names that start with it; a single match is inserted at
 * once, otherwise a grid is drawn below the line. While the grid is open, the key handlers move
 * the highlight, insert the choice or close it, all through cli_shell_completions_render. The
 * drawing code moves the terminal cursor relative to the edited line, so each step must bring it
 * back to that line before it ends.
 */
#include "cli/cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "containers/array.h"
#include "qoro/core/qoro_check.h"

struct CliShellCompletions {
    // The shell's own array, read anew each time candidates are collected.
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    // Owns its strings. They are replaced at each opening, so the candidates on screen do not
    // follow later changes in the registries.
    containers::Array<QoroString*> variants;
    // Must stay below the number of variants whenever there are any.
    size_t selected;
    bool is_displaying;
    CliShellCompletionSegment segment; /* as computed by the last Open */
};

namespace {

// Used to compute cursor columns, while the names are printed padded to 30 characters; the
// highlight lands on its cell only if both widths agree.
constexpr size_t kCell = CLI_SHELL_COMPLETIONS_CELL_WIDTH;
constexpr size_t kColumns = CLI_SHELL_COMPLETIONS_COLUMNS;
constexpr char kBell = 0x07;

CliShellCompletions* completions_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<CliShellCompletions*>(context);
}

// The text is formatted into a scratch buffer just to learn its length.
size_t prompt_length(CliShellCompletions* completions) {
    char prompt[CLI_SHELL_LINE_PROMPT_TEXT_MAX + 1];
    return cli_shell_line_format_prompt(completions->line, prompt, sizeof(prompt));
}

// Terminal columns count from 1. With a prompt of 3 characters and the cursor at position 2, the
// result is 6.
size_t cursor_column(CliShellCompletions* completions) {
    return prompt_length(completions) + cli_shell_line_get_line_position(completions->line) + 1;
}

// The column just after the end of the shown line.
size_t end_column(CliShellCompletions* completions) {
    return prompt_length(completions) +
           qoro_string_size(cli_shell_line_get_selected(completions->line)) + 1;
}

// If cells were 30 wide in 3 columns, index 4 would sit in the second column and start at 31.
size_t cell_column(size_t index) {
    return kCell * (index % kColumns) + 1;
}

// The array holds plain pointers, so the strings have to be freed before it is emptied.
void clear_variants(CliShellCompletions* completions) {
    for (QoroString* variant : completions->variants) {
        qoro_string_free(variant);
    }
    completions->variants.reset();
}

// Finds the piece of text to complete. With "  lo" and the cursor at 4, the two leading spaces are
// skipped and the result starts at 2 with length 2. With "log x" and the cursor at 5, the space
// puts the cursor in the arguments. Text after the cursor is never part of the segment.
CliShellCompletionSegment segment_of(CliShellCompletions* completions) {
    QoroString* editing = cli_shell_line_get_editing(completions->line);
    const char* text = qoro_string_get_cstr(editing);
    size_t cursor = cli_shell_line_get_line_position(completions->line);
    // Keeps the search below inside the text.
    if (cursor > qoro_string_size(editing)) {
        cursor = qoro_string_size(editing);
    }
    size_t start = 0;
    // Stops at the cursor at the latest, so cursor - start cannot wrap below zero.
    while (start < cursor && text[start] == ' ') {
        start++;
    }
    // Any space between the command word's start and the cursor: the cursor is in the
    // arguments, even after a one-character first word.
    if (memchr(text + start, ' ', cursor - start) != nullptr) {
        return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void collect(CliShellCompletions* completions) {
    clear_variants(completions);
    const CliShellCompletionSegment& segment = completions->segment;
    // Arguments have no candidates; the list stays empty and the menu reports that there are no
    // completions.
    if (segment.type == CliShellCompletionSegmentTypeArguments) {
        return;
    }
    const char* prefix =
        qoro_string_get_cstr(cli_shell_line_get_editing(completions->line)) + segment.start;
    // Names appear in registry order, global ones first. A name present in both registries is
    // listed twice.
    for (size_t r = 0; r < CliShellRegistryIdCount; ++r) {
        CliRegistry* registry = completions->registries[r];
        cli_registry_lock(registry);
        for (const auto& entry : *cli_registry_get_commands(registry)) {
            // With a segment length of 0 the comparison succeeds for each name, so Tab on an empty
            // line lists all commands.
            if (strncmp(entry.key(), prefix, segment.length) == 0) {
                // A copy, because the keys are read only while the registry is locked and the grid
                // lives on after the unlock.
                completions->variants.push_back(qoro_string_alloc_set_str(entry.key()));
            }
        }
        cli_registry_unlock(registry);
    }
}

void full_rerender(CliShellCompletions* completions) {
    const size_t count = completions->variants.size();
    printf("\n\r");
    for (size_t i = 0; i < count; ++i) {
        const char* name = qoro_string_get_cstr(completions->variants[i]);
        if (i == completions->selected) {
            printf("\x1b[7m%-30s\x1b[0m", name);
        } else {
            printf("%-30s", name);
        }
        if ((i + 1) % kColumns == 0) {
            printf("\r\n");
        }
    }
    if (count == 0) {
        printf("\x1b[31mno completions\x1b[0m");
    }
    // Clears what an older grid left below, then climbs back to the edited line. Seven names in 3
    // columns would print breaks after the third and sixth plus the one at the top, and 7 / 3 + 1
    // is 3 rows. An empty list uses one row.
    printf("\x1b[0J\x1b[%zuA\x1b[%zuG", count / kColumns + 1, cursor_column(completions));
    completions->is_displaying = true;
}

void close_menu(CliShellCompletions* completions) {
    qoro_check(completions->is_displaying);
    // Everything from the end of the line downwards is erased, which removes the grid and keeps
    // the typed text. Then the cursor returns to its place in the line.
    printf("\x1b[%zuG\x1b[0J\x1b[%zuG", end_column(completions), cursor_column(completions));
    completions->is_displaying = false;
}

// Swaps the typed segment for the selected name, in both the line and the display. With no
// candidates it does nothing, so Enter on an empty menu merely closes it.
void select_no_close(CliShellCompletions* completions) {
    if (completions->variants.empty()) {
        return;
    }
    const CliShellCompletionSegment& segment = completions->segment;
    QoroString* text = cli_shell_line_get_selected(completions->line);
    const QoroString* candidate = completions->variants[completions->selected];
    const size_t candidate_length = qoro_string_size(candidate);
    // The first test also protects the second: once the segment is known to lie within the text,
    // the subtraction cannot wrap. A result that is too long sounds the bell and leaves the line
    // unchanged.
    if (segment.start + segment.length > qoro_string_size(text) ||
        qoro_string_size(text) - segment.length + candidate_length > CLI_SHELL_LINE_LENGTH_MAX) {
        putchar(kBell);
        return;
    }
    qoro_string_replace_at(text, segment.start, segment.length, qoro_string_get_cstr(candidate));
    // Rewrites the text from just after the prompt and clears the remains of a longer one.
    printf("\x1b[%zuG%s\x1b[0K", prompt_length(completions) + 1, qoro_string_get_cstr(text));
    const size_t position = cli_shell_line_get_line_position(completions->line);
    // The cursor shifts by the difference in length: at position 2 after "lo", choosing "login"
    // gives 2 + 5 - 2 = 5. Adding first avoids a negative step in unsigned arithmetic.
    const size_t moved = position + candidate_length;
    cli_shell_line_set_line_position(completions->line,
                                     moved > segment.length ? moved - segment.length : 0);
}

// The order matters: the segment is computed on the editable line, and the candidates are then
// matched against that segment. A single match is inserted without ever setting is_displaying, so
// the following keys go to the line editor as usual.
void open_menu(CliShellCompletions* completions) {
    qoro_check(!completions->is_displaying);
    // On a recalled history line the insertion must go into a copy, like any edit.
    cli_shell_line_prepare_edit(completions->line);
    completions->segment = segment_of(completions);
    collect(completions);
    completions->selected = 0;
    if (completions->variants.size() == 1) {
        select_no_close(completions);
        // The line was rewritten up to its end: bring the terminal's cursor to the editor's.
        printf("\x1b[%zuG", cursor_column(completions));
    } else {
        full_rerender(completions);
    }
}

// Repaints just two cells, the old one plain and the new one highlighted, and leaves the rest of
// the grid as drawn.
void move_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const size_t count = completions->variants.size();
    if (count == 0) {
        return;
    }
    const size_t old_index = completions->selected;
    const size_t new_index = cli_shell_completions_move(count, old_index, action);
    if (new_index == old_index) {
        return;
    }
    printf("\n\r");
    const size_t old_row = old_index / kColumns;
    // Terminals treat a movement count of 0 as 1, so the first row has to skip the sequence
    // altogether.
    if (old_row > 0) {
        printf("\x1b[%zuB", old_row);
    }
    printf("\x1b[%zuG%-30s", cell_column(old_index),
           qoro_string_get_cstr(completions->variants[old_index]));
    if (old_row > 0) {
        printf("\x1b[%zuA", old_row);
    }
    printf("\x1b[1G");
    const size_t new_row = new_index / kColumns;
    if (new_row > 0) {
        printf("\x1b[%zuB", new_row);
    }
    printf("\x1b[%zuG\x1b[7m%-30s\x1b[0m", cell_column(new_index),
           qoro_string_get_cstr(completions->variants[new_index]));
    // One more than the row number, because the grid starts on the line below the edited one.
    printf("\x1b[%zuA\x1b[%zuG", new_row + 1, end_column(completions));
    completions->selected = new_index;
}

// Reports the key as handled while the grid is open, so Enter picks a candidate without submitting
// the line.
bool on_enter(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (!completions->is_displaying) {
        return false;
    }
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
    return true;
}

// With no grid open the arrows are declined and go on to the line editor.
bool on_move(CliShellCompletions* completions, CliShellCompletionsAction action) {
    if (!completions->is_displaying) {
        return false;
    }
    cli_shell_completions_render(completions, action);
    return true;
}

bool on_up(CliKeyCombo, void* context) {
    return on_move(completions_of(context), CliShellCompletionsActionUp);
}
bool on_down(CliKeyCombo, void* context) {
    return on_move(completions_of(context), CliShellCompletionsActionDown);
}
bool on_left(CliKeyCombo, void* context) {
    return on_move(completions_of(context), CliShellCompletionsActionLeft);
}
bool on_right(CliKeyCombo, void* context) {
    return on_move(completions_of(context), CliShellCompletionsActionRight);
}

// The key is consumed in either case, so a Tab does not reach the line editor.
bool on_tab(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    cli_shell_completions_render(completions, completions->is_displaying
                                                  ? CliShellCompletionsActionRight
                                                  : CliShellCompletionsActionOpen);
    return true;
}

bool on_escape(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (!completions->is_displaying) {
        return false;
    }
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return true;
}

// Any other key closes the grid and goes on to the line editor.
bool on_other(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (completions->is_displaying) {
        cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    }
    return false;
}

// Dispatch compares modifiers exactly, so an arrow pressed with a modifier matches none of these
// records and ends up in on_other.
constexpr CliKeyCombo plain(CliKey key) {
    return {CliModKeyNo, key};
}

constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyCR), on_enter},   {plain(CliKeyUp), on_up},       {plain(CliKeyDown), on_down},
    {plain(CliKeyLeft), on_left},  {plain(CliKeyRight), on_right}, {plain(CliKeyTab), on_tab},
    {plain(CliKeyEsc), on_escape},
};

// Rows in column `column` of a grid of `count` candidates.
size_t rows_in_column(size_t count, size_t column) {
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    on_other, sizeof(kRecords) / sizeof(kRecords[0]), kRecords};

// Stores the three pointers without taking ownership; registries, shell and line must all outlive
// the completions.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    qoro_check(registries != nullptr && shell != nullptr && line != nullptr);
    auto* completions = static_cast<CliShellCompletions*>(malloc(sizeof(CliShellCompletions)));
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    completions->variants.init();
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    qoro_check(completions != nullptr);
    clear_variants(completions);
    completions->variants.clear();
    free(completions);
}

// Works out the next index without drawing. Take five candidates in 3 columns, with 0 to 2 above 3
// and 4: Up from 2 goes to the bottom of the column before it, which is 4, and Down from 4 goes to
// the top of the next column, which is 2.
size_t cli_shell_completions_move(size_t count, size_t selected, CliShellCompletionsAction action) {
    qoro_check(count > 0 && selected < count);
    const size_t row = selected / kColumns;
    const size_t column = selected % kColumns;
    // With fewer candidates than columns only the filled ones count, so wrapping does not land on
    // an empty cell.
    const size_t columns = count < kColumns ? count : kColumns;
    // Signed: a step left from 0 wraps to the end.
    long index = static_cast<long>(selected);
    switch (action) {
        case CliShellCompletionsActionLeft:
            index = index - 1;
            break;
        case CliShellCompletionsActionRight:
            index = index + 1;
            break;
        case CliShellCompletionsActionUp:
            if (row > 0) {
                index = static_cast<long>((row - 1) * kColumns + column);
            } else {
                // From the top row Up goes to the column on the left, or from the first column to
                // the last one in use.
                const size_t previous = column == 0 ? columns - 1 : column - 1;
                index =
                    static_cast<long>((rows_in_column(count, previous) - 1) * kColumns + previous);
            }
            break;
        case CliShellCompletionsActionDown:
            if (row + 1 < rows_in_column(count, column)) {
                index = static_cast<long>((row + 1) * kColumns + column);
            } else {
                // Below the last row of a column the selection continues at the top of the next,
                // and after the last column at 0.
                index = static_cast<long>(column + 1 == columns ? 0 : column + 1);
            }
            break;
        default:
            // Only the four directions are moves; opening, closing or selecting must not get here.
            qoro_crash();
    }
    // A step right from the last candidate comes back to the first.
    if (index > static_cast<long>(count) - 1) {
        return 0;
    }
    if (index < 0) {
        return count - 1;
    }
    return static_cast<size_t>(index);
}

void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action) {
    qoro_check(completions != nullptr);
    switch (action) {
        case CliShellCompletionsActionOpen:
            open_menu(completions);
            break;
        case CliShellCompletionsActionClose:
            close_menu(completions);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            move_selection(completions, action);
            break;
        case CliShellCompletionsActionSelect:
            // Insert first: close_menu computes its columns from the line and cursor as they are
            // after the insertion.
            select_no_close(completions);
            close_menu(completions);
            break;
        case CliShellCompletionsActionSelectNoClose:
            select_no_close(completions);
            break;
        case CliShellCompletionsActionFullRerender:
            full_rerender(completions);
            break;
    }
    // The sequences contain partial lines that could otherwise wait in the output buffer until
    // something else is printed.
    fflush(stdout);
}

}  // extern "C"
