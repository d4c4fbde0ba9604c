// The mbed TLS build on the board: known answers through both of its
// interfaces, its threading on the core's mutexes and its memory from the
// firmware heap.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "mbedtls/sha256.h"
#include "psa/crypto.h"
#include "qoro/core/memmgr.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "sl_mbedtls.h"

namespace {

// Counter bytes; enough to seed the DRBG, and the same in every run.
uint8_t entropy_counter = 0;

}  // namespace

extern "C" {
// The chip's TRNG on the device; the firmware's own comes with its crypto layer.
int mbedtls_hardware_poll(void*, unsigned char* output, size_t len, size_t* olen) {
    for (size_t i = 0; i < len; ++i) {
        output[i] = entropy_counter++;
    }
    *olen = len;
    return 0;
}
}

namespace {

constexpr char kAbc[] = "abc";
constexpr std::array<uint8_t, 32> kSha256Abc = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad,
};

bool done = false;

// Runs `body` in a thread of a booted board, with the library's threading installed.
void on_board(void (*body)()) {
    static void (*stored)() = nullptr;
    stored = body;
    sim::testing::boot_threads([] {
        sl_mbedtls_init();
        stored();
        done = true;
    });
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 100 * sim::kSecond));
}

std::array<uint8_t, 32> digest;
int status = -1;

TEST(MbedtlsPort, Sha256OfAbcThroughPsa) {
    on_board([] {
        size_t length = 0;
        status = psa_crypto_init();
        if (status == PSA_SUCCESS) {
            status = psa_hash_compute(PSA_ALG_SHA_256, reinterpret_cast<const uint8_t*>(kAbc),
                                      std::strlen(kAbc), digest.data(), digest.size(), &length);
        }
    });
    EXPECT_EQ(status, PSA_SUCCESS);
    EXPECT_EQ(digest, kSha256Abc);
}

TEST(MbedtlsPort, Sha256OfAbcThroughLegacyInterface) {
    on_board([] {
        status = mbedtls_sha256(reinterpret_cast<const unsigned char*>(kAbc), std::strlen(kAbc),
                                digest.data(), /*is224=*/0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(digest, kSha256Abc);
}

TEST(MbedtlsPort, KeyMemoryComesFromTheFirmwareHeap) {
    static size_t free_before = 0;
    static size_t free_with_key = 0;
    static size_t free_after = 0;
    on_board([] {
        status = psa_crypto_init();
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
        psa_set_key_bits(&attributes, 128);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT);
        psa_set_key_algorithm(&attributes, PSA_ALG_CCM);
        const std::array<uint8_t, 16> key{};
        free_before = memmgr_get_free_heap();
        psa_key_id_t id = 0;
        status |= psa_import_key(&attributes, key.data(), key.size(), &id);
        free_with_key = memmgr_get_free_heap();
        status |= psa_destroy_key(id);
        free_after = memmgr_get_free_heap();
    });
    EXPECT_EQ(status, PSA_SUCCESS);
    EXPECT_LT(free_with_key, free_before);
    EXPECT_EQ(free_after, free_before);
}

// The library's compute costs board time as on the chip: a P-256 signature
// at the core's 180 MHz takes tens of milliseconds, not nothing.
TEST(MbedtlsPort, AnEcdsaP256SignatureTakesTensOfBoardMilliseconds) {
    static sim::Time took = 0;
    static size_t signature_length = 0;
    on_board([] {
        sim::cpu::set_core_clock_hz(180000000);
        status = psa_crypto_init();
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_bits(&attributes, 256);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        psa_key_id_t key = 0;
        status |= psa_generate_key(&attributes, &key);
        std::array<uint8_t, PSA_SIGNATURE_MAX_SIZE> signature{};
        const sim::Time start = sim::Board::get().now();
        status |= psa_sign_hash(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kSha256Abc.data(),
                                kSha256Abc.size(), signature.data(), signature.size(),
                                &signature_length);
        took = sim::Board::get().now() - start;
        status |= psa_destroy_key(key);
    });
    EXPECT_EQ(status, PSA_SUCCESS);
    EXPECT_EQ(signature_length, 64u);
    EXPECT_GE(took, 10 * sim::kMillisecond);
    EXPECT_LE(took, 100 * sim::kMillisecond);
}

}  // namespace
