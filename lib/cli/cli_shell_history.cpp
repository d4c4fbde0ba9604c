/*
 * Keeps the lines as an array of owned strings whose used slots are contiguous. From init to
 * deinit at least one slot is in use, so entry 0 can always be fetched. Submitting reorders the
 * slots and may free the oldest string, so a pointer from cli_shell_history_get must not be kept
 * across it.
 */
#include "cli/cli_shell_history.h"

#include <string.h>

#include "qoro/core/qoro_check.h"

namespace {

// Such lines can carry key material in hexadecimal.
constexpr const char kUnkeptPrefix[] = "crypto ";

// The space is part of the prefix: "crypto" alone is kept. Leading blanks would defeat the
// comparison, hence the trimmed input that submit asks for.
bool is_kept(const QoroString* line) {
    return strncmp(qoro_string_get_cstr(line), kUnkeptPrefix, sizeof(kUnkeptPrefix) - 1) != 0;
}

CliShellHistory* checked(CliShellHistory* history) {
    qoro_check(history != nullptr);
    return history;
}

}  // namespace

extern "C" {

void cli_shell_history_init(CliShellHistory* history) {
    checked(history);
    for (QoroString*& entry : history->entries) {
        entry = nullptr;
    }
    history->entries[0] = qoro_string_alloc();
    history->count = 1;
}

void cli_shell_history_deinit(CliShellHistory* history) {
    checked(history);
    for (size_t i = 0; i < history->count; ++i) {
        qoro_string_free(history->entries[i]);
        history->entries[i] = nullptr;
    }
    history->count = 0;
}

size_t cli_shell_history_size(const CliShellHistory* history) {
    qoro_check(history != nullptr);
    return history->count;
}

QoroString* cli_shell_history_get(CliShellHistory* history, size_t index) {
    qoro_check(index < checked(history)->count);
    return history->entries[index];
}

// The search starts at 1, which leaves 0 free to mean no match; submit takes that 0 as a new line.
size_t cli_shell_history_find_older(CliShellHistory* history) {
    checked(history);
    for (size_t i = 1; i < history->count; ++i) {
        if (qoro_string_equal(history->entries[i], history->entries[0])) {
            return i;
        }
    }
    return 0;
}

void cli_shell_history_submit(CliShellHistory* history, size_t shown) {
    qoro_check(shown < checked(history)->count);
    if (shown != 0) {
        // The earlier line leaves its place and becomes the line being typed.
        QoroString* line = history->entries[shown];
        for (size_t i = shown; i + 1 < history->count; ++i) {
            history->entries[i] = history->entries[i + 1];
        }
        history->count--;
        history->entries[history->count] = nullptr;
        qoro_string_move(history->entries[0], line);
    }
    if (!is_kept(history->entries[0])) {
        qoro_string_reset(history->entries[0]);
        return;
    }
    // Only a new line can find the array full: with 10 entries, resubmitting entry 3 has already
    // cut the count to 9, so nothing is dropped.
    if (history->count == CLI_SHELL_HISTORY_SIZE) {
        qoro_string_free(history->entries[CLI_SHELL_HISTORY_SIZE - 1]);
        history->count--;
    }
    // Runs from the top down so that no pointer is overwritten before it has moved.
    for (size_t i = history->count; i > 0; --i) {
        history->entries[i] = history->entries[i - 1];
    }
    history->entries[0] = qoro_string_alloc();
    history->count++;
}

}  // extern "C"
