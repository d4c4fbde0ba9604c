// The crypto platform layer's P-256 key pairs: serialisation, ECDSA against
// mbed TLS and RFC 6979, ECDH, refused points, DER signatures and the CSR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CHIPCryptoPALTinyCrypt.h"
#include "mbedtls/ecdsa.h"
#include "testing/crypto_pal_testing.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using namespace crypto_pal_testing;

// These bytes serve every ECDSA test here. The RFC 6979 sample signature holds for exactly this
// text, so a change here breaks that test although the code under test is unchanged.
constexpr char kMessage[] = "sample";
const uint8_t* message_bytes() {
    return reinterpret_cast<const uint8_t*>(kMessage);
}
// sizeof counts the closing zero byte, so 7 - 1 leaves the six letters. Hashing the zero too would
// give another digest, and the published signature would no longer verify.
constexpr size_t kMessageLength = sizeof(kMessage) - 1;

// mbed TLS's check of a raw signature over SHA-256(message).
int mbedtls_verifies(const P256PublicKey& key, const P256ECDSASignature& signature) {
    // All four objects are initialised before the first call that can fail, and there is no early
    // return, so the frees at the end run on every path. Results are joined with OR: one failing
    // step makes the sum non-zero for good, though a mix of two codes need not be a real mbed TLS
    // code. Only zero means the signature verified.
    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    uint8_t hash[kSHA256_Hash_Length];
    int result = Hash_SHA256(message_bytes(), kMessageLength, hash) == CHIP_NO_ERROR ? 0 : -1;
    result |= mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    result |= mbedtls_ecp_point_read_binary(&group, &q, key.ConstBytes(), key.Length());
    // The raw form is r then s, each 32 bytes big-endian, so s starts at offset 32.
    result |= mbedtls_mpi_read_binary(&r, signature.ConstBytes(), 32);
    result |= mbedtls_mpi_read_binary(&s, signature.ConstBytes() + 32, 32);
    if (result == 0) {
        result = mbedtls_ecdsa_verify(&group, hash, sizeof(hash), &q, &r, &s);
    }
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
    return result;
}

TEST(CryptoPalP256, SerializedKeyPairRoundTrips) {
    on_board([] {
        P256Keypair original;
        ASSERT_EQ(original.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        EXPECT_EQ(original.Pubkey().ConstBytes()[0], 0x04);
        P256SerializedKeypair serialized;
        ASSERT_EQ(original.Serialize(serialized), CHIP_NO_ERROR);
        // 97 is the 65-byte public point followed by the 32-byte private key. The ECDH test relies
        // on this order when it reads the private key at offset 65.
        EXPECT_EQ(serialized.Length(), 97u);

        P256Keypair restored;
        ASSERT_EQ(restored.Deserialize(serialized), CHIP_NO_ERROR);
        // Equal public keys say nothing about the private half. Signing with the restored pair and
        // checking with the original's public key shows that the private key came through as well.
        EXPECT_TRUE(restored.Pubkey().Matches(original.Pubkey()));
        P256ECDSASignature signature;
        ASSERT_EQ(restored.ECDSA_sign_msg(message_bytes(), kMessageLength, signature),
                  CHIP_NO_ERROR);
        EXPECT_EQ(original.Pubkey().ECDSA_validate_msg_signature(message_bytes(), kMessageLength,
                                                                 signature),
                  CHIP_NO_ERROR);

        // A wrong length leaves the pair without a key.
        ASSERT_EQ(serialized.SetLength(96), CHIP_NO_ERROR);
        EXPECT_EQ(restored.Deserialize(serialized), CHIP_ERROR_INVALID_ARGUMENT);
        // The pair held a working key until the failed Deserialize, so this error shows that the
        // old key is dropped, not kept in use.
        EXPECT_EQ(restored.ECDSA_sign_msg(message_bytes(), kMessageLength, signature),
                  CHIP_ERROR_UNINITIALIZED);
        P256ECDHDerivedSecret secret;
        EXPECT_EQ(restored.ECDH_derive_secret(original.Pubkey(), secret), CHIP_ERROR_UNINITIALIZED);
        // The original still has its key, so it is the arguments that are refused here: first no
        // data with a length of 4, then real data with a length of 0.
        EXPECT_EQ(original.ECDSA_sign_msg(nullptr, 4, signature), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(original.ECDSA_sign_msg(message_bytes(), 0, signature),
                  CHIP_ERROR_INVALID_ARGUMENT);
    });
}

TEST(CryptoPalP256, SignaturesVerifyWithMbedTlsAndTamperingIsCaught) {
    on_board([] {
        P256Keypair pair;
        ASSERT_EQ(pair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        P256ECDSASignature signature;
        ASSERT_EQ(pair.ECDSA_sign_msg(message_bytes(), kMessageLength, signature), CHIP_NO_ERROR);
        EXPECT_EQ(signature.Length(), 64u);
        // A layer that signs and checks with the same mistake would agree with itself. Letting
        // another library check the signature rules that out for the hash, the encoding and the
        // order of r and s.
        EXPECT_EQ(mbedtls_verifies(pair.Pubkey(), signature), 0);

        uint8_t hash[kSHA256_Hash_Length];
        ASSERT_EQ(Hash_SHA256(message_bytes(), kMessageLength, hash), CHIP_NO_ERROR);
        // The digest made here is the one signing uses for the same message, so the hash form must
        // accept the signature. One byte less is an argument error, not a failed signature.
        EXPECT_EQ(pair.Pubkey().ECDSA_validate_hash_signature(hash, 32, signature), CHIP_NO_ERROR);
        EXPECT_EQ(pair.Pubkey().ECDSA_validate_hash_signature(hash, 31, signature),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pair.Pubkey().ECDSA_validate_msg_signature(nullptr, 3, signature),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // Only the length is set. The content does not matter, because 63 bytes cannot hold two
        // 32-byte integers and the expected error is about the argument.
        P256ECDSASignature short_signature;
        ASSERT_EQ(short_signature.SetLength(63), CHIP_NO_ERROR);
        EXPECT_EQ(pair.Pubkey().ECDSA_validate_hash_signature(hash, 32, short_signature),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // Byte 10 lies in r. The length stays 64, so the signature passes the length check and
        // must fail in the curve arithmetic, with the other error code.
        signature.Bytes()[10] ^= 0x01;
        EXPECT_EQ(pair.Pubkey().ECDSA_validate_hash_signature(hash, 32, signature),
                  CHIP_ERROR_INVALID_SIGNATURE);
    });
}

TEST(CryptoPalP256, Rfc6979SampleSignatureVerifies) {
    // RFC 6979 A.2.5: P-256 key, message "sample", SHA-256.
    const Bytes key = from_hex(
        "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
        "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    // The first row is r, the second is s. Verifying works for any valid signature whatever way
    // its nonce was chosen, so the published value can be checked although signing is not compared
    // with it.
    const Bytes raw = from_hex(
        "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
        "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    on_board([&] {
        const P256PublicKey public_key(ByteSpan(key.data(), key.size()));
        P256ECDSASignature signature;
        std::copy(raw.begin(), raw.end(), signature.Bytes());
        // Writing through Bytes() does not tell the object how much of its buffer is in use;
        // SetLength does. Without it the 64 bytes would not count as a signature of full length.
        ASSERT_EQ(signature.SetLength(64), CHIP_NO_ERROR);
        EXPECT_EQ(
            public_key.ECDSA_validate_msg_signature(message_bytes(), kMessageLength, signature),
            CHIP_NO_ERROR);
        // Byte 63 is the last of s, so 0xa8 becomes 0x28. Together with the flip in r in the test
        // above, both halves are shown to matter.
        signature.Bytes()[63] ^= 0x80;
        EXPECT_EQ(
            public_key.ECDSA_validate_msg_signature(message_bytes(), kMessageLength, signature),
            CHIP_ERROR_INVALID_SIGNATURE);
    });
}

TEST(CryptoPalP256, EcdhAgreesBothWaysAndWithMbedTls) {
    on_board([] {
        P256Keypair alice;
        P256Keypair bob;
        ASSERT_EQ(alice.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        ASSERT_EQ(bob.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        P256ECDHDerivedSecret alice_secret;
        P256ECDHDerivedSecret bob_secret;
        ASSERT_EQ(alice.ECDH_derive_secret(bob.Pubkey(), alice_secret), CHIP_NO_ERROR);
        ASSERT_EQ(bob.ECDH_derive_secret(alice.Pubkey(), bob_secret), CHIP_NO_ERROR);
        EXPECT_EQ(alice_secret.Length(), 32u);
        // Both sides reach the same point, since d_alice * (d_bob * G) equals d_bob * (d_alice *
        // G). An error common to both would go unseen, which is why mbed TLS repeats the
        // multiplication below.
        EXPECT_EQ(to_hex(alice_secret.ConstBytes(), 32), to_hex(bob_secret.ConstBytes(), 32));

        // mbed TLS's d_alice * Q_bob, through the serialized private key.
        P256SerializedKeypair serialized;
        ASSERT_EQ(alice.Serialize(serialized), CHIP_NO_ERROR);
        mbedtls_ecp_group group;
        mbedtls_ecp_point q, shared;
        mbedtls_mpi d;
        mbedtls_ecp_group_init(&group);
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_point_init(&shared);
        mbedtls_mpi_init(&d);
        ASSERT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&group, &q, bob.Pubkey().ConstBytes(), 65), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&d, serialized.ConstBytes() + 65, 32), 0);
        // mbed TLS takes random bytes here to blind the multiplication; they do not change the
        // result. The callback captures nothing, so it converts to the plain function pointer the
        // C interface wants, and it turns a CHIP_ERROR into mbed TLS's zero or non-zero.
        ASSERT_EQ(mbedtls_ecp_mul(
                      &group, &shared, &d, &q,
                      [](void*, unsigned char* out, size_t size) {
                          return DRBG_get_bytes(out, size) == CHIP_NO_ERROR ? 0 : -1;
                      },
                      nullptr),
                  0);
        uint8_t encoded[65];
        size_t length = 0;
        ASSERT_EQ(mbedtls_ecp_point_write_binary(&group, &shared, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                 &length, encoded, sizeof(encoded)),
                  0);
        // The encoded point is 0x04, X, Y. The ECDH secret is X alone, bytes 1 to 32, so the
        // prefix is stepped over and Y is left out.
        EXPECT_EQ(to_hex(alice_secret.ConstBytes(), 32), to_hex(encoded + 1, 32));
        mbedtls_mpi_free(&d);
        mbedtls_ecp_point_free(&shared);
        mbedtls_ecp_point_free(&q);
        mbedtls_ecp_group_free(&group);
    });
}

TEST(CryptoPalP256, PointsFromOutsideAreChecked) {
    on_board([] {
        P256Keypair pair;
        ASSERT_EQ(pair.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        P256ECDHDerivedSecret secret;
        P256PublicKey off_curve = pair.Pubkey();
        // Byte 64 is the last of Y. An X has only two matching values, y and p - y, so changing
        // the lowest bit leaves the curve while length and prefix stay right.
        off_curve.Bytes()[64] ^= 0x01;
        P256PublicKey compressed_prefix = pair.Pubkey();
        compressed_prefix.Bytes()[0] = 0x02;
        // ECDH reports both faults with the same code, so a caller cannot tell a bad prefix from a
        // point off the curve. PointLoad below does separate them.
        EXPECT_EQ(pair.ECDH_derive_secret(off_curve, secret), CHIP_ERROR_INTERNAL);
        EXPECT_EQ(pair.ECDH_derive_secret(compressed_prefix, secret), CHIP_ERROR_INTERNAL);

        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.Init(nullptr, 0), CHIP_NO_ERROR);
        // 16 native words hold X and then Y, eight 32-bit words each.
        uECC_word_t point[16];
        EXPECT_EQ(spake.PointLoad(pair.Pubkey().ConstBytes(), 65, point), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(point), CHIP_NO_ERROR);
        // Starting one byte in gives bare X and Y without the 0x04 prefix, a form PointLoad does
        // not take.
        EXPECT_EQ(spake.PointLoad(pair.Pubkey().ConstBytes() + 1, 64, point),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.PointLoad(compressed_prefix.ConstBytes(), 65, point),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // PointLoad looks at length and prefix only, so a point off the curve loads without an
        // error. Whoever loads a peer's point must call PointIsValid on it before using it.
        ASSERT_EQ(spake.PointLoad(off_curve.ConstBytes(), 65, point), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(point), CHIP_ERROR_INTERNAL);
        // Field elements: at least 32 bytes, and none read past the input.
        uECC_word_t fe[8];
        const uint8_t bytes[40] = {};
        EXPECT_EQ(spake.FELoad(bytes, 31, fe), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.FELoad(bytes, 40, fe), CHIP_NO_ERROR);
    });
}

// The SPAKE2+ group operations agree with each other: 2G + 3G = 5G, and a
// sum without a co-Z form (P + -P, P + P) is refused rather than made up.
TEST(CryptoPalSpake2pGroup, AddMulInvertAndScalars) {
    on_board([] {
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.Init(nullptr, 0), CHIP_NO_ERROR);
        uint8_t bytes[32] = {};
        uECC_word_t two[8], three[8], five[8], six[8];
        // FELoad reads big-endian, so the last byte is the lowest and the buffer stands for the
        // scalar 2. The same buffer is then reused for 3 and 5.
        bytes[31] = 2;
        ASSERT_EQ(spake.FELoad(bytes, 32, two), CHIP_NO_ERROR);
        bytes[31] = 3;
        ASSERT_EQ(spake.FELoad(bytes, 32, three), CHIP_NO_ERROR);
        bytes[31] = 5;
        ASSERT_EQ(spake.FELoad(bytes, 32, five), CHIP_NO_ERROR);
        ASSERT_EQ(spake.FEMul(six, two, three), CHIP_NO_ERROR);
        uint8_t six_bytes[32];
        ASSERT_EQ(spake.FEWrite(six, six_bytes, 32), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(six_bytes, 32), std::string(62, '0') + "06");

        uECC_word_t sum[16], five_g[16], minus_five_g[16];
        // PointAddMul(R, P, a, Q, b) gives aP + bQ, here 2G + 3G. The result is compared word by
        // word with 5G, which works because both come back as plain X and Y, and these are unique
        // for a point.
        ASSERT_EQ(spake.PointAddMul(sum, curve_G, two, curve_G, three), CHIP_NO_ERROR);
        ASSERT_EQ(spake.PointMul(five_g, curve_G, five), CHIP_NO_ERROR);
        EXPECT_TRUE(std::equal(sum, sum + 16, five_g));
        EXPECT_EQ(spake.PointIsValid(sum), CHIP_NO_ERROR);

        // PointInvert works in place, so it gets a copy and 5G stays available for the sums below.
        std::copy(five_g, five_g + 16, minus_five_g);
        ASSERT_EQ(spake.PointInvert(minus_five_g), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(minus_five_g), CHIP_NO_ERROR);
        // The two products are 10G and -10G, whose sum is the point at infinity and has no X and
        // Y. In the next line both are 10G. In both cases the X values are equal, and the addition
        // formula needs them to differ.
        EXPECT_EQ(spake.PointAddMul(sum, five_g, two, minus_five_g, two), CHIP_ERROR_INTERNAL);
        EXPECT_EQ(spake.PointAddMul(sum, five_g, two, five_g, two), CHIP_ERROR_INTERNAL);

        // 40 bytes are reduced whole: n + 5 in 40 bytes is 5.
        uint8_t wide[40] = {};
        uint8_t n[32];
        uECC_vli_nativeToBytes(n, 32, curve_n);
        // n goes into the low 32 bytes, behind eight zero bytes. Its last byte is 0x51, so adding
        // 5 gives 0x56 with no carry to pass on. Code that took just the first 32 bytes would get
        // n shifted down by 64 bits instead of 5.
        std::copy(n, n + 32, wide + 8);
        wide[39] += 5;
        uECC_word_t reduced[8];
        ASSERT_EQ(spake.FELoad(wide, 40, reduced), CHIP_NO_ERROR);
        EXPECT_TRUE(std::equal(reduced, reduced + 8, five));
    });
}

TEST(CryptoPalP256, DerSignaturesWithShortAndPaddedIntegers) {
    // r of 31 bytes; s with the zero byte DER puts before a high bit.
    const std::string r_hex(62, '1');
    // s starts with 0xf2. Its high bit is set, so DER would read it as negative without a leading
    // zero byte.
    const std::string s_hex = "f" + std::string(63, '2');
    // The sequence length 0x44 is 68: 2 + 31 bytes for r and 2 + 33 for s with its zero byte. Any
    // change to r or s has to be carried into these lengths.
    const Bytes der = from_hex("3044021f" + r_hex + "022100" + s_hex);
    uint8_t raw[64];
    MutableByteSpan out(raw);
    ASSERT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), out), CHIP_NO_ERROR);
    EXPECT_EQ(out.size(), 64u);
    // Raw form has a fixed width: the 31-byte r gains a zero byte in front, and s loses the one
    // DER added.
    EXPECT_EQ(to_hex(raw, 64), "00" + r_hex + s_hex);

    struct Case {
        const char* name;
        std::string der;
    };
    // Each entry breaks one rule and keeps its other lengths consistent, so the refusal has a
    // single cause. For example 0x46 is 70, two integers of 2 + 33 bytes, and the negative r
    // begins with 0x99.
    const Case refused[] = {
        {"not a sequence", "3144021f" + r_hex + "022100" + s_hex},
        {"length beyond the input", "3045021f" + r_hex + "022100" + s_hex},
        {"integer of 33 value bytes", "3046022101" + std::string(64, '1') + "022100" + s_hex},
        {"negative integer", "3044021f" + std::string(62, '9') + "022100" + s_hex},
        {"one integer only", "3021021f" + r_hex},
    };
    for (const Case& c : refused) {
        const Bytes bad = from_hex(c.der);
        MutableByteSpan bad_out(raw);
        EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(bad.data(), bad.size()), bad_out),
                  CHIP_ERROR_INVALID_ARGUMENT)
            << c.name;
    }
    // Two 32-byte integers need 64 bytes, so 63 is the largest size that must be refused.
    MutableByteSpan small(raw, 63);
    EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), small),
              CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(CryptoPalP256, CertificateSigningRequestVerifiesWithOpenssl) {
    if (std::system("openssl version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed (scripts/bootstrap installs it)";
    }
    // These are static so that the lambda below, which captures nothing, can fill them and the
    // test can read them afterwards.
    static uint8_t csr[kMIN_CSR_Buffer_Size];
    static size_t csr_length = sizeof(csr);
    static uint8_t public_key[kP256_PublicKey_Length];
    on_board([] {
        P256Keypair pair;
        ASSERT_EQ(pair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        std::copy(pair.Pubkey().ConstBytes(), pair.Pubkey().ConstBytes() + 65, public_key);
        ASSERT_EQ(pair.NewCertificateSigningRequest(csr, csr_length), CHIP_NO_ERROR);
        // One byte under the minimum is refused and the length comes back as 0, so a caller that
        // ignores the error has no bytes to send.
        size_t too_small = kMIN_CSR_Buffer_Size - 1;
        EXPECT_EQ(pair.NewCertificateSigningRequest(csr, too_small), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(too_small, 0u);
    });
    // mkdtemp writes the final name over the X's, so this must be a writable array. The returned
    // pointer points into it.
    char folder_template[] = "/tmp/csr_test_XXXXXX";
    const char* folder = mkdtemp(folder_template);
    ASSERT_NE(folder, nullptr);
    const std::string file = std::string(folder) + "/request.der";
    // The stream is a temporary that closes at the end of this statement, so the whole request is
    // on disk before openssl opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(csr), csr_length);
    const std::string text_file = std::string(folder) + "/request.txt";
    const int status = std::system(
        ("openssl req -inform DER -in " + file + " -verify -noout -text > " + text_file + " 2>&1")
            .c_str());
    std::ifstream text_stream(text_file);
    const std::string text((std::istreambuf_iterator<char>(text_stream)), {});
    // The output is already in memory, so the files go before the checks and a failing check
    // leaves nothing behind. rmdir needs the folder empty, hence the order.
    std::remove(file.c_str());
    std::remove(text_file.c_str());
    rmdir(folder);
    EXPECT_EQ(status, 0) << text;
    // This is openssl's name for P-256.
    EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
    // openssl prints the key's bytes with colons, 15 to a line.
    std::string printed;
    // Dropping all but hex digits joins the key's lines into one run of 130 digits. Letters a to f
    // from ordinary words stay in as well, so the key is searched for within the result, not
    // compared with it.
    for (char ch : text) {
        if (std::isxdigit(static_cast<unsigned char>(ch))) {
            printed += ch;
        }
    }
    EXPECT_NE(printed.find(to_hex(public_key, 65)), std::string::npos) << text;
}

}  // namespace
