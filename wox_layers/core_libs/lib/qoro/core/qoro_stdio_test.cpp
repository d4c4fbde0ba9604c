// The C library's output and input on the calling thread's standard I/O.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "testing/stdio_probes.h"

using ::testing::ElementsAre;

namespace {

bool done = false;
std::vector<std::string> calls;
std::vector<int> results;

// Adds one entry for each callback call, so the tests see how the output was split as well as its
// text.
void record(const char* data, size_t size, void*) { calls.emplace_back(data, size); }

void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

}  // namespace

// The result 4 is three characters plus the line feed. The second log check shows that no carriage
// return is put before the line feed.
TEST(Stdio, PutsWritesTheTextAndALineFeedOnlyToTheLog) {
    sim::testing::boot_threads([] {
        results.push_back(stdio_probe_puts("abc"));
        done = true;
    });
    run();
    EXPECT_THAT(results, ElementsAre(4));
    EXPECT_TRUE(sim::testing::log_contains("abc\n"));
    EXPECT_FALSE(sim::testing::log_contains("abc\r"));
}

// The four single-character writes of "n=42" must reach the callback as one call, with the line
// feed in a call of its own. The results are the formatter's count, one byte written and fflush's
// 0.
TEST(Stdio, PrintfHandsOnCharacterByCharacterAndWholeLinesLeaveTogether) {
    sim::testing::boot_threads([] {
        qoro_thread_set_stdout_callback(record, nullptr);
        results.push_back(stdio_probe_printf_number("n=", 42));  // "n=42" stays buffered
        results.push_back(stdio_probe_putchar('\n'));
        results.push_back(stdio_probe_fflush_any());
        done = true;
    });
    run();
    EXPECT_THAT(results, ElementsAre(4, 1, 0));
    EXPECT_THAT(calls, ElementsAre("n=42", "\n"));
}

TEST(Stdio, FgetcReadsTheThreadsInputAndOtherStreamsGiveMinusOne) {
    sim::testing::boot_threads([] {
        qoro_thread_set_stdin_callback(
            [](char* buffer, size_t, QoroWait timeout, void*) -> size_t {
                // Gives no byte for any other timeout, so the first result also proves that the
                // read waits forever.
                if (timeout != QoroWaitForever) {
                    return 0;
                }
                buffer[0] = static_cast<char>(0xE9);
                return 1;
            },
            nullptr);
        results.push_back(stdio_probe_getchar());
        results.push_back(stdio_probe_fgetc_other_stream());
        // With the callback removed the next read yields no byte, which getchar reports as -1.
        qoro_thread_set_stdin_callback(nullptr, nullptr);
        results.push_back(stdio_probe_getchar());
        done = true;
    });
    run();
    EXPECT_THAT(results, ElementsAre(0xE9, -1, -1));
}
