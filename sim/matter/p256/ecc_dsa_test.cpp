// P-256 key pairs, ECDH and ECDSA against mbed TLS.
#include "tinycrypt/ecc_dsa.h"

#include <gtest/gtest.h>

#include <array>

#include "mbedtls/ecdsa.h"
#include "testing/ecc_testing.h"
#include "tinycrypt/ecc_dh.h"

namespace {

using namespace ecc_testing;

using PublicKey = std::array<uint8_t, 2 * NUM_ECC_BYTES>;
using PrivateKey = std::array<uint8_t, NUM_ECC_BYTES>;
using Signature = std::array<uint8_t, 2 * NUM_ECC_BYTES>;

struct KeyPair {
    PublicKey public_key{};
    PrivateKey private_key{};
};

// Uses EXPECT because a gtest ASSERT returns without a value and cannot stand in a function that
// returns one.
KeyPair make_key() {
    KeyPair pair;
    EXPECT_EQ(uECC_make_key(pair.public_key.data(), pair.private_key.data()), UECC_SUCCESS);
    return pair;
}

// A public key in mbed TLS's form.
struct ReferenceKey {
    mbedtls_ecp_point q;
    ReferenceKey(Reference& ref, const PublicKey& key) {
        // Initialised before the read, so the destructor can free q even when the key is refused.
        mbedtls_ecp_point_init(&q);
        // The first byte is the uncompressed tag; the remaining 64 start at zero and take X and Y.
        std::array<uint8_t, 1 + 2 * NUM_ECC_BYTES> encoded{0x04};
        std::copy(key.begin(), key.end(), encoded.begin() + 1);
        EXPECT_EQ(mbedtls_ecp_point_read_binary(&ref.group, &q, encoded.data(), encoded.size()), 0);
    }
    ~ReferenceKey() { mbedtls_ecp_point_free(&q); }
};

// A fixed 32-byte input that the signing tests pass as a finished hash; nothing is hashed here.
constexpr std::array<uint8_t, 32> kHash = {
    0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea, 0xa0, 0xc5, 0x5a, 0xd0, 0x15,
    0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b, 0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08,
};

// Derives the public key again by a second route: the private bytes become words,
// EccPoint_mult_safer multiplies G by them, and the two results are compared as native points.
TEST(EccKeys, PublicKeyIsThePrivateKeyTimesG) {
    on_board([] {
        const KeyPair pair = make_key();
        Native d{};
        uECC_vli_bytesToNative(d.data(), pair.private_key.data(), NUM_ECC_BYTES);
        NativePoint expected{};
        ASSERT_EQ(EccPoint_mult_safer(expected.data(), curve_G, d.data()), UECC_SUCCESS);
        NativePoint q{};
        // X and Y are converted separately because each is its own big-endian number; one 64-byte
        // conversion would put Y's words first.
        uECC_vli_bytesToNative(q.data(), pair.public_key.data(), NUM_ECC_BYTES);
        uECC_vli_bytesToNative(q.data() + NUM_ECC_WORDS, pair.public_key.data() + NUM_ECC_BYTES,
                               NUM_ECC_BYTES);
        EXPECT_EQ(q, expected);
        EXPECT_EQ(uECC_valid_point(q.data()), 0);
        // Two draws in a row must differ, which a source that repeats itself would fail.
        EXPECT_NE(make_key().private_key, pair.private_key);
    });
}

// Equal seeds must give equal keys, and with no source or a failing one each operation must
// refuse. Together these show that no other randomness steps in.
TEST(EccKeys, RandomnessComesOnlyFromTheSetSource) {
    on_board([] {
        generator().seed(7);
        const KeyPair first = make_key();
        // Seeding again restarts the sequence, so the second key consumes the same bytes as the
        // first.
        generator().seed(7);
        const KeyPair again = make_key();
        EXPECT_EQ(first.private_key, again.private_key);
        // The multiplication's blinding alters only the internal representation, so the public key
        // depends on the private key alone.
        EXPECT_EQ(first.public_key, again.public_key);

        KeyPair pair;
        Signature signature{};
        // The cast gives both list elements one type; a bare nullptr beside a function would leave
        // the list's type undeducible.
        for (uECC_RNG_Function source : {static_cast<uECC_RNG_Function>(nullptr), failing_rng}) {
            uECC_set_rng(source);
            EXPECT_EQ(uECC_make_key(pair.public_key.data(), pair.private_key.data()), UECC_FAILURE);
            EXPECT_EQ(
                uECC_sign(first.private_key.data(), kHash.data(), kHash.size(), signature.data()),
                UECC_FAILURE);
            // The keys come from the working generator above, so only the source can cause this
            // refusal. signature merely provides output room, 64 bytes for a 32-byte secret.
            EXPECT_EQ(uECC_shared_secret(again.public_key.data(), first.private_key.data(),
                                         signature.data()),
                      UECC_FAILURE);
        }
    });
}

// Both sides reach the same point because a(bG) = b(aG). mbed TLS then repeats one side directly,
// so an error shared by both library calls would still show.
TEST(EccKeys, SharedSecretIsTheSameBothWaysAndMbedTlsAgrees) {
    on_board([] {
        const KeyPair alice = make_key();
        const KeyPair bob = make_key();
        PrivateKey alice_secret{};
        PrivateKey bob_secret{};
        ASSERT_EQ(uECC_shared_secret(bob.public_key.data(), alice.private_key.data(),
                                     alice_secret.data()),
                  UECC_SUCCESS);
        ASSERT_EQ(
            uECC_shared_secret(alice.public_key.data(), bob.private_key.data(), bob_secret.data()),
            UECC_SUCCESS);
        EXPECT_EQ(alice_secret, bob_secret);

        Reference ref;
        ReferenceKey bob_key(ref, bob.public_key);
        mbedtls_mpi d;
        mbedtls_ecp_point shared;
        mbedtls_mpi_init(&d);
        mbedtls_ecp_point_init(&shared);
        EXPECT_EQ(mbedtls_mpi_read_binary(&d, alice.private_key.data(), NUM_ECC_BYTES), 0);
        EXPECT_EQ(mbedtls_ecp_mul(&ref.group, &shared, &d, &bob_key.q, reference_rng, nullptr), 0);
        const NativePoint reference_point = to_native(ref, shared);
        PrivateKey reference_secret{};
        // The native point starts with X, so converting from its beginning yields just the
        // coordinate that forms the secret.
        uECC_vli_nativeToBytes(reference_secret.data(), NUM_ECC_BYTES, reference_point.data());
        EXPECT_EQ(alice_secret, reference_secret);
        mbedtls_ecp_point_free(&shared);
        mbedtls_mpi_free(&d);

        PublicKey off_curve = bob.public_key;
        // Byte 63 is the lowest byte of Y. X stays the same, and an X has at most the two matching
        // values y and p - y.
        off_curve[63] ^= 1;
        EXPECT_EQ(
            uECC_shared_secret(off_curve.data(), alice.private_key.data(), alice_secret.data()),
            UECC_FAILURE);
    });
}

// Checks the signature format in both directions, since a library that only verified its own
// output could hide a swapped or reversed r and s.
TEST(EccDsa, SignaturesVerifyHereAndWithMbedTls) {
    on_board([] {
        const KeyPair pair = make_key();
        Signature signature{};
        ASSERT_EQ(uECC_sign(pair.private_key.data(), kHash.data(), kHash.size(), signature.data()),
                  UECC_SUCCESS);
        EXPECT_EQ(uECC_verify(pair.public_key.data(), kHash.data(), kHash.size(), signature.data()),
                  UECC_SUCCESS);

        Reference ref;
        ReferenceKey key(ref, pair.public_key);
        mbedtls_mpi r, s;
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        // Bytes 0 to 31 are r and bytes 32 to 63 are s, both big-endian.
        EXPECT_EQ(mbedtls_mpi_read_binary(&r, signature.data(), NUM_ECC_BYTES), 0);
        EXPECT_EQ(mbedtls_mpi_read_binary(&s, signature.data() + NUM_ECC_BYTES, NUM_ECC_BYTES), 0);
        EXPECT_EQ(mbedtls_ecdsa_verify(&ref.group, kHash.data(), kHash.size(), &key.q, &r, &s), 0);

        // And the other way: mbed TLS signs, the library verifies.
        mbedtls_mpi d;
        mbedtls_mpi_init(&d);
        EXPECT_EQ(mbedtls_mpi_read_binary(&d, pair.private_key.data(), NUM_ECC_BYTES), 0);
        // r and s are reused, so the library's own signature is replaced by the one mbed TLS makes
        // with the same private key.
        EXPECT_EQ(mbedtls_ecdsa_sign(&ref.group, &r, &s, &d, kHash.data(), kHash.size(),
                                     reference_rng, nullptr),
                  0);
        Signature theirs{};
        EXPECT_EQ(mbedtls_mpi_write_binary(&r, theirs.data(), NUM_ECC_BYTES), 0);
        EXPECT_EQ(mbedtls_mpi_write_binary(&s, theirs.data() + NUM_ECC_BYTES, NUM_ECC_BYTES), 0);
        EXPECT_EQ(uECC_verify(pair.public_key.data(), kHash.data(), kHash.size(), theirs.data()),
                  UECC_SUCCESS);
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&s);
    });
}

// Each case changes one input of a signature that would otherwise verify, so a refusal can be
// traced to that input.
TEST(EccDsa, VerifyRefusesAlteredInputs) {
    on_board([] {
        const KeyPair pair = make_key();
        const KeyPair other = make_key();
        Signature signature{};
        ASSERT_EQ(uECC_sign(pair.private_key.data(), kHash.data(), kHash.size(), signature.data()),
                  UECC_SUCCESS);
        std::array<uint8_t, 32> other_hash = kHash;
        other_hash[31] ^= 0x01;
        Signature flipped = signature;
        // Byte 40 lies in the second half, so s changes while r stays intact.
        flipped[40] ^= 0x10;
        Signature zero_r = signature;
        // Zero lies outside [1, n-1], so this exercises the range test on r.
        std::fill(zero_r.begin(), zero_r.begin() + NUM_ECC_BYTES, 0);
        PublicKey off_curve = pair.public_key;
        // Byte 0 is the top byte of X, so here the key has a changed X with its old Y.
        off_curve[0] ^= 0x01;
        EXPECT_EQ(uECC_verify(pair.public_key.data(), other_hash.data(), 32, signature.data()),
                  UECC_FAILURE);
        EXPECT_EQ(uECC_verify(pair.public_key.data(), kHash.data(), 32, flipped.data()),
                  UECC_FAILURE);
        EXPECT_EQ(uECC_verify(pair.public_key.data(), kHash.data(), 32, zero_r.data()),
                  UECC_FAILURE);
        // The other key is a valid point, so the refusal has to come from the signature equation
        // and not from the key check.
        EXPECT_EQ(uECC_verify(other.public_key.data(), kHash.data(), 32, signature.data()),
                  UECC_FAILURE);
        EXPECT_EQ(uECC_verify(off_curve.data(), kHash.data(), 32, signature.data()), UECC_FAILURE);
    });
}

}  // namespace
