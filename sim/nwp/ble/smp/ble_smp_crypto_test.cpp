#include "ble_smp_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ble_aes.h"
#include "ble_smp_test_support.h"

namespace sim::nwp::ble::smp {
namespace {

using test::from_msb_hex;
using test::to_msb_hex;

struct AesCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C.1 and SP 800-38A F.1.1.
TEST(BleAes, EncryptsKnownAnswers) {
    const AesCase cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
         "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "ae2d8a571e03ac9c9eb76fac45af8e51",
         "f5d3d58503b9699de785895a96fdbaaf"},
    };
    for (const AesCase& c : cases) {
        // The cipher reads MSB-first blocks; the helpers give air order, so
        // reverse them back.
        Key key = from_msb_hex<16>(c.key);
        Key block = from_msb_hex<16>(c.plain);
        std::reverse(key.begin(), key.end());
        std::reverse(block.begin(), block.end());
        aes128_encrypt(key.data(), block.data(), block.data());
        std::reverse(block.begin(), block.end());
        EXPECT_EQ(to_msb_hex(block), c.cipher) << c.key << " " << c.plain;
    }
}

// The published Bluetooth sample data of the security functions `e`, `ah`,
// `c1` and `s1`, each checked through the air-order interface the host and
// the central use.
struct SampleCase {
    const char* name;
    std::string (*compute)();
    const char* expected;
};

std::string sample_ah() {
    const uint32_t hash = ah(from_msb_hex<16>("ec0234a357c8ad05341010a60a397d9b"), 0x708194);
    char text[8];
    std::snprintf(text, sizeof(text), "%06x", hash);
    return text;
}

std::string sample_c1() {
    const PairingCommand preq = {0x01, 0x01, 0x00, 0x00, 0x10, 0x07, 0x07};  // 0x07071000000101
    const PairingCommand pres = {0x02, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05};  // 0x05000800000302
    return to_msb_hex(c1(Key{}, from_msb_hex<16>("5783D52156AD6F0E6388274EC6702EE0"), preq, pres,
                         kAddressTypeRandom, from_msb_hex<6>("A1A2A3A4A5A6"), kAddressTypePublic,
                         from_msb_hex<6>("B1B2B3B4B5B6")));
}

std::string sample_s1() {
    return to_msb_hex(s1(Key{}, from_msb_hex<16>("000F0E0D0C0B0A091122334455667788"),
                         from_msb_hex<16>("010203040506070899AABBCCDDEEFF00")));
}

std::string sample_e() {
    // e(k, r XOR p1) is c1's first step in the same sample.
    return to_msb_hex(e(Key{}, from_msb_hex<16>("5283dd2156ae6d096498274ec7712ee1")));
}

TEST(BleSmpCrypto, MatchesTheCoreSampleData) {
    const SampleCase cases[] = {
        {"e", sample_e, "02c7aa2a9857ac866ff91232df0e3c95"},
        {"ah", sample_ah, "0dfbaa"},
        {"c1", sample_c1, "1e1e3fef878988ead2a74dc5bef13b86"},
        {"s1", sample_s1, "9a1fe1f0e8b0f49b5b4216ae796da062"},
    };
    for (const SampleCase& c : cases) {
        EXPECT_EQ(c.compute(), c.expected) << c.name;
    }
}

const Key kSampleIrk = from_msb_hex<16>("ec0234a357c8ad05341010a60a397d9b");

TEST(BleSmpRpa, SampleAddressResolvesWithItsIrkOnly) {
    // prand 0x708194 and hash 0x0dfbaa: the address 70:81:94:0D:FB:AA.
    const Address sample = from_msb_hex<6>("7081940dfbaa");
    EXPECT_TRUE(rpa_is_resolvable(sample));
    EXPECT_TRUE(rpa_matches(kSampleIrk, sample));
    Key other = kSampleIrk;
    other[0] ^= 1;
    EXPECT_FALSE(rpa_matches(other, sample));
    Address tampered = sample;
    tampered[0] ^= 1;
    EXPECT_FALSE(rpa_matches(kSampleIrk, tampered));
}

TEST(BleSmpRpa, MadeAddressesAreResolvableAndResolve) {
    const uint32_t random_bits[] = {0x000001, 0x123456, 0x3FFFFE, 0, 0x3FFFFF, 0xFFFFFFFF};
    for (uint32_t bits : random_bits) {
        const Address address = rpa_make(kSampleIrk, bits);
        EXPECT_TRUE(rpa_is_resolvable(address)) << bits;
        EXPECT_TRUE(rpa_matches(kSampleIrk, address)) << bits;
        const uint32_t random_part =
            (address[3] | (address[4] << 8) | (address[5] << 16)) & 0x3FFFFF;
        EXPECT_NE(random_part, 0u) << bits;
        EXPECT_NE(random_part, 0x3FFFFFu) << bits;
    }
    // Different random bits, different addresses.
    EXPECT_NE(rpa_make(kSampleIrk, 1), rpa_make(kSampleIrk, 2));
}

TEST(BleSmpRpa, ResolvesAgainstAListOfIrks) {
    std::vector<Key> irks = {from_msb_hex<16>("000102030405060708090a0b0c0d0e0f"), Key{},
                             kSampleIrk};
    EXPECT_EQ(rpa_resolve(from_msb_hex<6>("7081940dfbaa"), irks), 2u);
    EXPECT_EQ(rpa_resolve(rpa_make(irks[0], 77), irks), 0u);
    EXPECT_FALSE(
        rpa_resolve(rpa_make(from_msb_hex<16>("ffffffffffffffffffffffffffffffff"), 5), irks));
    EXPECT_FALSE(rpa_resolve(from_msb_hex<6>("7081940dfbaa"), std::span<const Key>{}));
}

TEST(BleSmpRpa, OnlyResolvablePrivateAddressesResolve) {
    // A static random address (top bits 11) and a non-resolvable one (00)
    // with the sample's hash never match; nor does any address under a zero
    // IRK, which would stand for "no key".
    Address static_random = from_msb_hex<6>("f081940dfbaa");
    Address non_resolvable = from_msb_hex<6>("3081940dfbaa");
    EXPECT_FALSE(rpa_is_resolvable(static_random));
    EXPECT_FALSE(rpa_matches(kSampleIrk, static_random));
    EXPECT_FALSE(rpa_matches(kSampleIrk, non_resolvable));
    EXPECT_FALSE(rpa_matches(Key{}, rpa_make(Key{}, 0x1234)));
}

TEST(BleSmpKey, ShortenKeepsTheLeastSignificantBytes) {
    Key key = from_msb_hex<16>("ffeeddccbbaa99887766554433221100");
    key_shorten(key, 7);
    EXPECT_EQ(to_msb_hex(key), "00000000000000000066554433221100");
    key_shorten(key, 16);
    EXPECT_EQ(to_msb_hex(key), "00000000000000000066554433221100");
    EXPECT_TRUE(key_present(key));
    EXPECT_FALSE(key_present(Key{}));
}

}  // namespace
}  // namespace sim::nwp::ble::smp
