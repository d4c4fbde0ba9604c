// The mbed TLS build: known answers through both of its interfaces, and its
// memory taken from the firmware heap's entry points.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mbedtls/sha256.h"
#include "psa/crypto.h"

namespace {

size_t fw_callocs = 0;
size_t fw_frees = 0;

// Counter bytes; enough to seed the DRBG, and the same in every run.
uint8_t entropy_counter = 0;

}  // namespace

extern "C" {

// What the firmware heap provides on the device; the library must reach these,
// not the host's calloc and free.
void* qoro_fw_calloc(size_t count, size_t size) {
    ++fw_callocs;
    return std::calloc(count, size);
}

void qoro_fw_free(void* ptr) {
    if (ptr != nullptr) {
        ++fw_frees;
    }
    std::free(ptr);
}

// The chip's TRNG on the device.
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

TEST(MbedtlsPort, Sha256OfAbcThroughPsa) {
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    std::array<uint8_t, PSA_HASH_LENGTH(PSA_ALG_SHA_256)> digest{};
    size_t length = 0;
    ASSERT_EQ(psa_hash_compute(PSA_ALG_SHA_256, reinterpret_cast<const uint8_t*>(kAbc),
                               std::strlen(kAbc), digest.data(), digest.size(), &length),
              PSA_SUCCESS);
    EXPECT_EQ(length, kSha256Abc.size());
    EXPECT_EQ(digest, kSha256Abc);
}

TEST(MbedtlsPort, Sha256OfAbcThroughLegacyInterface) {
    std::array<uint8_t, 32> digest{};
    ASSERT_EQ(mbedtls_sha256(reinterpret_cast<const unsigned char*>(kAbc), std::strlen(kAbc),
                             digest.data(), /*is224=*/0),
              0);
    EXPECT_EQ(digest, kSha256Abc);
}

TEST(MbedtlsPort, KeyMemoryComesFromTheFirmwareHeap) {
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
    psa_set_key_bits(&attributes, 128);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT);
    psa_set_key_algorithm(&attributes, PSA_ALG_CCM);
    const std::array<uint8_t, 16> key{};

    const size_t callocs_before = fw_callocs;
    const size_t frees_before = fw_frees;
    psa_key_id_t id = 0;
    ASSERT_EQ(psa_import_key(&attributes, key.data(), key.size(), &id), PSA_SUCCESS);
    EXPECT_GT(fw_callocs, callocs_before);
    ASSERT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    EXPECT_GT(fw_frees, frees_before);
    mbedtls_psa_crypto_free();
}

}  // namespace
