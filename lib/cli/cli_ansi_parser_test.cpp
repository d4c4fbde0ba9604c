// The ANSI key parser: byte sequences to key combinations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_ansi_parser.h"

namespace {

// Lies outside 0 to 255, the range that `bytes` produces, so no input byte can be taken for a
// time-out.
constexpr int kTimeout = -1;  // in a sequence: the input goes quiet

// Holds the modifier and key as plain ints, so a case can write 'a' and CliKeyUp side by side; the
// defaulted comparison lets EXPECT_EQ compare whole vectors.
struct Combo {
    int modifiers;
    int key;
    bool operator==(const Combo&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the two numbers when a comparison
// fails.
void PrintTo(const Combo& combo, std::ostream* os) {
    *os << "{" << combo.modifiers << ", " << combo.key << "}";
}

// Every done result of the sequence, in order.
std::vector<Combo> parse(const std::vector<int>& input) {
    // Zero-initialised, which is the Initial state, so each case starts with a fresh parser.
    CliAnsiParser parser = {};
    std::vector<Combo> combos;
    for (int byte : input) {
        const CliAnsiParserResult result =
            byte == kTimeout ? cli_ansi_parser_feed_timeout(&parser)
                             : cli_ansi_parser_feed(&parser, static_cast<char>(byte));
        if (result.is_done) {
            combos.push_back({result.result.modifiers, result.result.key});
        } else {
            // A result that is not done must be {0, 0}; this is checked after every byte and
            // time-out, so the cases need not list the unfinished steps.
            EXPECT_EQ(result.result.modifiers, 0);
            EXPECT_EQ(result.result.key, 0);
        }
    }
    return combos;
}

// Goes through unsigned char, so bytes from 0x80 up stay positive. With a signed char, 0xFF would
// become -1 and be read as kTimeout.
std::vector<int> bytes(const std::string& text) {
    std::vector<int> out;
    for (unsigned char c : text) {
        out.push_back(c);
    }
    return out;
}

// Lets a case put a time-out between pieces of text. The left side is taken by value and extended,
// so the caller's vector is unchanged.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The name becomes part of the GoogleTest test name, so it must be unique and made of letters,
// digits and underscores.
struct ParseCase {
    const char* name;
    std::vector<int> input;
    std::vector<Combo> expected;
};

// Shows the case by its name instead of a dump of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyParserSequences : public ::testing::TestWithParam<ParseCase> {};

// Compares the full list of completed keys, so an extra key fails the test just as a missing or
// wrong one does.
TEST_P(KeyParserSequences, GiveTheirKeyCombinations) {
    EXPECT_EQ(parse(GetParam().input), GetParam().expected);
}

// A hex escape in a C++ string takes in every hex digit that follows. "\x1bx" is ESC and x, but
// ESC and a letter from a to f must be written as two adjacent literals. The modified cases check
// the digit's mapping: 5 gives 4 (Ctrl), 3 gives 2 (Alt) and 9 gives 8 (Meta).
INSTANTIATE_TEST_SUITE_P(
    KeyParser, KeyParserSequences,
    ::testing::Values(
        ParseCase{"letter", bytes("a"), {{CliModKeyNo, 'a'}}},
        ParseCase{"enter", bytes("\r"), {{CliModKeyNo, CliKeyCR}}},
        ParseCase{"ctrl_c", bytes("\x03"), {{CliModKeyNo, CliKeyETX}}},
        ParseCase{"lone_escape_times_out",
                  bytes("\x1b") + std::vector<int>{kTimeout},
                  {{CliModKeyNo, CliKeyEsc}}},
        ParseCase{"double_escape", bytes("\x1b\x1b"), {{CliModKeyNo, CliKeyEsc}}},
        ParseCase{"alt_letter", bytes("\x1bx"), {{CliModKeyAlt, 'x'}}},
        ParseCase{"up", bytes("\x1b[A"), {{CliModKeyNo, CliKeyUp}}},
        ParseCase{"down", bytes("\x1b[B"), {{CliModKeyNo, CliKeyDown}}},
        ParseCase{"right", bytes("\x1b[C"), {{CliModKeyNo, CliKeyRight}}},
        ParseCase{"left", bytes("\x1b[D"), {{CliModKeyNo, CliKeyLeft}}},
        ParseCase{"end", bytes("\x1b[F"), {{CliModKeyNo, CliKeyEnd}}},
        ParseCase{"home", bytes("\x1b[H"), {{CliModKeyNo, CliKeyHome}}},
        ParseCase{"unknown_final", bytes("\x1b[Z"), {{CliModKeyNo, CliKeyUnrecognized}}},
        ParseCase{"e_and_g_are_not_keys",
                  bytes("\x1b[E\x1b[G"),
                  {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, CliKeyUnrecognized}}},
        ParseCase{"ctrl_right", bytes("\x1b[1;5C"), {{CliModKeyCtrl, CliKeyRight}}},
        ParseCase{"ctrl_left", bytes("\x1b[1;5D"), {{CliModKeyCtrl, CliKeyLeft}}},
        ParseCase{"alt_up", bytes("\x1b[1;3A"), {{CliModKeyAlt, CliKeyUp}}},
        ParseCase{"meta_end", bytes("\x1b[1;9F"), {{CliModKeyMeta, CliKeyEnd}}},
        // Bit 0 is dropped, not subtracted: 2 is Alt as well.
        ParseCase{"two_is_alt", bytes("\x1b[1;2H"), {{CliModKeyAlt, CliKeyHome}}},
        ParseCase{"one_without_semicolon", bytes("\x1b[1x"), {{CliModKeyNo, CliKeyUnrecognized}}},
        // A partial sequence that goes quiet is dropped; the next byte starts afresh.
        ParseCase{"partial_sequence_times_out",
                  bytes("\x1b[") + std::vector<int>{kTimeout} + bytes("A"),
                  {{CliModKeyNo, 'A'}}},
        ParseCase{"timeout_when_idle", std::vector<int>{kTimeout}, {}},
        ParseCase{"keys_after_a_sequence",
                  bytes("\x1b[1;5Cab"),
                  {{CliModKeyCtrl, CliKeyRight}, {CliModKeyNo, 'a'}, {CliModKeyNo, 'b'}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Tries all 256 byte values and collects those that name a key. They come out in ascending order,
// so the expected string is sorted, and a letter added to or removed from the mapping changes it.
TEST(KeyParserMnemonics, OnlySixLettersAreKeys) {
    std::string keys;
    for (int c = 0; c < 256; ++c) {
        if (cli_ansi_key_from_mnemonic(static_cast<char>(c)) != CliKeyUnrecognized) {
            keys.push_back(static_cast<char>(c));
        }
    }
    EXPECT_EQ(keys, "ABCDFH");
}

}  // namespace
