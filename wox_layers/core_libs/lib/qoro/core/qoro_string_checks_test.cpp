// QoroString's misuse ends in the crash report with the failed expression.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "containers/containers_core.h"
#include "qoro/core/qoro_string.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

namespace {

// The name becomes the suffix of the test's name, so gtest needs it unique and made of letters,
// digits and underscores.
struct Misuse {
    const char* name;
    void (*body)();
    const char* message;
};

class StringMisuse : public ::testing::TestWithParam<Misuse> {};

}  // namespace

TEST_P(StringMisuse, CrashesWithTheFailedExpression) {
    // Static because the lambda given to boot_threads captures nothing and could not reach a local
    // variable.
    static void (*body)() = nullptr;
    body = GetParam().body;
    sim::testing::boot_threads([] { body(); });
    // The result is not checked: a body that returns without a crash runs into the ten-second
    // limit, and the missing log text then fails the test.
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, 10 * sim::kSecond);
    // The prefix and the line end keep a longer expression from passing for the expected one.
    EXPECT_THAT(sim::testing::log_text(),
                ::testing::HasSubstr(std::string("[test] ") + GetParam().message + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringMisuse,
    ::testing::Values(
        Misuse{"null_handle", [] { qoro_string_size(nullptr); }, "string"},
        Misuse{"char_at_the_end",
               [] { qoro_string_get_char(qoro_string_alloc_set_str("abc"), 3); },
               "index < string->storage.size()"},
        Misuse{"set_n_past_the_source",
               [] {
                   QoroString* source = qoro_string_alloc_set_str("abc");
                   // Offset 4 lies beyond the three characters; offset 3, equal to the size, would
                   // pass.
                   qoro_string_set_n(qoro_string_alloc(), source, 4, 1);
               },
               "offset <= source_size"},
        Misuse{"move_onto_itself",
               [] {
                   QoroString* s = qoro_string_alloc();
                   qoro_string_move(s, s);
               },
               "destination != source"},
        Misuse{"growing_past_the_heap",
               [] {
                   QoroString* s = qoro_string_alloc();
                   for (;;) {
                       // Nothing but the failed allocation ends this loop.
                       qoro_string_cat_str(s, "0123456789abcdef0123456789abcdef");
                   }
               },
               "out of memory"},
        Misuse{"capacity_overflow", [] { containers_grow_capacity(SIZE_MAX); }, "AbortHandler"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });
