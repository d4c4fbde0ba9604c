// The command registry, the usage line, the Ctrl+C poll and the argument readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli_shell_harness.h"
#include "containers/pipe.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"

using sim::testing::boot_threads;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Set as the last step of the boot thread bodies that are expected to finish. Since run() waits
// for it, the values a body stored earlier are complete when the expectations read them.
bool done = false;

// A failed ASSERT inside a helper ends the helper and not its caller, so the test is marked as
// failed but its remaining expectations are still evaluated.
void run() {
    ASSERT_TRUE(sim::testing::run_until_set(done));
}

// Two callbacks that do nothing but have different addresses: comparing the pointer tells which
// registration an entry came from.
void body_a(PipeSide*, QoroString*, void*) {}
void body_b(PipeSide*, QoroString*, void*) {}

// Reads the entries between lock and unlock and copies the names out, so the returned set stays
// usable after the registry has been freed.
std::set<std::string> names_of(CliRegistry* registry) {
    std::set<std::string> names;
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
        names.insert(entry.key());
    }
    cli_registry_unlock(registry);
    return names;
}

// The answer is stored before the temporary key is freed. The caller's result goes straight to the
// registry, so a test can see whether a failed lookup wrote to it.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    QoroString* key = qoro_string_alloc_set_str(name);
    const bool found = cli_registry_get_command(registry, key, result);
    qoro_string_free(key);
    return found;
}

}  // namespace

TEST(CliRegistry, AddingANameAgainReplacesItsEntryAndLookupsCopyTheWholeEntry) {
    // The thread body below captures nothing, so its results travel through statics, which a
    // lambda may use without a capture.
    static std::set<std::string> names;
    static CliRegistryCommand echo = {}, top = {}, untouched = {};
    // Starts at the value the test must not end with, so a lookup that never ran cannot pass for
    // one that found nothing.
    static bool missing_found = true;
    static int context = 0;
    boot_threads([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, body_a, nullptr);
        cli_registry_add_command_ex(registry, "top", CliCommandFlagExclusive, body_b, &context,
                                    2048);
        // Differs from the first "echo" in flags, callback, context and stack size, so an entry
        // that was only partly replaced would show up in one of the expectations.
        cli_registry_add_command_ex(registry, "echo", CliCommandFlagParallelUnsafe, body_b,
                                    &context, 1024);
        cli_registry_add_command(registry, "free", CliCommandFlagDefault, body_a, nullptr);
        names = names_of(registry);
        lookup(registry, "echo", &echo);
        lookup(registry, "top", &top);
        // The 77 is a marker: it must survive the failed lookup of "uptime", which shows that a
        // miss leaves the caller's structure as it was.
        untouched.stack_depth = 77;
        missing_found = lookup(registry, "uptime", &untouched);
        cli_registry_free(registry);
        done = true;
    });
    run();
    EXPECT_EQ(names, (std::set<std::string>{"echo", "top", "free"}));
    // The copies are examined after the registry is gone, so they are compared by value, and the
    // semaphore pointer is tested against null without being used.
    EXPECT_EQ(echo.execute_callback, body_b);
    EXPECT_EQ(echo.context, &context);
    EXPECT_EQ(echo.flags, CliCommandFlagParallelUnsafe);
    EXPECT_EQ(echo.stack_depth, 1024u);
    EXPECT_EQ(echo.run_semaphore, nullptr);
    EXPECT_EQ(top.stack_depth, 2048u);
    EXPECT_NE(top.run_semaphore, nullptr);  // only Exclusive commands get one
    EXPECT_FALSE(missing_found);
    EXPECT_EQ(untouched.stack_depth, 77u);
}

// Measures the free heap around a registry's whole life. Both the string key made in lookup() and
// the local command copy are finished with before the second measurement.
TEST(CliRegistry, TheDefaultStackIs4096AndFreeingReleasesEverything) {
    static size_t stack = 0;
    static size_t leaked = 1;
    boot_threads([] {
        const size_t before = memmgr_get_free_heap();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "log", CliCommandFlagDefault, body_a, nullptr);
        cli_registry_add_command(registry, "crypto", CliCommandFlagExclusive, body_a, nullptr);
        // Adding an exclusive command twice covers the replaced entry as well: if its semaphore
        // were not released, the heap difference below would not be zero.
        cli_registry_add_command(registry, "crypto", CliCommandFlagExclusive, body_b, nullptr);
        CliRegistryCommand command = {};
        lookup(registry, "log", &command);
        stack = command.stack_depth;
        cli_registry_free(registry);
        leaked = before - memmgr_get_free_heap();
        done = true;
    });
    run();
    EXPECT_EQ(stack, 4096u);
    EXPECT_EQ(leaked, 0u);
}

// One forbidden call and the text the halt must carry. The text tells a qoro_check failure from a
// qoro_assert failure, so a case also pins down which of the two guards the call.
struct Misuse {
    const char* name;
    void (*call)();
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Misuse. Without it a parameter would be printed as raw bytes.
void PrintTo(const Misuse& c, std::ostream* os) {
    *os << c.name;
}

class CliRegistryChecks : public ::testing::TestWithParam<Misuse> {};

TEST_P(CliRegistryChecks, AreFatal) {
    // The lambda given to boot_threads captures nothing, so the parameter's function pointer is
    // handed over through a static.
    static void (*call)() = nullptr;
    call = GetParam().call;
    boot_threads([] { call(); });
    EXPECT_TRUE(sim::testing::halted_with(GetParam().message));
}

// The last argument turns the name field into the test's suffix. GoogleTest needs these to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CliRegistryMisuse, CliRegistryChecks,
    ::testing::Values(Misuse{"space_in_name",
                             [] {
                                 // The shell cuts a command line at its first space to get the
                                 // name, so a name such as "free blocks" could not be reached: the
                                 // lookup would ask for "free".
                                 cli_registry_add_command(cli_registry_alloc(), "free blocks",
                                                          CliCommandFlagDefault, body_a, nullptr);
                             },
                             "qoro_check failed"},
                      Misuse{"null_name",
                             [] {
                                 cli_registry_add_command(cli_registry_alloc(), nullptr,
                                                          CliCommandFlagDefault, body_a, nullptr);
                             },
                             "qoro_check failed"},
                      Misuse{"null_callback",
                             [] {
                                 cli_registry_add_command(cli_registry_alloc(), "x",
                                                          CliCommandFlagDefault, nullptr, nullptr);
                             },
                             "qoro_check failed"},
                      Misuse{"null_registry",
                             [] {
                                 cli_registry_add_command(nullptr, "x", CliCommandFlagDefault,
                                                          body_a, nullptr);
                             },
                             "qoro_check failed"},
                      Misuse{"shell_thread_without_stdio",
                             [] {
                                 // Combining two enumerators with | gives an integer in C++, hence
                                 // the cast back to the flag type.
                                 cli_registry_add_command(
                                     cli_registry_alloc(), "x",
                                     static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                                 CliCommandFlagDontAttachStdio),
                                     body_a, nullptr);
                             },
                             "qoro_check failed"},
                      Misuse{"lock_null", [] { cli_registry_lock(nullptr); }, "qoro_assert failed"},
                      Misuse{"list_null", [] { (void)cli_registry_get_commands(nullptr); },
                             "qoro_assert failed"},
                      Misuse{"usage_without_command",
                             [] { cli_print_usage(nullptr, "x", nullptr); }, "qoro_check failed"},
                      Misuse{"usage_without_text", [] { cli_print_usage("x", nullptr, nullptr); },
                             "qoro_check failed"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// The usage line and the Ctrl+C poll, seen from a thread whose standard I/O is a pipe.
TEST(CliCommandSupport, UsageLinesAndTheCtrlCPollOnAPipe) {
    static std::string usage;
    static std::vector<int> polls;
    static std::string left_over;
    boot_threads([] {
        // The test body plays the terminal on alices_side while the command thread owns bobs_side.
        // Each thread frees its own end.
        PipeSideBundle pipe = pipe_alloc(256, 1);
        QoroThread* command = qoro_thread_alloc_ex(
            "command", 2048,
            [](void* context) -> int32_t {
                auto* side = static_cast<PipeSide*>(context);
                // Has to come before the first print, since it routes this thread's standard
                // output into the pipe that the terminal end reads.
                pipe_install_as_stdio(side);
                cli_print_usage("crypto list", "<partition>", nullptr);
                qoro_thread_stdout_write("|", 1);
                cli_print_usage("top", "<interval>", "-z");
                // The text must be in the pipe before the terminal end collects it at about tick
                // 50.
                qoro_thread_stdout_flush();
                polls.push_back(cli_is_pipe_broken_or_is_etx_next_char(side));  // nothing waits
                qoro_delay_tick(20);  // the terminal types "x"
                // A waiting byte other than Ctrl+C gives false but is taken out of the pipe, so a
                // command that polls this way loses keys typed ahead. The count of 0 that follows
                // confirms it.
                polls.push_back(cli_is_pipe_broken_or_is_etx_next_char(side));
                polls.push_back(static_cast<int>(pipe_bytes_available(side)));  // x was consumed
                qoro_delay_tick(20);  // then Ctrl+C and "y"
                polls.push_back(cli_is_pipe_broken_or_is_etx_next_char(side));
                polls.push_back(static_cast<int>(pipe_bytes_available(side)));  // y still waits
                qoro_delay_tick(20);  // the terminal hangs up
                polls.push_back(cli_is_pipe_broken_or_is_etx_next_char(side));
                pipe_free(side);
                return 0;
            },
            pipe.bobs_side);
        qoro_thread_start(command);
        // This offset puts the terminal's steps midway between the command's polls. The command
        // polls at about ticks 0, 20, 40 and 60; the terminal sends "x" at 10, sends Ctrl+C and
        // "y" at 30, and hangs up at 50. Changing one delay means checking the whole sequence
        // again.
        qoro_delay_tick(10);
        pipe_send(pipe.alices_side, "x", 1);
        qoro_delay_tick(20);
        // The hexadecimal escape ends before "y", which is not a hex digit. A following letter
        // from a to f would be swallowed into the escape.
        pipe_send(pipe.alices_side, "\x03y", 2);
        qoro_delay_tick(20);
        char buffer[256] = {};
        // Asks for just the bytes that are already there. The expected text is 79 characters long,
        // so it fits the 256-byte buffer.
        const size_t got =
            pipe_receive(pipe.alices_side, buffer, pipe_bytes_available(pipe.alices_side));
        usage.assign(buffer, got);
        // This is the hang-up. It comes after the output was collected and before the join, so the
        // command's last poll meets a broken pipe.
        pipe_free(pipe.alices_side);
        // Waiting here makes sure the final poll result is stored before done is set.
        qoro_thread_join(command);
        qoro_thread_free(command);
        done = true;
    });
    run();
    EXPECT_EQ(usage,
              "usage: crypto list <partition>|top: illegal option -- -z\r\nusage: top <interval>");
    // The booleans were stored as integers: a 1 from a poll means stop, while the third and fifth
    // values are byte counts.
    EXPECT_THAT(polls, ElementsAre(false, false, 0, true, 1, true));
}

namespace {

// On failure the expected value is -1, the number the test puts in beforehand, so these rows also
// show that the output is not written.
struct ReaderCase {
    const char* text;
    bool ok;
    int value;         // int reader
    const char* rest;  // the text afterwards
};

}  // namespace

TEST(CliArgs, IntegerReaderTakesTheFirstWordOrLeavesTheTextAlone) {
    // The prefixes select the base: 0x1F is 31, 0b101 is 5 and 017 is octal 15. On success the
    // rest loses white space at both ends, and 99999999999 fails because it does not fit a 32-bit
    // int.
    static const ReaderCase cases[] = {
        {"0x1F rest", true, 31, "rest"},
        {"abc", false, -1, "abc"},
        {"42", true, 42, ""},
        {"-5  \t two words \r\n", true, -5, "two words"},
        {"0b101 x", true, 5, "x"},
        {"017 x", true, 15, "x"},
        {"7x y", true, 7, "y"},  // parsing stops at a non-digit; the whole word goes
        {"", false, -1, ""},
        {" 5", false, -1, " 5"},  // the first word is empty
        {"99999999999 x", false, -1, "99999999999 x"},
    };
    static std::vector<std::string> results;
    boot_threads([] {
        for (const ReaderCase& c : cases) {
            QoroString* args = qoro_string_alloc_set_str(c.text);
            int value = -1;
            const bool ok = args_read_int_and_trim(args, &value);
            // Packs success, value and remaining text into one string, for example "1/31/rest", so
            // that a mismatch shows all three at once.
            results.push_back(std::to_string(ok) + "/" + std::to_string(value) + "/" +
                              qoro_string_get_cstr(args));
            qoro_string_free(args);
        }
        done = true;
    });
    run();
    // An ASSERT, since the loop below uses the same index for both arrays.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        const ReaderCase& c = cases[i];
        EXPECT_EQ(results[i], std::to_string(c.ok) + "/" + std::to_string(c.value) + "/" + c.rest)
            << "text: " << c.text;
    }
}

TEST(CliArgs, StringReaderAndFirstWordLength) {
    static std::vector<std::string> results;
    boot_threads([] {
        for (const char* text : {"read 1 2", "list", "", " x", "a  b\r\n"}) {
            QoroString* args = qoro_string_alloc_set_str(text);
            // The "?" marks an untouched output: it is still there in the two rows where the first
            // word is empty.
            QoroString* word = qoro_string_alloc_set_str("?");
            const size_t length = args_get_first_word_length(args);
            const bool ok = args_read_string_and_trim(args, word);
            results.push_back(std::to_string(length) + "/" + std::to_string(ok) + "/" +
                              qoro_string_get_cstr(word) + "/" + qoro_string_get_cstr(args));
            qoro_string_free(word);
            qoro_string_free(args);
        }
        done = true;
    });
    run();
    // Each entry reads length, success, word, rest. For "a  b" with a line ending, both inner
    // spaces and the ending are dropped, which leaves "b".
    EXPECT_THAT(results, ElementsAre("4/1/read/1 2", "4/1/list/", "0/0/?/", "0/0/?/ x", "1/1/a/b"));
}

TEST(CliArgs, HexReaderWantsExactlyTwoDigitsPerByteAndKeepsTheWord) {
    struct HexCase {
        const char* text;
        size_t count;
        bool ok;
    };
    // Four bytes need a first word of eight hex digits: seven, ten, or a "G" among them fail. A
    // count of 0 accepts only the empty word, and a leading space makes the first word empty.
    static const HexCase cases[] = {
        {"0011AaFf", 4, true},    {"0011AaFf rest", 4, true}, {"0011AAF", 4, false},
        {"0011AAFFEE", 4, false}, {"0011AAFG", 4, false},     {"", 0, true},
        {"00", 0, false},         {" 0011AaFf", 4, false},
    };
    static std::vector<int> oks;
    static std::vector<uint8_t> bytes;
    static std::string kept;
    boot_threads([] {
        for (const HexCase& c : cases) {
            QoroString* args = qoro_string_alloc_set_str(c.text);
            // Large enough for the biggest count in the table, which is 4.
            uint8_t out[8] = {};
            oks.push_back(args_read_hex_bytes(args, out, c.count));
            if (std::string(c.text) == "0011AaFf rest") {
                bytes.assign(out, out + 4);
                kept = qoro_string_get_cstr(args);
            }
            qoro_string_free(args);
        }
        done = true;
    });
    run();
    ASSERT_EQ(oks.size(), std::size(cases));
    for (size_t i = 0; i < oks.size(); ++i) {
        EXPECT_EQ(oks[i], cases[i].ok) << "text: " << cases[i].text;
    }
    EXPECT_THAT(bytes, ElementsAre(0x00, 0x11, 0xAA, 0xFF));
    // Unlike the integer and string readers, this one leaves the word in the text even when it
    // succeeds.
    EXPECT_EQ(kept, "0011AaFf rest");
}
