/*
 * Compares the checksum with known results for text, binary and empty input, then checks that a
 * buffer fed in two pieces gives the same result as in one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox/crc32.h"

namespace {

TEST(ToolboxCrc32, KnownVectors) {
    std::vector<uint8_t> all_bytes(256);
    for (size_t i = 0; i < all_bytes.size(); i++) {
        all_bytes[i] = static_cast<uint8_t>(i);
    }
    // Four 0xFF bytes cancel the inverted start value, so the register ends at zero and the final
    // inversion gives 0xFFFFFFFF.
    const std::vector<uint8_t> ones(4, 0xFF);
    const std::vector<uint8_t> zeros(4, 0x00);
    const std::string digits = "123456789";
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const struct {
        const void* data;
        size_t size;
        uint32_t crc;
    } cases[] = {
        {digits.data(), digits.size(), 0xCBF43926u},  // the check value
        {fox.data(), fox.size(), 0x414FA339u},
        {all_bytes.data(), all_bytes.size(), 0x29058C73u},
        {ones.data(), ones.size(), 0xFFFFFFFFu},
        {zeros.data(), zeros.size(), 0x2144DF1Cu},
        {digits.data(), 0, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32_calc_buffer(0, c.data, c.size), c.crc) << c.size;
    }
}

TEST(ToolboxCrc32, ContinuesFromThePreviousResultAtEverySplit) {
    const char* digits = "123456789";
    // Splits 0 and 9 leave one piece empty, so an empty piece must not disturb the running value
    // at either end.
    for (size_t split = 0; split <= 9; split++) {
        const uint32_t first = crc32_calc_buffer(0, digits, split);
        EXPECT_EQ(crc32_calc_buffer(first, digits + split, 9 - split), 0xCBF43926u) << split;
    }
}

}  // namespace
