/*
 * Runs the three strict integer parsers over tables of inputs and compares error code, value and
 * end position for each row. A row goes through check(), which calls the parser it names with
 * pre-filled outputs, so that the promise to leave them alone on an error is tested together with
 * the result. The tables cover base detection, signs and range limits, and explicit bases; a last
 * test passes null outputs directly, which check() never does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "toolbox/strint.h"

namespace {

enum Parser { kU32, kI32, kU16 };

// One row of a table. `value` is 64 bits wide so that 4294967295 and INT32_MIN both fit without
// wrapping. On an error row `value` and `end` are not compared, and the tables put 0 there.
struct Case {
    Parser parser;
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;  // when no error
    size_t end;     // offset of `end` when no error
};

constexpr StrintParseError kOk = StrintParseNoError;
constexpr StrintParseError kSign = StrintParseSignError;
constexpr StrintParseError kAbsent = StrintParseAbsentError;
constexpr StrintParseError kOverflow = StrintParseOverflowError;

// Runs one parser; on an error neither `out` nor `end` may change.
void check(const Case& c) {
    SCOPED_TRACE(::testing::Message()
                 << "parser " << c.parser << " text \"" << c.text << "\" base " << int(c.base));
    // The address of this byte lies outside every input text, so an `end` that still equals it was
    // not written by the parser.
    static char sentinel;
    char* const untouched_end = &sentinel;
    char* end = untouched_end;
    StrintParseError error;
    int64_t value = 0;
    bool out_touched = false;
    switch (c.parser) {
        case kU32: {
            // The fill pattern differs from every expected value in the tables. A parser that
            // stored a partial result, or 0, before failing would therefore show up as a changed
            // `out`.
            uint32_t out = 0xA5A5A5A5u;
            error = strint_to_uint32(c.text, &end, &out, c.base);
            value = out;
            out_touched = out != 0xA5A5A5A5u;
            break;
        }
        case kI32: {
            int32_t out = 0x5A5A5A5A;
            error = strint_to_int32(c.text, &end, &out, c.base);
            value = out;
            out_touched = out != 0x5A5A5A5A;
            break;
        }
        case kU16: {
            uint16_t out = 0xA5A5;
            error = strint_to_uint16(c.text, &end, &out, c.base);
            value = out;
            out_touched = out != 0xA5A5;
            break;
        }
    }
    EXPECT_EQ(error, c.error);
    if (c.error == kOk) {
        EXPECT_EQ(value, c.value);
        // For char pointers EXPECT_EQ compares addresses, not text, which is what an offset check
        // needs.
        EXPECT_EQ(end, c.text + c.end);
    } else {
        EXPECT_FALSE(out_touched);
        EXPECT_EQ(end, untouched_end);
    }
}

// A prefix that no digit follows is an absent number, as in "0x" and "0b2". In "08" the 0 already
// counts as a number, so parsing succeeds with 0 and stops at the 8, offset 1. White space counts
// towards the offset: six such characters and the 9 give 7.
TEST(ToolboxStrint, DetectsTheBaseWithBaseZero) {
    const Case cases[] = {
        {kU32, "0x1F", 0, kOk, 31, 4},
        {kU32, "0X1f", 0, kOk, 31, 4},
        {kU32, "0b101", 0, kOk, 5, 5},
        {kU32, "0B11", 0, kOk, 3, 4},
        {kU32, "017", 0, kOk, 15, 3},
        {kU32, "0", 0, kOk, 0, 1},  // a lone 0 is the octal prefix and still 0
        {kU32, "08", 0, kOk, 0, 1},
        {kU32, "42", 0, kOk, 42, 2},
        {kU32, " 42abc", 0, kOk, 42, 3},
        {kU32, "\t\n\v\f\r 9", 0, kOk, 9, 7},
        {kU32, "+7", 0, kOk, 7, 2},
        {kU32, "", 0, kAbsent, 0, 0},
        {kU32, "   ", 0, kAbsent, 0, 0},
        {kU32, "0x", 0, kAbsent, 0, 0},
        {kU32, "0b2", 0, kAbsent, 0, 0},
        {kU32, "abc", 0, kAbsent, 0, 0},
        {kU32, "+", 0, kAbsent, 0, 0},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// The unsigned parsers refuse a minus sign even for "-0", and a second sign is a sign error for
// signed and unsigned alike. The signed range is lopsided: 2147483648 overflows, but the same
// digits after a minus are INT32_MIN.
TEST(ToolboxStrint, SignsAndLimits) {
    const Case cases[] = {
        {kU32, "4294967295", 0, kOk, 4294967295, 10},
        {kU32, "0xFFFFFFFF", 0, kOk, 4294967295, 10},
        {kU32, "4294967296", 0, kOverflow, 0, 0},
        {kU32, "0x100000000", 0, kOverflow, 0, 0},
        {kU32, "99999999999", 0, kOverflow, 0, 0},
        {kU32, "-1", 0, kSign, 0, 0},
        {kU32, "-0", 0, kSign, 0, 0},
        {kU32, "+-7", 0, kSign, 0, 0},
        {kU32, "--7", 0, kSign, 0, 0},
        {kI32, "-2147483648", 0, kOk, INT32_MIN, 11},
        {kI32, "2147483647", 0, kOk, INT32_MAX, 10},
        {kI32, "2147483648", 0, kOverflow, 0, 0},
        {kI32, "-2147483649", 0, kOverflow, 0, 0},
        {kI32, "-0x10", 0, kOk, -16, 5},
        {kI32, "-0", 0, kOk, 0, 2},
        {kI32, "-+1", 0, kSign, 0, 0},
        {kI32, " -12 rest", 0, kOk, -12, 4},
        {kU16, "65535", 0, kOk, 65535, 5},
        {kU16, "0xFFFF", 0, kOk, 65535, 6},
        {kU16, "65536", 0, kOverflow, 0, 0},
        {kU16, "-1", 0, kSign, 0, 0},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// When a prefix does not belong to the base, its letter is either a digit or the end of the
// number. "0b12" in base 16 reads all four characters as 0xB12, while "0x1" in base 2 yields 0 and
// stops at the x. Base 36 uses the whole alphabet: "zz" is 35 * 36 + 35 = 1295.
TEST(ToolboxStrint, ExplicitBaseSkipsOnlyItsOwnPrefix) {
    const Case cases[] = {
        // "0b" is not a prefix in base 16: the b is a digit.
        {kU32, "0b12", 16, kOk, 0xB12, 4},
        {kU32, "0B1", 16, kOk, 0xB1, 3},
        {kU32, "0x1F", 16, kOk, 31, 4},
        {kU32, "0X1f", 16, kOk, 31, 4},
        {kU32, "1F", 16, kOk, 31, 2},
        {kU32, "0x", 16, kAbsent, 0, 0},
        {kU32, "0b101", 2, kOk, 5, 5},
        {kU32, "101", 2, kOk, 5, 3},
        {kU32, "0x1", 2, kOk, 0, 1},
        // A leading 0 is a digit in bases 8 and 10.
        {kU32, "017", 8, kOk, 15, 3},
        {kU32, "0", 8, kOk, 0, 1},
        {kU32, "08", 8, kOk, 0, 1},
        {kU32, "010", 10, kOk, 10, 3},
        {kU32, "0x12", 10, kOk, 0, 1},
        {kU32, "0b1", 10, kOk, 0, 1},
        {kU32, "zz", 36, kOk, 1295, 2},
        {kU32, "ffffffff", 16, kOk, 0xFFFFFFFF, 8},
        {kU32, "100000000", 16, kOverflow, 0, 0},
        {kI32, "-0x80000000", 16, kOk, INT32_MIN, 11},
        {kU16, "0b1111111111111111", 2, kOk, 0xFFFF, 18},
        {kU16, "10000000000000000", 2, kOverflow, 0, 0},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(ToolboxStrint, OutAndEndAreOptional) {
    EXPECT_EQ(strint_to_uint32("12", nullptr, nullptr, 0), StrintParseNoError);
    EXPECT_EQ(strint_to_int32("-12", nullptr, nullptr, 10), StrintParseNoError);
    EXPECT_EQ(strint_to_uint16("x", nullptr, nullptr, 0), StrintParseAbsentError);
}

}  // namespace
