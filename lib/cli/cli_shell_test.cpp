// The shell and its line editor, driven through a pipe: the exact bytes a
// terminal receives for each key, commands, built-ins and the shell's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "cli_shell_harness.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"
#include "task.h"

using cli_testing::ShellUnderTest;
using cli_testing::type_and_read;
using cli_testing::visible;
using sim::testing::boot_threads;
using ::testing::ElementsAre;

namespace {

constexpr const char* kPrompt = "\r\n917>: ";

// Set as the last step of a boot_threads body. run() waits on it, so the statics a test reads
// afterwards already hold their final values.
bool done = false;

void run() {
    ASSERT_TRUE(sim::testing::run_until_set(done, 60 * sim::kSecond));
}

// Writes to the standard output of the calling thread: the shell's pipe for an ordinary command or
// the banner, the log for a command added with CliCommandFlagDontAttachStdio.
void out(const std::string& text) {
    qoro_thread_stdout_write(text.data(), text.size());
}

// Ends its output with CR LF, and the prompt begins with another, so a blank line stands between
// them: "echo x" yields "x\r\n" and then "\r\n917>: ".
void echo(PipeSide*, QoroString* args, void*) {
    out(std::string(qoro_string_get_cstr(args)) + "\r\n");
}

// Reads three keys from its standard input and shows them.
void ask(PipeSide*, QoroString*, void*) {
    char keys[3] = {};
    // Asks for three bytes and no more, so further keys stay in the pipe for the shell. Only `got`
    // bytes are shown, in case the read ends short.
    const size_t got = qoro_thread_stdin_read(keys, sizeof(keys), QoroWaitForever);
    out("[" + std::string(keys, got) + "]");
}

std::vector<std::string> where;

void where_am_i(PipeSide*, QoroString*, void*) {
    where.push_back(pcTaskGetName(nullptr));
    out("here");
}

CliRegistry* test_registry() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "echo", CliCommandFlagDefault, echo, nullptr, 2048);
    cli_registry_add_command_ex(registry, "ask", CliCommandFlagDefault, ask, nullptr, 2048);
    return registry;
}

// Boots, starts a shell on the test registry and hands it to `script`; the shell is hung up
// afterwards unless the script ended it.
void with_shell(std::function<void(ShellUnderTest&)> script) {
    // The lambda for boot_threads captures nothing, so the script reaches it through a static.
    static std::function<void(ShellUnderTest&)> body;
    body = std::move(script);
    boot_threads([] {
        ShellUnderTest shell = cli_testing::start_shell(test_registry());
        cli_testing::read_output(shell);  // the first prompt
        // Passed by reference: a script may hang this shell up and start another on a different
        // registry, and the check below then closes the replacement.
        body(shell);
        // finish() and hang_up() reset the handle; a second hang-up would free the pipe end and
        // the shell twice.
        if (shell.shell != nullptr) {
            cli_testing::hang_up(shell);
        }
        done = true;
    });
    run();
}

struct KeyCase {
    const char* name;
    const char* setup;  // typed first, output not looked at
    const char* keys;
    // Columns are 7 plus the cursor's position. In "ab cd" with the cursor at 5, Ctrl-Left stops
    // at 3, 2 and 0, hence columns 10, 9 and 7; a fourth press stays at 0 and sends column 7
    // again. Ctrl-W on "echo foo" cuts back to position 5, so it moves to column 12 and erases
    // from there. Backspace after the b of "abcd" goes back one, writes "cd" over the old text,
    // erases the leftover d and steps back two.
    const char* expected;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages in
// place of the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEditorKeys : public ::testing::TestWithParam<KeyCase> {};

// GetParam() is static, which lets a lambda without captures call it. Both sides pass through
// visible(), so a mismatch shows escape sequences as text instead of acting on the terminal that
// prints it.
TEST_P(LineEditorKeys, EchoExactly) {
    static std::string output;
    with_shell([](ShellUnderTest& shell) {
        type_and_read(shell, GetParam().setup);
        output = type_and_read(shell, GetParam().keys);
    });
    EXPECT_EQ(visible(output), visible(GetParam().expected));
}

// The prompt "917>: " is 6 characters: the line starts at column 7.
INSTANTIATE_TEST_SUITE_P(
    LineEditor, LineEditorKeys,
    ::testing::Values(
        KeyCase{"printable_at_the_end", "", "ab", "ab"},
        KeyCase{"printable_in_the_middle", "ab", "\x1b[Dc", "\x1b[1D\x1b[4hc\x1b[4l"},
        KeyCase{"left_and_right", "ab", "\x1b[D\x1b[D\x1b[D\x1b[C", "\x1b[1D\x1b[1D\x1b[1C"},
        KeyCase{"right_at_the_end_does_nothing", "ab", "\x1b[C", ""},
        KeyCase{"home_and_end", "abc", "\x1b[H\x1b[F", "\x1b[7G\x1b[10G"},
        KeyCase{"backspace_on_an_empty_line_rings", "", "\x08", "\x07"},
        KeyCase{"backspace_in_the_middle", "abcd\x1b[D\x1b[D", "\x08", "\x1b[1Dcd\x1b[0K\x1b[2D"},
        KeyCase{"delete_at_the_end", "ab", "\x7f", "\x1b[1D\x1b[0K"},
        KeyCase{"ctrl_l_redraws_at_the_top", "ab\x1b[D", "\x0c",
                "\x1b[2J\x1b[3J\x1b[1;1H917>: ab\x1b[8G"},
        KeyCase{"ctrl_w_deletes_the_word_before_the_cursor", "echo foo", "\x17",
                "\x1b[12G\x1b[0K\x1b[12G"},
        KeyCase{"ctrl_w_deletes_only_trailing_spaces", "foo  ", "\x17", "\x1b[10G\x1b[0K\x1b[10G"},
        KeyCase{"ctrl_w_at_the_start_deletes_nothing", "abc\x1b[1;5D", "\x17",
                "\x1b[7Gabc\x1b[0K\x1b[7G"},
        KeyCase{"ctrl_left_by_runs", "ab cd", "\x1b[1;5D\x1b[1;5D\x1b[1;5D\x1b[1;5D",
                "\x1b[10G\x1b[9G\x1b[7G\x1b[7G"},
        KeyCase{"ctrl_right_by_runs", "ab cd\x1b[H", "\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5C",
                "\x1b[9G\x1b[10G\x1b[12G\x1b[12G"},
        KeyCase{"ctrl_c_discards_the_line", "abc", "\x03", "^C\r\n917>: "},
        KeyCase{"enter_on_an_empty_line_only_prompts", "  ", "\r", "\r\n917>: "},
        KeyCase{"alt_letter_is_not_inserted", "", "\x1bx", ""},
        KeyCase{"control_bytes_are_not_inserted", "", "\x01\x1f", ""},
        KeyCase{"unknown_command", "", "nope\r",
                "nope\r\n\x1b[31mcould not find command `nope`, try `help`\x1b[0m\r\n917>: "},
        KeyCase{"edited_line_runs", "echo ac\x1b[Db", "\r", "\r\nabc\r\n\r\n917>: "},
        KeyCase{"arguments_keep_their_leading_space", "", "echo  a\r",
                "echo  a\r\n a\r\n\r\n917>: "},
        KeyCase{"the_line_is_trimmed_before_it_runs", "", " echo x \r",
                " echo x \r\nx\r\n\r\n917>: "}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(LineEditorHistory, UpAndDownWalkTheHistoryWithDuplicatesMovedToTheFront) {
    static std::vector<std::string> outputs;
    with_shell([](ShellUnderTest& shell) {
        type_and_read(shell, "echo 1\r");
        type_and_read(shell, "echo 2\r");
        type_and_read(shell, "echo 1\r");  // moves to the front: the history is "echo 1", "echo 2"
        // With the empty line as entry 0, up shows "echo 1", then "echo 2", and a third up finds
        // nothing older and sends nothing. Down goes back through "echo 1" to the empty line,
        // where one more is silent too. Had the repeated line been added instead of moved, the
        // third up would show a second "echo 1".
        for (const char* key : {"\x1b[A", "\x1b[A", "\x1b[A", "\x1b[B", "\x1b[B", "\x1b[B"}) {
            outputs.push_back(visible(type_and_read(shell, key)));
        }
    });
    // A recalled line is redrawn in place: column 1, prompt, text, then an erase to the end of the
    // line, which removes the tail of a longer line shown before.
    EXPECT_THAT(outputs, ElementsAre(visible("\x1b[1G917>: echo 1\x1b[0K"),
                                     visible("\x1b[1G917>: echo 2\x1b[0K"), "",
                                     visible("\x1b[1G917>: echo 1\x1b[0K"),
                                     visible("\x1b[1G917>: \x1b[0K"), ""));
}

// The names c0 to c9 are in no registry, so this also shows that a line enters the history even
// when its command is unknown.
TEST(LineEditorHistory, KeepsTheLastNineLines) {
    static std::vector<std::string> outputs;
    with_shell([](ShellUnderTest& shell) {
        for (int i = 0; i < 10; ++i) {
            type_and_read(shell, "c" + std::to_string(i) + "\r");
        }
        // Ten presses against nine kept lines: the first nine walk from c9 down to c1, and the
        // tenth gets no answer, because c0 was pushed out when c9 came in.
        for (int i = 0; i < 10; ++i) {
            outputs.push_back(visible(type_and_read(shell, "\x1b[A")));
        }
    });
    ASSERT_EQ(outputs.size(), 10u);
    EXPECT_EQ(outputs[0], visible("\x1b[1G917>: c9\x1b[0K"));
    EXPECT_EQ(outputs[8], visible("\x1b[1G917>: c1\x1b[0K"));  // the oldest kept
    EXPECT_EQ(outputs[9], "");
}

TEST(LineEditorHistory, EditingARecalledLineLeavesTheHistoryAlone) {
    static std::string edited, recalled;
    with_shell([](ShellUnderTest& shell) {
        type_and_read(shell, "echo 1\r");
        type_and_read(shell, "\x1b[A");
        // Typing x makes the copy "echo 1x"; left puts the cursor between 1 and x, and backspace
        // removes the 1.
        edited = type_and_read(shell, "x\x1b[D\x08");  // the copy becomes "echo x"
        recalled = type_and_read(shell, "\x1b[A");
        recalled += type_and_read(shell, "\x1b[B");
        recalled += type_and_read(shell, "\r");
    });
    EXPECT_EQ(visible(edited), visible("x\x1b[1D\x1b[1Dx\x1b[0K\x1b[1D"));
    // Entry 1 is still "echo 1"; the edited copy is entry 0.
    EXPECT_EQ(visible(recalled),
              visible("\x1b[1G917>: echo 1\x1b[0K\x1b[1G917>: echo x\x1b[0K\r\nx\r\n\r\n917>: "));
}

// test_registry() has no crypto command, so the line is left out for how it starts and not for
// what it runs. The first up lands on "echo 1" as if nothing had come after it, and the silent
// second up shows that the crypto line is not stored further back either.
TEST(LineEditorHistory, LinesStartingWithCryptoAreNotKept) {
    static std::string first_up, second_up;
    with_shell([](ShellUnderTest& shell) {
        type_and_read(shell, "echo 1\r");
        type_and_read(shell, "crypto write 0 1 2 0 4 00112233\r");
        first_up = type_and_read(shell, "\x1b[A");
        second_up = type_and_read(shell, "\x1b[A");
    });
    EXPECT_EQ(visible(first_up), visible("\x1b[1G917>: echo 1\x1b[0K"));
    EXPECT_EQ(second_up, "");
}

TEST(LineEditorLimits, ALongPasteStopsAtTheLineLimitWithBellsAndTheHeapSurvives) {
    static std::string output;
    static std::string ran;
    static size_t free_during = 0;
    with_shell([](ShellUnderTest& shell) {
        // "echo " and 2043 letters fill the 2048 characters; 500 more only ring.
        std::string paste = "echo " + std::string(2043, 'a') + std::string(500, 'b');
        // The 2548 characters go in as chunks of at most 256. Reading after each chunk takes the
        // echo out of the pipe before more keys follow.
        for (size_t at = 0; at < paste.size(); at += 256) {
            output += type_and_read(shell, paste.substr(at, 256), 5);
        }
        free_during = memmgr_get_free_heap();
        ran = type_and_read(shell, "\r");
    });
    // The b's are refused one by one: 500 bells and no b echoed. The command then gets the 2043
    // a's alone.
    EXPECT_EQ(output, "echo " + std::string(2043, 'a') + std::string(500, '\x07'));
    EXPECT_EQ(ran, "\r\n" + std::string(2043, 'a') + "\r\n\r\n917>: ");
    EXPECT_GT(free_during, 100000u);
}

TEST(ShellCommands, KeysTypedDuringACommandReachItAndTheRestReachesTheShell) {
    static std::string output;
    // All keys go in with one send. The shell stops at the CR and runs ask, which takes abc; x and
    // y are left for the shell, which echoes them only after its new prompt.
    with_shell([](ShellUnderTest& shell) { output = type_and_read(shell, "ask\rabcxy"); });
    EXPECT_EQ(visible(output), visible("ask\r\n[abc]\r\n917>: xy"));
}

TEST(ShellCommands, HelpListsBothRegistriesThreeNamesARow) {
    static std::string output;
    with_shell([](ShellUnderTest& shell) {
        // Nine global commands and the three built-ins.
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : {"device_info", "uptime", "netstat", "top", "echo", "crypto",
                                 "free_blocks", "log", "free"}) {
            // The callback is never run here; help needs only the names, so echo serves for all
            // nine.
            cli_registry_add_command(registry, name, CliCommandFlagDefault, echo, nullptr);
        }
        cli_testing::hang_up(shell);
        shell = cli_testing::start_shell(registry);
        cli_testing::read_output(shell);
        output = type_and_read(shell, "help\r");
    });
    const std::string head = "help\r\nAvailable commands:\r\n\x1b[32m";
    const std::string tail = "\x1b[0m\r\nFind out more: " CLI_MANUAL_URL "\r\n917>: ";
    ASSERT_EQ(output.substr(0, head.size()), head) << visible(output);
    // Without this, the subtraction below could wrap and substr() would throw for a start past the
    // end.
    ASSERT_GE(output.size(), head.size() + tail.size());
    ASSERT_EQ(output.substr(output.size() - tail.size()), tail) << visible(output);
    const std::string grid = output.substr(head.size(), output.size() - head.size() - tail.size());
    // Four rows of three cells of 30 characters, each row ended by CR LF.
    ASSERT_EQ(grid.size(), 4u * (3 * 30 + 2)) << visible(grid);
    // Ignores the order of the cells but keeps repeats, so a command listed twice fails the
    // comparison.
    std::multiset<std::string> names;
    for (size_t row = 0; row < 4; ++row) {
        // A row is 92 characters: three cells of 30 and CR LF. The size check above keeps the last
        // one, 276 to 367, inside the grid.
        const std::string line = grid.substr(row * 92, 92);
        EXPECT_EQ(line.substr(90), "\r\n");
        for (size_t cell = 0; cell < 3; ++cell) {
            std::string name = line.substr(cell * 30, 30);
            // Strips the padding. For a blank cell find_last_not_of() gives npos, and npos + 1 is
            // 0, so the name becomes empty.
            name.erase(name.find_last_not_of(' ') + 1);
            names.insert(name);
        }
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"device_info", "uptime", "netstat", "top", "echo",
                                                 "crypto", "free_blocks", "log", "free", "help",
                                                 "?", "exit"}));
}

TEST(ShellCommands, FlagsChooseTheThreadAndTheStandardOutput) {
    static std::string output;
    with_shell([](ShellUnderTest& shell) {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "own", CliCommandFlagDefault, where_am_i, nullptr,
                                    1024);
        cli_registry_add_command(registry, "inline", CliCommandFlagUseShellThread, where_am_i,
                                 nullptr);
        // Still gets a thread of its own, but its output goes to the log: the terminal sees
        // nothing between the CR LF of Enter and the prompt.
        cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, where_am_i,
                                 nullptr);
        cli_testing::hang_up(shell);
        shell = cli_testing::start_shell(registry);
        cli_testing::read_output(shell);
        output = type_and_read(shell, "own\r");
        output += type_and_read(shell, "inline\r");
        output += type_and_read(shell, "quiet\r");
    });
    EXPECT_THAT(where, ElementsAre("own", "CliShell", "quiet"));
    // Without the pipe as standard output, the command writes to the log.
    EXPECT_EQ(visible(output),
              visible("own\r\nhere\r\n917>: inline\r\nhere\r\n917>: quiet\r\n\r\n917>: "));
    EXPECT_TRUE(sim::testing::log_contains("here"));
}

TEST(ShellCommands, AnExclusiveCommandRunsOnceAcrossShells) {
    static std::string second;
    static bool release = false;
    static std::string first;
    // Boots by itself instead of through with_shell(), because two shells must share one registry
    // for the exclusive rule to show.
    boot_threads([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(
            registry, "hold", CliCommandFlagExclusive,
            [](PipeSide*, QoroString*, void*) {
                while (!release) {
                    qoro_delay_tick(1);
                }
                out("done");
            },
            nullptr);
        ShellUnderTest a = cli_testing::start_shell(registry);
        ShellUnderTest b = cli_testing::start_shell(registry);
        cli_testing::read_output(a);
        cli_testing::read_output(b);
        // Returns once the echo of "hold" is out and the pipe is quiet, with the command still
        // running. That echo is dropped, so `first` starts at "done".
        type_and_read(a, "hold\r");
        second = type_and_read(b, "hold\r");
        release = true;
        first = cli_testing::read_output(a);
        second += type_and_read(b, "hold\r");  // free again
        cli_testing::hang_up(a);
        cli_testing::hang_up(b);
        done = true;
    });
    run();
    EXPECT_EQ(visible(second),
              visible("hold\r\n\x1b[31mcommand `hold` can only be run once, try closing other "
                      "instances of the CLI shell\x1b[0m\r\n917>: hold\r\n"
                      "done\r\n917>: "));
    EXPECT_EQ(first, "done\r\n917>: ");
}

struct EndCase {
    const char* name;
    const char* keys;
    // Stops where the shell does: after the CR LF for exit, right after ^D for Ctrl-D, with no
    // prompt behind either.
    const char* expected;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ShellEnd, EndsTheShellWithoutANewPromptAndReleasesItsMemory) {
    static std::string output;
    static bool ended = false;
    // Starts at 1 so that a body that never reaches the measurement fails the check.
    static size_t leaked = 1;
    boot_threads([] {
        qoro_log_set_level(QoroLogLevelDebug);
        CliRegistry* registry = test_registry();
        // Read after the registry exists, so only the shell and its pipe count.
        const size_t before = memmgr_get_free_heap();
        ShellUnderTest shell = cli_testing::start_shell(registry);
        cli_testing::read_output(shell);
        output = type_and_read(shell, GetParam().keys);
        // The terminal end is still open here, so the pipe can break only from the shell's side,
        // which proves that the shell ended by itself.
        ended = cli_testing::wait_for_end(shell);
        cli_testing::finish(shell);
        // Unsigned: if more were free than before, this would wrap to a huge number and fail as
        // well.
        leaked = before - memmgr_get_free_heap();
        done = true;
    });
    run();
    EXPECT_TRUE(ended);
    EXPECT_EQ(visible(output), visible(GetParam().expected));
    EXPECT_EQ(leaked, 0u);
    EXPECT_TRUE(sim::testing::log_contains("[D][CliShell] \x1b[0mStarted"));
    EXPECT_TRUE(sim::testing::log_contains("[D][CliShell] \x1b[0mStopped"));
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ShellEnd,
    ::testing::Values(EndCase{"exit", "echo 1\rexit\r", "echo 1\r\n1\r\n\r\n917>: exit\r\n"},
                      EndCase{"ctrl_d", "ab\x04", "ab^D"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(ShellEnd, AHangUpMidLineProcessesThePendingKeysThenStops) {
    static size_t leaked = 1;
    static std::vector<std::string> echoed;
    boot_threads([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(
            registry, "note", CliCommandFlagUseShellThread,
            [](PipeSide*, QoroString* args, void*) {
                echoed.push_back(qoro_string_get_cstr(args));
            },
            nullptr);
        const size_t before = memmgr_get_free_heap();
        ShellUnderTest shell = cli_testing::start_shell(registry);
        cli_testing::read_output(shell);
        // The keys still wait in the shell's pipe when the terminal hangs up.
        cli_testing::type(shell, "note a\rnote b\rnot");
        // Joins the shell, so both complete lines have run by the time the heap is read. The
        // trailing "not" has no CR and never becomes a command.
        cli_testing::hang_up(shell);
        leaked = before - memmgr_get_free_heap();
        done = true;
    });
    run();
    EXPECT_THAT(echoed, ElementsAre("a", "b"));
    EXPECT_EQ(leaked, 0u);
}

TEST(ShellStart, PrintsTheBannerThenThePrompt) {
    static std::string output;
    // with_shell() throws the first output away, and that output is the subject here.
    boot_threads([] {
        ShellUnderTest shell =
            cli_testing::start_shell(test_registry(), "917", [](void*) { out("Welcome"); });
        output = cli_testing::read_output(shell);
        cli_testing::hang_up(shell);
        done = true;
    });
    run();
    EXPECT_EQ(visible(output), visible(std::string("Welcome") + kPrompt));
}

TEST(ShellStart, WithoutAPromptTheLineStartsAfterTheMarker) {
    static std::string output;
    boot_threads([] {
        ShellUnderTest shell = cli_testing::start_shell(test_registry(), nullptr);
        output = cli_testing::read_output(shell);
        output += type_and_read(shell, "ab\x1b[H");
        cli_testing::hang_up(shell);
        done = true;
    });
    run();
    // The marker ">: " takes columns 1 to 3, so Home goes to column 4.
    EXPECT_EQ(visible(output), visible("\r\n>: ab\x1b[4G"));
}

TEST(ShellStart, AShellOnABrokenPipeEndsAtOnceAndFreesItsEnd) {
    static size_t leaked = 1;
    boot_threads([] {
        CliRegistry* registry = test_registry();
        const size_t before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        // Built by hand because start_shell() would start the shell with the terminal end still
        // open; here that end must be gone before the thread runs.
        CliShell* shell =
            cli_shell_alloc(cli_testing::quiet_motd, nullptr, pipe.bobs_side, registry);
        // The test never frees bobs_side itself; if the shell did not, the heap check would show
        // it.
        cli_shell_free_pipe_on_exit(shell);
        pipe_free(pipe.alices_side);
        cli_shell_start(shell);
        cli_shell_join(shell);
        cli_shell_free(shell);
        leaked = before - memmgr_get_free_heap();
        done = true;
    });
    run();
    EXPECT_EQ(leaked, 0u);
}

struct ShellMisuse {
    const char* name;
    void (*call)();
};

void PrintTo(const ShellMisuse& c, std::ostream* os) {
    *os << c.name;
}

class ShellChecks : public ::testing::TestWithParam<ShellMisuse> {};

TEST_P(ShellChecks, AreFatal) {
    static void (*call)() = nullptr;
    call = GetParam().call;
    // No run() here: the call is expected to halt the system, so the body has no `done` to set.
    boot_threads([] { call(); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ShellChecks,
    ::testing::Values(ShellMisuse{"null_banner",
                                  [] {
                                      // The second argument is null in valid calls too, so only
                                      // the missing banner can trip the check.
                                      cli_shell_alloc(nullptr, nullptr, pipe_alloc(8, 1).bobs_side,
                                                      cli_registry_alloc());
                                  }},
                      ShellMisuse{"null_pipe",
                                  [] {
                                      cli_shell_alloc(cli_testing::quiet_motd, nullptr, nullptr,
                                                      cli_registry_alloc());
                                  }},
                      ShellMisuse{"null_registry",
                                  [] {
                                      cli_shell_alloc(cli_testing::quiet_motd, nullptr,
                                                      pipe_alloc(8, 1).bobs_side, nullptr);
                                  }},
                      ShellMisuse{"prompt_while_running",
                                  [] {
                                      ShellUnderTest shell =
                                          cli_testing::start_shell(test_registry());
                                      cli_shell_set_prompt(shell.shell, "x");
                                  }},
                      ShellMisuse{"prompt_too_long",
                                  [] {
                                      CliShell* shell = cli_shell_alloc(
                                          cli_testing::quiet_motd, nullptr,
                                          pipe_alloc(8, 1).bobs_side, cli_registry_alloc());
                                      // 27 characters and ">: " make 30, exactly
                                      // CLI_SHELL_LINE_PROMPT_TEXT_MAX.
                                      cli_shell_set_prompt(shell, "a prompt of twenty-eight ch");
                                      // One more character makes 31, past the limit.
                                      cli_shell_set_prompt(shell, "a prompt of twenty-eight chr");
                                  }},
                      ShellMisuse{"null_shell", [] { cli_shell_start(nullptr); }}),
    [](const ::testing::TestParamInfo<ShellMisuse>& info) { return std::string(info.param.name); });

}  // namespace
