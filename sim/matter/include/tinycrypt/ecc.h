/*
 * P-256 arithmetic of the small elliptic-curve library the Matter crypto layer
 * runs on. Numbers are "native": 8 words of 32 bits, least significant word
 * first; points are X then Y, 16 words. Byte strings are big-endian.
 *
 * Calls that can fail return UECC_SUCCESS (205) or another value. Every random
 * number the library needs comes from the function given to uECC_set_rng.
 */
#ifndef TINYCRYPT_ECC_H
#define TINYCRYPT_ECC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t uECC_word_t;

#define uECC_WORD_SIZE 4
#define NUM_ECC_WORDS 8
#define NUM_ECC_BYTES (uECC_WORD_SIZE * NUM_ECC_WORDS)
#define NUM_ECC_BITS 256

#define UECC_SUCCESS 0xCD
#define UECC_FAILURE 0x52

/* Fills `dest` with `size` random bytes; non-zero on success. */
typedef int (*uECC_RNG_Function)(uint8_t* dest, unsigned int size);

void uECC_set_rng(uECC_RNG_Function rng_function);
uECC_RNG_Function uECC_get_rng(void);

/* The curve: field prime p, group order n, generator G. */
extern const uECC_word_t curve_p[NUM_ECC_WORDS];
extern const uECC_word_t curve_n[NUM_ECC_WORDS];
extern const uECC_word_t curve_G[2 * NUM_ECC_WORDS];

/* 0 when `point` is on the curve; -1 for the all-zero point, -2 for a
 * coordinate not below p, -3 off the curve. */
int uECC_valid_point(const uECC_word_t* point);

/* result = scalar * point, with a randomised projective start. The scalar
 * must lie in [1, n-1] and the point on the curve. */
int EccPoint_mult_safer(uECC_word_t* result, const uECC_word_t* point, const uECC_word_t* scalar);

/* Co-Z addition of two points of one Jacobian Z: (X2, Y2) becomes P + Q and
 * (X1, Y1) becomes P, both on the new Z' = Z * (X2 - X1). */
void XYcZ_add(uECC_word_t* X1, uECC_word_t* Y1, uECC_word_t* X2, uECC_word_t* Y2);

/* X1 *= Z^2, Y1 *= Z^3 (mod p). */
void apply_z(uECC_word_t* X1, uECC_word_t* Y1, const uECC_word_t* Z);

/* Modular arithmetic on native numbers below `mod`. */
void uECC_vli_modMult(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right,
                      const uECC_word_t* mod);
void uECC_vli_modSub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right,
                     const uECC_word_t* mod);
/* The inverse of `input`; 0 for 0. */
void uECC_vli_modInv(uECC_word_t* result, const uECC_word_t* input, const uECC_word_t* mod);
/* result = product mod `mod`, for a product of 2 * NUM_ECC_WORDS words. */
void uECC_vli_mmod(uECC_word_t* result, const uECC_word_t* product, const uECC_word_t* mod);
/* result = left - right; returns the borrow. */
uECC_word_t uECC_vli_sub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right);

/* Big-endian bytes to native words and back. bytesToNative clears the words
 * the bytes cover first. */
void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes);
void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native);

#ifdef __cplusplus
}
#endif

#endif /* TINYCRYPT_ECC_H */
