/*
 * Tests the three hex conversions from the single character up to the string. Outputs are filled
 * with 0xEE beforehand, so the tests can tell a byte that was written from one that was left
 * alone, on failure as well as on success.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox/hex.h"

namespace {

TEST(ToolboxHex, NibbleOfEveryCharacter) {
    const std::string digits = "0123456789ABCDEF";
    // An int counter can reach 128 and end the loop, which a signed char could not; the cast then
    // covers all 256 character codes.
    for (int code = -128; code < 128; code++) {
        const char c = static_cast<char>(code);
        uint8_t nibble = 0xEE;
        const bool ok = hex_char_to_hex_nibble(c, &nibble);
        // Lower-case digits are moved to upper case, so the position in `digits` is the expected
        // nibble: 'c' becomes 'C' at position 12.
        const size_t upper = digits.find(static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c));
        if (c != '\0' && upper != std::string::npos) {
            EXPECT_TRUE(ok) << code;
            EXPECT_EQ(nibble, upper) << code;
        } else {
            EXPECT_FALSE(ok) << code;
            EXPECT_EQ(nibble, 0xEE) << "left alone: " << code;
        }
    }
}

TEST(ToolboxHex, ByteFromTwoCharacters) {
    const struct {
        char hi, low;
        bool ok;
        uint8_t value;
    } cases[] = {{'0', 'a', true, 0x0A},  {'F', 'f', true, 0xFF},  {'7', '0', true, 0x70},
                 {'g', '0', false, 0xEE}, {'0', 'g', false, 0xEE}, {' ', '1', false, 0xEE}};
    // The pair '0', 'g' matters most: a valid high digit followed by a bad low one must still
    // leave 0xEE in place.
    for (const auto& c : cases) {
        uint8_t value = 0xEE;
        EXPECT_EQ(hex_char_to_uint8(c.hi, c.low, &value), c.ok) << c.hi << c.low;
        EXPECT_EQ(value, c.value) << c.hi << c.low;
    }
}

TEST(ToolboxHex, StringToBytes) {
    const struct {
        const char* text;
        size_t bytes_count;
        bool ok;
        std::vector<uint8_t> bytes;  // what was written
    } cases[] = {
        {"0aFF", 2, true, {0x0A, 0xFF}},
        {"0g", 2, false, {}},
        {"abc", 2, true, {0xAB}},  // the odd last character is ignored
        {"", 2, false, {}},
        {"0aFF", 0, false, {}},
        {"0aFF", 1, true, {0x0A}},  // at most bytes_count
        {"0aZZ11", 3, false, {0x0A}},
        {"00112233445566778899aabbccddeeff",
         16,
         true,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF}},
    };
    for (const auto& c : cases) {
        QoroString* string = qoro_string_alloc_set_str(c.text);
        // The spare byte reveals a write beyond `bytes_count`, and it gives the buffer a real
        // address even when `bytes_count` is 0.
        std::vector<uint8_t> bytes(c.bytes_count + 1, 0xEE);
        // Starting at 99 proves that the function sets the count itself, also when nothing is
        // converted.
        size_t written = 99;
        EXPECT_EQ(hex_string_to_bytes(string, bytes.data(), c.bytes_count, &written), c.ok)
            << c.text;
        EXPECT_EQ(written, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + written), c.bytes) << c.text;
        // For "0aZZ11" this checks indices 1 to 3, the last of them being the spare byte.
        for (size_t i = written; i < bytes.size(); i++) {
            EXPECT_EQ(bytes[i], 0xEE) << c.text << " byte " << i << " is untouched";
        }
        // The count is optional.
        EXPECT_EQ(hex_string_to_bytes(string, bytes.data(), c.bytes_count, nullptr), c.ok);
        qoro_string_free(string);
    }
}

}  // namespace
