// The P-256 library's arithmetic against mbed TLS's own curve.
#include "tinycrypt/ecc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "testing/ecc_testing.h"

namespace {

using namespace ecc_testing;

// Copies a bare word table into an array type, so that whole values can be compared with ==.
Native words_of(const uECC_word_t* words) {
    Native native{};
    std::copy(words, words + NUM_ECC_WORDS, native.begin());
    return native;
}

NativePoint generator_point() {
    NativePoint g{};
    std::copy(curve_G, curve_G + 2 * NUM_ECC_WORDS, g.begin());
    return g;
}

// Compares the hand-written tables with the group mbed TLS loads; a wrong word or a reversed word
// order would fail here.
TEST(Ecc, CurveTablesAreP256) {
    on_board([] {
        Reference ref;
        EXPECT_EQ(words_of(curve_p), to_native(ref.group.P));
        EXPECT_EQ(words_of(curve_n), to_native(ref.group.N));
        EXPECT_EQ(generator_point(), to_native(ref, ref.group.G));
    });
}

TEST(Ecc, BigEndianBytesBecomeLeastSignificantWordFirst) {
    std::array<uint8_t, 40> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes run from 0x01 to 0x28, so each one's value shows where it came from: the last
        // four, 25 26 27 28, must form word 0.
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    std::array<uECC_word_t, 12> native;
    // A nonzero fill makes stray writes visible. Forty bytes cover words 0 to 9, so words 10 and
    // 11 must keep it.
    native.fill(0xA5A5A5A5);
    uECC_vli_bytesToNative(native.data(), bytes.data(), 40);
    EXPECT_EQ(native[0], 0x25262728u);
    EXPECT_EQ(native[9], 0x01020304u);
    EXPECT_EQ(native[10], 0xA5A5A5A5u) << "only the words the bytes cover are cleared";

    std::array<uint8_t, 40> back{};
    uECC_vli_nativeToBytes(back.data(), 40, native.data());
    EXPECT_EQ(back, bytes);

    // A length that is not a whole number of words.
    const uint8_t three[] = {0x0A, 0x0B, 0x0C};
    // Word 0 still holds the earlier value, so the zero top byte expected below also proves that
    // it was cleared.
    uECC_vli_bytesToNative(native.data(), three, 3);
    EXPECT_EQ(native[0], 0x000A0B0Cu);
}

// Each bad point differs from the generator or from zero in one way, so that each return code is
// reached by its own cause.
TEST(Ecc, ValidPointTellsWhatIsWrong) {
    const NativePoint g = generator_point();
    NativePoint zero{};
    NativePoint x_is_p = g;
    // p is the smallest value out of range, so this tests the edge of the comparison.
    std::copy(curve_p, curve_p + NUM_ECC_WORDS, x_is_p.begin());
    NativePoint y_is_p = g;
    std::copy(curve_p, curve_p + NUM_ECC_WORDS, y_is_p.begin() + NUM_ECC_WORDS);
    NativePoint off_curve = g;
    // Index NUM_ECC_WORDS is the lowest word of Y, so the coordinate stays below p and the range
    // test passes.
    off_curve[NUM_ECC_WORDS] ^= 1;
    struct Case {
        const char* name;
        const NativePoint* point;
        int expected;
    };
    static const Case cases[] = {
        {"generator", &g, 0},   {"all zero", &zero, -1},           {"X = p", &x_is_p, -2},
        {"Y = p", &y_is_p, -2}, {"off the curve", &off_curve, -3},
    };
    on_board([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(uECC_valid_point(c.point->data()), c.expected) << c.name;
        }
    });
}

// Compares small multiples of G with the reference, then tries the largest permitted scalar and a
// base point other than G.
TEST(Ecc, ScalarMultiplicationMatchesMbedTls) {
    on_board([] {
        Reference ref;
        for (int k : {1, 2, 7, 0x10001}) {
            Native scalar{};
            scalar[0] = static_cast<uECC_word_t>(k);
            NativePoint result{};
            ASSERT_EQ(EccPoint_mult_safer(result.data(), curve_G, scalar.data()), UECC_SUCCESS);
            EXPECT_EQ(result, reference_multiple(ref, k)) << k;
        }
        // (n - 1) G = -G: same X, Y = p - Y.
        Native n_minus_1 = words_of(curve_n);
        // The lowest word of n is 0xFC632551, so subtracting 1 needs no borrow from the next word.
        n_minus_1[0] -= 1;
        NativePoint minus_g{};
        ASSERT_EQ(EccPoint_mult_safer(minus_g.data(), curve_G, n_minus_1.data()), UECC_SUCCESS);
        Native expected_y{};
        // The borrow can be ignored because G's Y is below p.
        uECC_vli_sub(expected_y.data(), curve_p, curve_G + NUM_ECC_WORDS);
        EXPECT_TRUE(std::equal(minus_g.begin(), minus_g.begin() + NUM_ECC_WORDS, curve_G));
        EXPECT_TRUE(
            std::equal(expected_y.begin(), expected_y.end(), minus_g.begin() + NUM_ECC_WORDS));
        // Any point of the curve, not only G.
        const NativePoint three_g = reference_multiple(ref, 3);
        Native five{};
        five[0] = 5;
        NativePoint fifteen_g{};
        // 5 * 3G must equal 15G, which would fail if the base point argument were ignored in
        // favour of G.
        ASSERT_EQ(EccPoint_mult_safer(fifteen_g.data(), three_g.data(), five.data()), UECC_SUCCESS);
        EXPECT_EQ(fifteen_g, reference_multiple(ref, 15));
    });
}

TEST(Ecc, ScalarMultiplicationRefusesWhatItCannotDo) {
    on_board([] {
        NativePoint result{};
        Native zero{};
        Native one{};
        one[0] = 1;
        // Zero and n are the values just outside [1, n-1]; both would lead to the point at
        // infinity, which has no native form.
        EXPECT_EQ(EccPoint_mult_safer(result.data(), curve_G, zero.data()), UECC_FAILURE);
        EXPECT_EQ(EccPoint_mult_safer(result.data(), curve_G, curve_n), UECC_FAILURE);
        NativePoint off_curve = generator_point();
        off_curve[0] ^= 1;
        EXPECT_EQ(EccPoint_mult_safer(result.data(), off_curve.data(), one.data()), UECC_FAILURE);
        // Its blinding needs the random source.
        uECC_set_rng(nullptr);
        // Point and scalar are both valid here, so the refusal can come only from the missing
        // source.
        EXPECT_EQ(EccPoint_mult_safer(result.data(), curve_G, one.data()), UECC_FAILURE);
        uECC_set_rng(failing_rng);
        EXPECT_EQ(EccPoint_mult_safer(result.data(), curve_G, one.data()), UECC_FAILURE);
    });
}

TEST(Ecc, CoZAdditionOfAffinePointsGivesTheirSum) {
    on_board([] {
        Reference ref;
        // 3G and 5G have different X values, as XYcZ_add requires.
        NativePoint p = reference_multiple(ref, 3);
        NativePoint q = reference_multiple(ref, 5);
        // Affine points share Z = 1; the sum comes out on Z' = X2 - X1.
        Native z{};
        // Taken before the addition, because XYcZ_add overwrites both points and does not return
        // the new Z.
        uECC_vli_modSub(z.data(), q.data(), p.data(), curve_p);
        XYcZ_add(p.data(), p.data() + NUM_ECC_WORDS, q.data(), q.data() + NUM_ECC_WORDS);
        // apply_z multiplies by powers of its argument, so dividing by Z takes the inverse.
        uECC_vli_modInv(z.data(), z.data(), curve_p);
        apply_z(q.data(), q.data() + NUM_ECC_WORDS, z.data());
        apply_z(p.data(), p.data() + NUM_ECC_WORDS, z.data());
        // The second pair holds the sum, 3G + 5G = 8G.
        EXPECT_EQ(q, reference_multiple(ref, 8));
        EXPECT_EQ(p, reference_multiple(ref, 3)) << "the first point on the new Z";
    });
}

TEST(Ecc, ModularArithmetic) {
    on_board([] {
        const Native gx = words_of(curve_G);
        const Native gy = words_of(curve_G + NUM_ECC_WORDS);
        Native one{};
        one[0] = 1;
        Native inverse{};
        Native product{};
        for (const uECC_word_t* mod : {curve_p, curve_n}) {
            // A value times its inverse must give 1, checked under both moduli because field and
            // scalar arithmetic share these functions.
            uECC_vli_modInv(inverse.data(), gx.data(), mod);
            uECC_vli_modMult(product.data(), inverse.data(), gx.data(), mod);
            EXPECT_EQ(product, one);
        }
        Native zero{};
        // A nonzero start shows that the zero result is written by the function and not left over.
        inverse.fill(7);
        uECC_vli_modInv(inverse.data(), zero.data(), curve_n);
        EXPECT_EQ(inverse, zero);

        // modSub wraps below zero, sub reports the borrow.
        Native difference{};
        // 1 - Gy is negative, so the result must be p - Gy + 1, built below by plain subtraction.
        uECC_vli_modSub(difference.data(), one.data(), gy.data(), curve_p);
        Native expected{};
        uECC_vli_sub(expected.data(), curve_p, gy.data());
        // The lowest word of p - Gy is 0xC840AE0A, so adding 1 does not carry.
        expected[0] += 1;
        EXPECT_EQ(difference, expected);
        // Unlike modSub, the plain subtraction leaves the wrapped value and reports it: 1 when
        // left is smaller, 0 the other way round.
        EXPECT_EQ(uECC_vli_sub(difference.data(), one.data(), gy.data()), 1u);
        EXPECT_EQ(uECC_vli_sub(difference.data(), gy.data(), one.data()), 0u);

        // A double-width number reduced whole: (n + 5) * 2^256 + 9 mod n = 5 * 2^256 + 9.
        std::array<uECC_word_t, 2 * NUM_ECC_WORDS> wide{};
        wide[0] = 9;
        std::copy(curve_n, curve_n + NUM_ECC_WORDS, wide.begin() + NUM_ECC_WORDS);
        // The upper half now holds n + 5; the lowest word of n has room for the 5 without a carry.
        wide[NUM_ECC_WORDS] += 5;
        Native reduced{};
        uECC_vli_mmod(reduced.data(), wide.data(), curve_n);
        Reference ref;
        mbedtls_mpi a;
        mbedtls_mpi_init(&a);
        EXPECT_EQ(mbedtls_mpi_lset(&a, 5), 0);
        // Builds 5 * 2^256 + 9 independently of the word arrays, then lets mbed TLS reduce it for
        // comparison.
        EXPECT_EQ(mbedtls_mpi_shift_l(&a, 256), 0);
        EXPECT_EQ(mbedtls_mpi_add_int(&a, &a, 9), 0);
        EXPECT_EQ(mbedtls_mpi_mod_mpi(&a, &a, &ref.group.N), 0);
        EXPECT_EQ(reduced, to_native(a));
        mbedtls_mpi_free(&a);
    });
}

}  // namespace
