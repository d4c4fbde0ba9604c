/*
 * Offers P-256 arithmetic on arrays of 32-bit words, mostly by turning operands into mbed TLS
 * numbers or points, computing there and turning the result back. Words run least significant
 * first while byte strings are big-endian, so the conversion helpers carry most of the detail.
 * Functions that return a status report failure through it; the void ones pass each mbed TLS
 * result to must(), which stops. The one mutable shared state is the random source, which has to
 * be set before a point multiplication can succeed.
 */
#include "tinycrypt/ecc.h"

#include <string.h>

#include "ecc_i.h"
#include "mbedtls/platform_util.h"
#include "qoro/core/qoro_check.h"

// Least significant word first, so the last entry holds the top 32 bits. less_than and
// native_to_mpi both depend on that order.
const uECC_word_t curve_p[NUM_ECC_WORDS] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF,
};
const uECC_word_t curve_n[NUM_ECC_WORDS] = {
    0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF,
};
// X fills the first NUM_ECC_WORDS words and Y the rest, each least significant word first. Point
// arguments here use the same layout.
const uECC_word_t curve_G[2 * NUM_ECC_WORDS] = {
    0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2,
    0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B, 0x4FE342E2,
};

namespace uecc {
namespace {

// Null until uECC_set_rng is called, and random_source reports failure for as long as it is null.
uECC_RNG_Function rng_function = nullptr;

constexpr size_t kWordsPerPoint = 2 * NUM_ECC_WORDS;

// Words to little-endian bytes explicitly, so that the host's and the chip's
// byte order do not matter.
void words_to_le_bytes(uint8_t* bytes, const uECC_word_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < uECC_WORD_SIZE; ++b) {
            // The shift selects a byte by value, not by its place in memory: 0x11223344 becomes 44
            // 33 22 11 on any host.
            bytes[i * uECC_WORD_SIZE + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
    }
}

void le_bytes_to_words(uECC_word_t* words, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uECC_word_t word = 0;
        for (size_t b = 0; b < uECC_WORD_SIZE; ++b) {
            // The cast comes before the shift because a byte promoted to int and shifted by 24
            // could reach the sign bit.
            word |= static_cast<uECC_word_t>(bytes[i * uECC_WORD_SIZE + b]) << (8 * b);
        }
        words[i] = word;
    }
}

// ORs all the words together instead of returning at the first nonzero one, so the loop length
// does not depend on the value.
bool is_zero(const uECC_word_t* words, size_t count) {
    uECC_word_t bits = 0;
    for (size_t i = 0; i < count; ++i) {
        bits |= words[i];
    }
    return bits == 0;
}

// left < right, from the most significant word down.
bool less_than(const uECC_word_t* left, const uECC_word_t* right) {
    // The test happens before the decrement, so the body sees NUM_ECC_WORDS - 1 down to 0 and the
    // unsigned index is never used after wrapping.
    for (size_t i = NUM_ECC_WORDS; i-- > 0;) {
        if (left[i] != right[i]) {
            // The highest differing word decides. Equal numbers fall through to false, which is
            // how uECC_valid_point refuses a coordinate equal to p.
            return left[i] < right[i];
        }
    }
    return false;
}

// Field arithmetic on mbed TLS numbers; every result reduced into [0, mod).
struct Field {
    // Borrowed, not owned: the number behind it must outlive the Field.
    const mbedtls_mpi* mod;
    // mbed TLS returns a remainder that is never negative, so sub may go below zero first: 3 - 5
    // is -2, which modulo 7 becomes 5.
    void reduce(mbedtls_mpi* x) const { must(mbedtls_mpi_mod_mpi(x, x, mod)); }
    // r may be the same number as a or b, which the in-place squaring in XYcZ_add uses.
    void mul(mbedtls_mpi* r, const mbedtls_mpi* a, const mbedtls_mpi* b) const {
        must(mbedtls_mpi_mul_mpi(r, a, b));
        reduce(r);
    }
    void sub(mbedtls_mpi* r, const mbedtls_mpi* a, const mbedtls_mpi* b) const {
        must(mbedtls_mpi_sub_mpi(r, a, b));
        reduce(r);
    }
};

}  // namespace

int native_to_mpi(mbedtls_mpi* out, const uECC_word_t* native, size_t words) {
    uint8_t bytes[2 * NUM_ECC_BYTES];
    // Two field widths are allowed because uECC_vli_mmod passes a double-width product. The check
    // must precede the copy, since it bounds the write into bytes.
    qoro_check(words <= 2 * NUM_ECC_WORDS);
    words_to_le_bytes(bytes, native, words);
    const int result = mbedtls_mpi_read_binary_le(out, bytes, words * uECC_WORD_SIZE);
    // The bytes may be a secret scalar from EccPoint_mult_safer. A plain memset on a buffer about
    // to go out of scope could be optimised away.
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    return result;
}

int mpi_to_native(uECC_word_t* native, size_t words, const mbedtls_mpi* in) {
    uint8_t bytes[NUM_ECC_BYTES];
    qoro_check(words <= NUM_ECC_WORDS);
    // Pads short numbers with zero bytes and fails if the number needs more than the given words;
    // native is then left unchanged. Values reduced by a modulus of the same width fit.
    const int result = mbedtls_mpi_write_binary_le(in, bytes, words * uECC_WORD_SIZE);
    if (result == 0) {
        le_bytes_to_words(native, bytes, words);
    }
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    return result;
}

namespace {

// The uncompressed encoding, 0x04 X Y, is mbed TLS's public way in and out of a point.
constexpr size_t kEncodedPointBytes = 1 + 2 * NUM_ECC_BYTES;

int read_encoded(const mbedtls_ecp_group* group, mbedtls_ecp_point* out, const uint8_t* encoded) {
    return mbedtls_ecp_point_read_binary(group, out, encoded, kEncodedPointBytes);
}

}  // namespace

// Lays out the tag, X at offset 1 and Y right after it, both big-endian. Reading this form does
// not test the curve equation, so a caller with an unchecked point needs mbedtls_ecp_check_pubkey
// as well, as in uECC_valid_point.
int native_to_point(const mbedtls_ecp_group* group, mbedtls_ecp_point* out,
                    const uECC_word_t* native) {
    uint8_t encoded[kEncodedPointBytes];
    encoded[0] = 0x04;
    uECC_vli_nativeToBytes(encoded + 1, NUM_ECC_BYTES, native);
    uECC_vli_nativeToBytes(encoded + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES, native + NUM_ECC_WORDS);
    return read_encoded(group, out, encoded);
}

int point_to_native(const mbedtls_ecp_group* group, uECC_word_t* native,
                    const mbedtls_ecp_point* in) {
    uint8_t encoded[kEncodedPointBytes];
    size_t length = 0;
    const int result = mbedtls_ecp_point_write_binary(group, in, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                      &length, encoded, sizeof(encoded));
    // mbed TLS encodes the point at infinity as a single byte and reports success, so the length
    // test is what turns it into an error.
    if (result != 0 || length != kEncodedPointBytes) {
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    }
    uECC_vli_bytesToNative(native, encoded + 1, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(native + NUM_ECC_WORDS, encoded + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES);
    return 0;
}

int bytes_to_point(const mbedtls_ecp_group* group, mbedtls_ecp_point* out, const uint8_t* bytes) {
    uint8_t encoded[kEncodedPointBytes];
    encoded[0] = 0x04;
    // The input is big-endian already, X then Y, so it follows the tag without any word
    // conversion.
    memcpy(encoded + 1, bytes, 2 * NUM_ECC_BYTES);
    return read_encoded(group, out, encoded);
}

int point_x_to_bytes(const mbedtls_ecp_group* group, uint8_t* x, const mbedtls_ecp_point* in) {
    uint8_t encoded[kEncodedPointBytes];
    size_t length = 0;
    int result = mbedtls_ecp_point_write_binary(group, in, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                                encoded, sizeof(encoded));
    // X starts right after the tag. Infinity fails the length test even with a zero result, and x
    // stays unwritten on failure.
    if (result == 0 && length == kEncodedPointBytes) {
        memcpy(x, encoded + 1, NUM_ECC_BYTES);
    } else {
        result = MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    }
    // For uECC_shared_secret the X inside this buffer is the secret itself, so it is wiped on both
    // paths.
    mbedtls_platform_zeroize(encoded, sizeof(encoded));
    return result;
}

// Translates between opposite conventions: the library's generator returns 0 for failure, while
// mbed TLS takes 0 as success.
int random_source(void*, unsigned char* out, size_t length) {
    // Read once, so the null test and the call use the same pointer value.
    const uECC_RNG_Function rng = rng_function;
    // The length test guards the narrowing cast, which would otherwise drop high bits and leave
    // part of out unfilled.
    if (rng == nullptr || length > UINT32_MAX || rng(out, static_cast<unsigned>(length)) == 0) {
        return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    }
    return 0;
}

// Any nonzero code trips the check, so a zero modulus or a missing inverse stops here as well as a
// failed allocation.
void must(int mbedtls_result) {
    qoro_check(mbedtls_result == 0);
}

}  // namespace uecc

using namespace uecc;

// A nullptr withdraws the source; key generation, signing and point multiplication then return
// failure.
void uECC_set_rng(uECC_RNG_Function function) {
    rng_function = function;
}

uECC_RNG_Function uECC_get_rng(void) {
    return rng_function;
}

// The order of the tests fixes the code returned: -1 for all zero, -2 for a coordinate of p or
// more, -3 for the rest. Only 0 means valid.
int uECC_valid_point(const uECC_word_t* point) {
    if (is_zero(point, kWordsPerPoint)) {
        return -1;
    }
    if (!less_than(point, curve_p) || !less_than(point + NUM_ECC_WORDS, curve_p)) {
        return -2;
    }
    Curve curve;
    Point candidate;
    if (!curve.loaded() || native_to_point(&curve, &candidate, point) != 0 ||
        mbedtls_ecp_check_pubkey(&curve, &candidate) != 0) {
        // Also reached when the curve fails to load or memory runs out, so -3 does not prove that
        // the point is off the curve.
        return -3;
    }
    return 0;
}

// The point is validated before the scalar is used, so an off-curve point never reaches the
// multiplication. result is written by the last step alone and is unchanged on failure.
int EccPoint_mult_safer(uECC_word_t* result, const uECC_word_t* point, const uECC_word_t* scalar) {
    if (uECC_valid_point(point) != 0) {
        return UECC_FAILURE;
    }
    Curve curve;
    Point in;
    Point out;
    Mpi k;
    if (!curve.loaded() || native_to_point(&curve, &in, point) != 0 ||
        native_to_mpi(&k, scalar, NUM_ECC_WORDS) != 0) {
        return UECC_FAILURE;
    }
    // mbed TLS refuses a scalar outside [1, n-1] and randomises the start
    // point's Jacobian coordinates with the random source.
    if (mbedtls_ecp_mul(&curve, &out, &k, &in, random_source, nullptr) != 0 ||
        mbedtls_ecp_is_zero(&out) || point_to_native(&curve, result, &out) != 0) {
        return UECC_FAILURE;
    }
    return UECC_SUCCESS;
}

// Both inputs must share one Z and have different X values, as equal ones make A, B and C zero and
// the formula does not double. Afterwards X2, Y2 hold the sum and X1, Y1 the first point again,
// both on the old Z times (x2 - x1). That new Z is not returned, so the caller has to track it.
void XYcZ_add(uECC_word_t* X1, uECC_word_t* Y1, uECC_word_t* X2, uECC_word_t* Y2) {
    Mpi p, x1, y1, x2, y2, t;
    must(native_to_mpi(&p, curve_p, NUM_ECC_WORDS));
    must(native_to_mpi(&x1, X1, NUM_ECC_WORDS));
    must(native_to_mpi(&y1, Y1, NUM_ECC_WORDS));
    must(native_to_mpi(&x2, X2, NUM_ECC_WORDS));
    must(native_to_mpi(&y2, Y2, NUM_ECC_WORDS));
    const Field f{&p};
    // Meloni's co-Z addition: with A = (x2 - x1)^2, B = x1 A, C = x2 A and
    // D = (y2 - y1)^2, the sum is x3 = D - B - C, y3 = (y2 - y1)(B - x3) - y1 (C - B),
    // and P on the same Z is (B, y1 (C - B)).
    f.sub(&t, &x2, &x1);
    // In plain arithmetic, (1, 2) and (3, 5) give A = 4, B = 4, C = 12, D = 9, x3 = -7, y3 = 3 *
    // 11 - 2 * 8 = 17 and a first point of (4, 16).
    f.mul(&t, &t, &t);    // A
    f.mul(&x1, &x1, &t);  // B
    f.mul(&x2, &x2, &t);  // C
    // y2 now keeps y2 - y1, which both D and y3 need.
    f.sub(&y2, &y2, &y1);
    f.mul(&t, &y2, &y2);  // D
    f.sub(&t, &t, &x1);
    f.sub(&t, &t, &x2);  // x3
    // x2 turns from C into C - B, so this has to follow the step that takes C from x3.
    f.sub(&x2, &x2, &x1);
    f.mul(&y1, &y1, &x2);  // y1 (C - B)
    // C - B is no longer needed, so x2 is reused for B - x3.
    f.sub(&x2, &x1, &t);
    f.mul(&y2, &y2, &x2);
    f.sub(&y2, &y2, &y1);  // y3
    // x1 still holds B and y1 holds y1 (C - B), which is the first point on the new Z; t holds x3.
    must(mpi_to_native(X1, NUM_ECC_WORDS, &x1));
    must(mpi_to_native(Y1, NUM_ECC_WORDS, &y1));
    must(mpi_to_native(X2, NUM_ECC_WORDS, &t));
    must(mpi_to_native(Y2, NUM_ECC_WORDS, &y2));
}

// Scales X by Z^2 and Y by Z^3: Z = 2 takes (3, 5) to (12, 40). Given the inverse of a point's Z,
// it brings Jacobian coordinates back to affine ones.
void apply_z(uECC_word_t* X1, uECC_word_t* Y1, const uECC_word_t* Z) {
    Mpi p, x, y, z, z_power;
    must(native_to_mpi(&p, curve_p, NUM_ECC_WORDS));
    must(native_to_mpi(&x, X1, NUM_ECC_WORDS));
    must(native_to_mpi(&y, Y1, NUM_ECC_WORDS));
    must(native_to_mpi(&z, Z, NUM_ECC_WORDS));
    const Field f{&p};
    f.mul(&z_power, &z, &z);
    f.mul(&x, &x, &z_power);
    // Z^2 becomes Z^3 only after X has used it; swapping these steps would scale X wrongly.
    f.mul(&z_power, &z_power, &z);
    f.mul(&y, &y, &z_power);
    must(mpi_to_native(X1, NUM_ECC_WORDS, &x));
    must(mpi_to_native(Y1, NUM_ECC_WORDS, &y));
}

// The operands need not be reduced beforehand. result is written last, so it may be the same array
// as an input.
void uECC_vli_modMult(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right,
                      const uECC_word_t* mod) {
    Mpi m, a, b, r;
    must(native_to_mpi(&m, mod, NUM_ECC_WORDS));
    must(native_to_mpi(&a, left, NUM_ECC_WORDS));
    must(native_to_mpi(&b, right, NUM_ECC_WORDS));
    Field{&m}.mul(&r, &a, &b);
    must(mpi_to_native(result, NUM_ECC_WORDS, &r));
}

// A difference below zero wraps by the modulus: 1 - 3 modulo 7 gives 5.
void uECC_vli_modSub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right,
                     const uECC_word_t* mod) {
    Mpi m, a, b, r;
    must(native_to_mpi(&m, mod, NUM_ECC_WORDS));
    must(native_to_mpi(&a, left, NUM_ECC_WORDS));
    must(native_to_mpi(&b, right, NUM_ECC_WORDS));
    Field{&m}.sub(&r, &a, &b);
    must(mpi_to_native(result, NUM_ECC_WORDS, &r));
}

void uECC_vli_modInv(uECC_word_t* result, const uECC_word_t* input, const uECC_word_t* mod) {
    // Zero has no inverse and mbed TLS would report an error, stopping in must(). The library's
    // answer for it is zero.
    if (is_zero(input, NUM_ECC_WORDS)) {
        memset(result, 0, NUM_ECC_BYTES);
        return;
    }
    Mpi m, a, r;
    must(native_to_mpi(&m, mod, NUM_ECC_WORDS));
    must(native_to_mpi(&a, input, NUM_ECC_WORDS));
    // mod itself is not caught by the zero test, yet has no inverse either, so passing it stops in
    // must().
    must(mbedtls_mpi_inv_mod(&r, &a, &m));
    must(mpi_to_native(result, NUM_ECC_WORDS, &r));
}

// product must have 2 * NUM_ECC_WORDS readable words; result receives NUM_ECC_WORDS.
void uECC_vli_mmod(uECC_word_t* result, const uECC_word_t* product, const uECC_word_t* mod) {
    Mpi m, a;
    must(native_to_mpi(&m, mod, NUM_ECC_WORDS));
    must(native_to_mpi(&a, product, 2 * NUM_ECC_WORDS));
    Field{&m}.reduce(&a);
    must(mpi_to_native(result, NUM_ECC_WORDS, &a));
}

uECC_word_t uECC_vli_sub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < NUM_ECC_WORDS; ++i) {
        const uint64_t difference =
            static_cast<uint64_t>(left[i]) - static_cast<uint64_t>(right[i]) - borrow;
        result[i] = static_cast<uECC_word_t>(difference);
        // A negative difference wraps in 64 bits and fills the upper half: 0 - 1 stores 0xFFFFFFFF
        // and borrows 1 from the next word.
        borrow = (difference >> 32) != 0 ? 1 : 0;
    }
    // A 1 means left was smaller and result holds left - right + 2^256.
    return static_cast<uECC_word_t>(borrow);
}

void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes) {
    // Rounds up to whole words, so 3 bytes take one word and 40 bytes take ten.
    const int words = (num_bytes + uECC_WORD_SIZE - 1) / uECC_WORD_SIZE;
    // The loop ORs bytes in, so the words must start at zero. Words beyond the rounded length are
    // left alone.
    memset(native, 0, static_cast<size_t>(words) * sizeof(uECC_word_t));
    for (int i = 0; i < num_bytes; ++i) {
        // The byte's weight, counted from the least significant end. Of 40 bytes, byte 0 has
        // position 39 and lands in word 9, shifted by 24.
        const int position = num_bytes - 1 - i;
        native[position / uECC_WORD_SIZE] |= static_cast<uECC_word_t>(bytes[i])
                                             << (8 * (position % uECC_WORD_SIZE));
    }
}

// Inverse of uECC_vli_bytesToNative for the same length. Bytes of the number above num_bytes are
// dropped without notice.
void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native) {
    for (int i = 0; i < num_bytes; ++i) {
        const int position = num_bytes - 1 - i;
        bytes[i] = static_cast<uint8_t>(native[position / uECC_WORD_SIZE] >>
                                        (8 * (position % uECC_WORD_SIZE)));
    }
}
