/*
 * Computes a reflected CRC-32 from a 16-entry table built at compile time, looking up two nibbles
 * for each byte.
 */
#include "toolbox/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

// Four bits at a time: 64 bytes of table instead of 1 KiB.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for (uint32_t nibble = 0; nibble < 16; nibble++) {
        uint32_t crc = nibble;
        // Nibble 8 shifts down to 1 in three steps and becomes the polynomial itself in the
        // fourth.
        for (int bit = 0; bit < 4; bit++) {
            crc = (crc & 1u) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[nibble] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();

}  // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the inversion that ended the previous piece; with `size` 0 the two inversions cancel
    // and `crc` comes back unchanged.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        // The low nibble must go first, since the reflected form takes the least significant bits
        // first.
        crc = kNibbleTable[(crc ^ bytes[i]) & 0x0Fu] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0Fu] ^ (crc >> 4);
    }
    return ~crc;
}
