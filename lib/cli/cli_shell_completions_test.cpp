// Completions, driven through a shell's pipe: insertion, the grid, moves and closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/cli_shell_completions.h"
#include "cli_shell_harness.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;
using ::testing::UnorderedElementsAreArray;

namespace {

// Set as the last step of the booted thread in with_shell, after the shell has been hung up; run
// waits for it.
bool done = false;

// The wait is bounded, so a shell that hangs fails the test instead of blocking it. ASSERT_TRUE
// leaves only this function, so the expectations of the calling test are still evaluated after a
// timeout.
void run() {
    ASSERT_TRUE(sim::testing::run_until_set(done, 60 * sim::kSecond));
}

// Echoes its arguments after "ran " and adds no line break, so a command run without arguments
// shows up as "ran " followed directly by the shell's "\r\n" and prompt.
void say(PipeSide*, QoroString* args, void*) {
    const std::string text = std::string("ran ") + qoro_string_get_cstr(args);
    qoro_thread_stdout_write(text.data(), text.size());
}

// The tests depend on how these names overlap: "ech" and "up" each have one match, "fr" has two.
// With the three built-ins they make nine, which fills exactly three rows. A new name changes
// those counts and the expected grids.
constexpr const char* kGlobalNames[] = {"echo", "uptime", "free", "free_blocks", "top", "log"};

CliRegistry* global_registry() {
    CliRegistry* registry = cli_registry_alloc();
    for (const char* name : kGlobalNames) {
        cli_registry_add_command_ex(registry, name, CliCommandFlagDefault, say, nullptr, 2048);
    }
    return registry;
}

// Collects the names that start with `prefix`, in the registry's own order. The names are copied
// into strings while the lock is held, so the result stays usable after the unlock.
std::vector<std::string> walk(CliRegistry* registry, const std::string& prefix) {
    std::vector<std::string> names;
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
        // rfind with position 0 can match only at the start, which makes it a prefix test: "fr"
        // matches "free_blocks" but not "top", and an empty prefix matches every name.
        if (std::string(entry.key()).rfind(prefix, 0) == 0) {
            names.push_back(entry.key());
        }
    }
    cli_registry_unlock(registry);
    return names;
}

// The candidates for `prefix` in the order the menu lists them: the global registry's own
// order, then the built-ins' (a registry made like the shell's has the same order).
std::vector<std::string> candidates(CliRegistry* global, const std::string& prefix) {
    std::vector<std::string> names = walk(global, prefix);
    CliRegistry* builtins = cli_registry_alloc();
    // These handlers are not called; the registry is built just to read its names in order and is
    // freed below.
    for (const char* name : {"help", "?", "exit"}) {
        cli_registry_add_command(builtins, name, CliCommandFlagUseShellThread, say, nullptr);
    }
    for (const std::string& name : walk(builtins, prefix)) {
        names.push_back(name);
    }
    cli_registry_free(builtins);
    return names;
}

// Left-aligned and padded to 30 characters, the value of CLI_SHELL_COMPLETIONS_CELL_WIDTH; the two
// must change together.
std::string cell(const std::string& name) {
    char text[64];
    std::snprintf(text, sizeof(text), "%-30s", name.c_str());
    return text;
}

// The padding lies inside the reverse video, so the whole cell is highlighted and not just the
// name.
std::string highlighted(const std::string& name) {
    return "\x1b[7m" + cell(name) + "\x1b[0m";
}

// Moves the cursor to an absolute column of the current row, counted from 1.
std::string column(size_t value) {
    return "\x1b[" + std::to_string(value) + "G";
}

// The grid as the menu first draws it, the first candidate highlighted; the cursor goes back to
// `cursor_column` of the line.
std::string grid(const std::vector<std::string>& names, size_t cursor_column) {
    std::string text = "\n\r";
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? highlighted(names[i]) : cell(names[i]);
        // A full row ends with a line break even when it is the last one. With the break before
        // the grid, nine names put the cursor 4 rows below the line, and 9 / 3 + 1 = 4 takes it
        // back; two names or none need 1.
        if ((i + 1) % 3 == 0) {
            text += "\r\n";
        }
    }
    if (names.empty()) {
        text += "\x1b[31mno completions\x1b[0m";
    }
    return text + "\x1b[0J\x1b[" + std::to_string(names.size() / 3 + 1) + "A" +
           column(cursor_column);
}

// What a script works with: the registry, to compute the expected candidates, and the running
// shell, to type into.
struct Session {
    CliRegistry* registry;
    ShellUnderTest shell;
};

// Runs `script` against a fresh shell inside a booted thread and returns once the wait in run
// ends. The tests keep their results in static variables and compare them after this call, outside
// the shell's thread.
void with_shell(std::function<void(Session&)> script) {
    // Static, so that the lambda given to boot_threads can reach it without a capture.
    static std::function<void(Session&)> body;
    body = std::move(script);
    boot_threads([] {
        Session session;
        session.registry = global_registry();
        session.shell = cli_testing::start_shell(session.registry);
        // Takes the output of the shell's start out of the pipe, so that the script's first read
        // holds only the answer to its own keys.
        cli_testing::read_output(session.shell);
        body(session);
        cli_testing::hang_up(session.shell);
        done = true;
    });
    run();
}

}  // namespace

TEST(CompletionSingle, ASingleCandidateIsInsertedAtOnceWithTheCursorAfterIt) {
    static std::string tab, enter;
    with_shell([](Session& s) {
        tab = type_and_read(s.shell, "he\t");
        enter = type_and_read(s.shell, "\r");
    });
    // Prompt "917>: ": the line starts at column 7; after "help" the cursor is at 11.
    EXPECT_EQ(visible(tab), visible("he\x1b[7Ghelp\x1b[0K" + column(11)));
    // Only the beginning is compared, since the listing goes on with the commands. That the
    // command runs at once also shows that no grid was open to take the Enter.
    EXPECT_EQ(enter.rfind("\r\nAvailable commands:", 0), 0u) << visible(enter);
}

TEST(CompletionSingle, InTheMiddleOfALineTheTerminalCursorFollowsTheEditor) {
    static std::string tab, next;
    with_shell([](Session& s) {
        // Two moves to the left put the cursor at position 2, just after "up". Completion replaces
        // the name alone and keeps " x", leaving the cursor at position 6, column 7 + 6 = 13.
        type_and_read(s.shell, "up x\x1b[D\x1b[D");
        tab = type_and_read(s.shell, "\t");
        next = type_and_read(s.shell, "!\r");
    });
    EXPECT_EQ(visible(tab), visible("\x1b[7Guptime x\x1b[0K" + column(13)));
    // The next key lands where the terminal's cursor is: after "uptime".
    EXPECT_EQ(visible(next), visible("\x1b[4h!\x1b[4l\r\n\x1b[31mcould not find command "
                                     "`uptime!`, try `help`\x1b[0m\r\n917>: "));
}

TEST(CompletionSingle, OnARecalledLineTheInsertionGoesIntoACopy) {
    static std::string tab, up;
    with_shell([](Session& s) {
        // An unknown command enters the history too, because the line is stored before it is
        // executed.
        type_and_read(s.shell, "ech\r");
        type_and_read(s.shell, "\x1b[A");
        tab = type_and_read(s.shell, "\t");
        // This Up also proves that the editor went back to entry 0: had it still been on entry 1,
        // the oldest here, Up would have printed nothing.
        up = type_and_read(s.shell, "\x1b[A");
    });
    EXPECT_EQ(visible(tab), visible("\x1b[7Gecho\x1b[0K" + column(11)));
    // The stored line is still "ech": the completion changed the line being typed.
    EXPECT_EQ(visible(up), visible("\x1b[1G917>: ech\x1b[0K"));
}

TEST(CompletionGrid, SeveralCandidatesShowAGridWithTheFirstHighlighted) {
    static std::string tab;
    static std::vector<std::string> names;
    with_shell([](Session& s) {
        names = candidates(s.registry, "fr");
        tab = type_and_read(s.shell, "fr\t");
    });
    // The order within a registry is not fixed by the test, so the names are compared as a set and
    // the grid is then built from the order found.
    ASSERT_THAT(names, UnorderedElementsAreArray({"free", "free_blocks"}));
    EXPECT_EQ(visible(tab), visible("fr" + grid(names, 9)));
}

TEST(CompletionGrid, AnEmptyLineOffersEveryNameOfBothRegistries) {
    static std::string tab;
    static std::vector<std::string> names;
    with_shell([](Session& s) {
        names = candidates(s.registry, "");
        tab = type_and_read(s.shell, "\t");
    });
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(visible(tab), visible(grid(names, 7)));
}

TEST(CompletionGrid, MovesRedrawOnlyTheOldAndTheNewCell) {
    static std::vector<std::string> outputs;
    static std::vector<std::string> names;
    with_shell([](Session& s) {
        names = candidates(s.registry, "");
        type_and_read(s.shell, "\t");
        // Each key starts from the selection the one before it left: 0 to 1, back to 0, down to 3,
        // up to 0, and Tab to 1. Since the fourth move ends at 0, Tab must give the same output as
        // the first arrow.
        for (const char* key : {"\x1b[C", "\x1b[D", "\x1b[B", "\x1b[A", "\t"}) {
            outputs.push_back(visible(type_and_read(s.shell, key)));
        }
    });
    ASSERT_EQ(names.size(), 9u);
    // The cursor returns to the line's end: column 7 on an empty line.
    EXPECT_EQ(outputs[0], visible("\n\r\x1b[1G" + cell(names[0]) + "\x1b[1G\x1b[31G" +
                                  highlighted(names[1]) + "\x1b[1A" + column(7)));
    EXPECT_EQ(outputs[1], visible("\n\r\x1b[31G" + cell(names[1]) + "\x1b[1G\x1b[1G" +
                                  highlighted(names[0]) + "\x1b[1A" + column(7)));
    // Cell 3 is the first of the second row, so the cursor goes one row further down to draw it
    // and needs 2 rows up to return to the line.
    EXPECT_EQ(outputs[2], visible("\n\r\x1b[1G" + cell(names[0]) + "\x1b[1G\x1b[1B\x1b[1G" +
                                  highlighted(names[3]) + "\x1b[2A" + column(7)));
    EXPECT_EQ(outputs[3], visible("\n\r\x1b[1B\x1b[1G" + cell(names[3]) + "\x1b[1A\x1b[1G\x1b[1G" +
                                  highlighted(names[0]) + "\x1b[1A" + column(7)));
    // Tab moves right like the arrow.
    EXPECT_EQ(outputs[4], outputs[0]);
}

TEST(CompletionGrid, EnterInsertsTheSelectionAndClosesTheGrid) {
    static std::string enter, run_line;
    static std::vector<std::string> names;
    with_shell([](Session& s) {
        names = candidates(s.registry, "fr");
        type_and_read(s.shell, "fr\t");
        type_and_read(s.shell, "\x1b[C");
        enter = type_and_read(s.shell, "\r");
        run_line = type_and_read(s.shell, "\r");
    });
    ASSERT_EQ(names.size(), 2u);
    // The prompt takes 6 columns and columns count from 1: "free_blocks", 11 characters long,
    // would put the cursor at 6 + 11 + 1 = 18.
    const size_t end = 6 + names[1].size() + 1;
    EXPECT_EQ(visible(enter),
              visible("\x1b[7G" + names[1] + "\x1b[0K" + column(end) + "\x1b[0J" + column(end)));
    // The grid took the first Enter; the second runs the line.
    EXPECT_EQ(visible(run_line), visible("\r\nran \r\n917>: "));
}

// The grid's counterpart of the recalled-line test above: the selection goes into the line being
// typed, so Up afterwards still finds "fr" as it was submitted.
TEST(CompletionGrid, SelectingOnARecalledLineLeavesTheHistoryAlone) {
    static std::string up;
    with_shell([](Session& s) {
        type_and_read(s.shell, "fr\r");
        type_and_read(s.shell, "\x1b[A");
        type_and_read(s.shell, "\t");
        type_and_read(s.shell, "\r");
        up = type_and_read(s.shell, "\x1b[A");
    });
    EXPECT_EQ(visible(up), visible("\x1b[1G917>: fr\x1b[0K"));
}

TEST(CompletionClose, InTheArgumentsNothingIsOfferedAndEscClosesTheNotice) {
    static std::vector<std::string> outputs;
    with_shell([](Session& s) {
        // The space ends the command name, so the cursor at position 5, column 12, is already in
        // the arguments.
        type_and_read(s.shell, "echo ");
        for (const char* key : {"\t", "\x1b[A", "\x1b", "x"}) {
            outputs.push_back(visible(type_and_read(s.shell, key)));
        }
    });
    EXPECT_EQ(outputs[0], visible("\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A" + column(12)));
    EXPECT_EQ(outputs[1], "");  // the menu takes the arrow; nothing to move
    EXPECT_EQ(outputs[2], visible(column(12) + "\x1b[0J" + column(12)));
    EXPECT_EQ(outputs[3], "x");  // closed: the letter goes to the line
}

TEST(CompletionClose, ALetterClosesTheGridAndIsInserted) {
    static std::string letter;
    with_shell([](Session& s) {
        type_and_read(s.shell, "fr\t");
        letter = type_and_read(s.shell, "e");
    });
    // The letter is not swallowed by closing: the area below the line is erased first, then "e" is
    // echoed at column 9, right after "fr".
    EXPECT_EQ(visible(letter), visible(column(9) + "\x1b[0J" + column(9) + "e"));
}

TEST(CompletionClose, AOneLetterWordIsTheCommandNotItsArguments) {
    static std::string tab;
    with_shell([](Session& s) {
        // The cursor is at position 3, column 10, in the arguments. No registered name starts with
        // "a" or "b", while an empty prefix would list all nine.
        type_and_read(s.shell, "a b");
        tab = type_and_read(s.shell, "\t");
    });
    EXPECT_EQ(visible(tab),
              visible("\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A" + column(10)));
}

// One row of the table: with `count` candidates and `from` selected, `action` must select `to`.
struct MoveCase {
    size_t count, from;
    CliShellCompletionsAction action;
    size_t to;
};

TEST(CompletionMoves, FollowTheGridAndWrap) {
    // Cells are numbered row by row, so 7 candidates form the rows 0 1 2, 3 4 5 and 6. Up and Down
    // run through a column and then go on in the neighbouring one, past the last column back to
    // the first; Left and Right follow the numbers and wrap at both ends. With 2 candidates the
    // third column is empty and is passed over.
    const MoveCase cases[] = {
        {7, 6, CliShellCompletionsActionDown, 1},  // last row of column 0 -> top of column 1
        {7, 0, CliShellCompletionsActionUp, 5},    // top of column 0 -> bottom of column 2
        {4, 3, CliShellCompletionsActionRight, 0}, {4, 0, CliShellCompletionsActionLeft, 3},
        {7, 1, CliShellCompletionsActionDown, 4},  {7, 4, CliShellCompletionsActionDown, 2},
        {7, 5, CliShellCompletionsActionDown, 0},  // after the last column: column 0
        {7, 2, CliShellCompletionsActionUp, 4},    {7, 3, CliShellCompletionsActionUp, 0},
        {2, 1, CliShellCompletionsActionDown, 0},  {2, 0, CliShellCompletionsActionUp, 1},
        {12, 0, CliShellCompletionsActionUp, 11},  {1, 0, CliShellCompletionsActionRight, 0},
        {1, 0, CliShellCompletionsActionDown, 0},
    };
    for (const MoveCase& c : cases) {
        EXPECT_EQ(cli_shell_completions_move(c.count, c.from, c.action), c.to)
            << c.count << " candidates, from " << c.from << ", action " << int(c.action);
    }
}
