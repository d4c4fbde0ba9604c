// Tests of the P-256 library: a board thread to run in (its memory is the
// firmware heap) and a seeded random source.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>

#include "mbedtls/ecp.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "tinycrypt/ecc.h"

namespace ecc_testing {

using Native = std::array<uECC_word_t, NUM_ECC_WORDS>;
using NativePoint = std::array<uECC_word_t, 2 * NUM_ECC_WORDS>;

// The engine lives in a function-local static with a fixed seed, so a process that draws in the
// same order gets the same bytes on every run. Both sources below draw from it, so a draw by one
// shifts what the other gets next.
inline std::mt19937& generator() {
    static std::mt19937 engine(20202021);
    return engine;
}

// Takes one 32-bit draw for each byte and keeps its low 8 bits. The result 1 is tinycrypt's sign
// of success.
inline int seeded_rng(uint8_t* dest, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        dest[i] = static_cast<uint8_t>(generator()());
    }
    return 1;
}

// Leaves the buffer untouched and returns 0, which tinycrypt takes as a failed source.
inline int failing_rng(uint8_t*, unsigned) {
    return 0;
}

// Runs `body` in a thread of a booted board, with the seeded source set.
inline void on_board(std::function<void()> body) {
    // The lambda handed to the board captures nothing, so the body has to reach it through static
    // storage.
    static std::function<void()> stored;
    static bool done = false;
    stored = std::move(body);
    sim::testing::boot_threads([] {
        uECC_set_rng(seeded_rng);
        stored();
        done = true;
    });
    // The limit is 100 seconds of board time, not of the host's clock.
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 100 * sim::kSecond));
}

// mbed TLS's P-256, the reference the library is checked against.
struct Reference {
    mbedtls_ecp_group group;
    // The load is checked with EXPECT because a fatal ASSERT cannot be used in a constructor.
    Reference() {
        mbedtls_ecp_group_init(&group);
        EXPECT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
    }
    ~Reference() { mbedtls_ecp_group_free(&group); }
};

// Turns tinycrypt's convention (1 is success) into mbed TLS's (0 is success, anything else an
// error).
inline int reference_rng(void*, unsigned char* out, size_t size) {
    return seeded_rng(out, static_cast<unsigned>(size)) == 1 ? 0 : -1;
}

// Goes through 32 big-endian bytes, the form both libraries share. Small values are padded with
// leading zeros; a value wider than 32 bytes fails the EXPECT.
inline Native to_native(const mbedtls_mpi& value) {
    std::array<uint8_t, NUM_ECC_BYTES> bytes{};
    EXPECT_EQ(mbedtls_mpi_write_binary(&value, bytes.data(), bytes.size()), 0);
    Native native{};
    uECC_vli_bytesToNative(native.data(), bytes.data(), NUM_ECC_BYTES);
    return native;
}

// The uncompressed form is one format byte, then X, then Y: 1 + 32 + 32 = 65 bytes. X is therefore
// read from offset 1 and Y from offset 33. The point at infinity is encoded as a single zero byte,
// so it comes out as all zeros.
inline NativePoint to_native(Reference& ref, const mbedtls_ecp_point& point) {
    std::array<uint8_t, 1 + 2 * NUM_ECC_BYTES> encoded{};
    size_t length = 0;
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&ref.group, &point, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                             &length, encoded.data(), encoded.size()),
              0);
    NativePoint native{};
    uECC_vli_bytesToNative(native.data(), encoded.data() + 1, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(native.data() + NUM_ECC_WORDS, encoded.data() + 1 + NUM_ECC_BYTES,
                           NUM_ECC_BYTES);
    return native;
}

// The inverse of the scalar conversion; `out` must already be initialised and stays the caller's
// to free.
inline void to_mpi(mbedtls_mpi* out, const uECC_word_t* native) {
    std::array<uint8_t, NUM_ECC_BYTES> bytes{};
    uECC_vli_nativeToBytes(bytes.data(), NUM_ECC_BYTES, native);
    EXPECT_EQ(mbedtls_mpi_read_binary(out, bytes.data(), bytes.size()), 0);
}

// k * G by mbed TLS, for a small k.
inline NativePoint reference_multiple(Reference& ref, int k) {
    mbedtls_mpi scalar;
    mbedtls_ecp_point point;
    mbedtls_mpi_init(&scalar);
    mbedtls_ecp_point_init(&point);
    EXPECT_EQ(mbedtls_mpi_lset(&scalar, k), 0);
    // mbed TLS uses the random source only to blind the computation, so the product does not
    // depend on it, though the shared engine moves on.
    EXPECT_EQ(mbedtls_ecp_mul(&ref.group, &point, &scalar, &ref.group.G, reference_rng, nullptr),
              0);
    const NativePoint native = to_native(ref, point);
    mbedtls_ecp_point_free(&point);
    mbedtls_mpi_free(&scalar);
    return native;
}

}  // namespace ecc_testing
