// Tests of the crypto platform layer: a board thread with the hardware
// random generator up and the P-256 library reaching it, and hex helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/CHIPCryptoPAL.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "tinycrypt/ecc.h"

namespace crypto_pal_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string to_hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0F];
    }
    return hex;
}

// As the platform manager gives the P-256 library its random source.
inline int random_through_pal(uint8_t* dest, unsigned size) {
    return chip::Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Runs `body` in a thread of a booted board.
inline void on_board(std::function<void()> body) {
    static std::function<void()> stored;
    static bool done = false;
    stored = std::move(body);
    sim::testing::boot_threads([] {
        qoro_hal_random_init();
        uECC_set_rng(random_through_pal);
        stored();
        done = true;
    });
    sim::testing::run_to(done, 600 * sim::kSecond);
}

}  // namespace crypto_pal_testing
