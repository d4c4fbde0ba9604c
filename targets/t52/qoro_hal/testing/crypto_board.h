// Test support for the crypto layer and the key store: a board whose
// network processor runs, with the records "wifi" and "nvm" as the
// firmware's start-up leaves them, and an independent reader of the key
// area.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/clock.h"

namespace crypto_board {

// Runs `body` in a firmware thread once the processor runs and "nvm" is
// published; fails the test unless it ends within `within`.
void run(std::function<void()> body, sim::Time within = 120 * sim::kSecond);

// The key area's bytes as they are in the flash model (0..0x4FFF).
std::vector<uint8_t>& key_area();

// A record as an outside reader sees it, with zlib's CRC over the header's
// first 24 bytes and the data padded with zeros to 996.
struct Record {
    uint32_t offset;
    uint32_t magic;
    uint16_t reserved;
    uint16_t size;
    uint32_t type;
    uint32_t flags;
    uint32_t id;
    uint32_t reserved1;
    uint32_t crc32;
    uint32_t zlib_crc32;
    std::vector<uint8_t> data;
};
// The chain of records from `start` (relative to the key area) until an
// erased magic.
std::vector<Record> records(uint32_t start = 0, uint32_t end = 0x4000);

}  // namespace crypto_board
