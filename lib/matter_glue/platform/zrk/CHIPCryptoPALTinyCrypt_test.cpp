// The crypto platform layer's hashes, MACs, key derivation and AES-CCM:
// published vectors and the argument checks.
#include "CHIPCryptoPALTinyCrypt.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/matter/log_capture.h"
#include "testing/crypto_pal_testing.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using namespace crypto_pal_testing;

// One HMAC vector, each field a hex string without a prefix. The length of mac also sets how many
// bytes are compared, so a truncated MAC needs no extra field.
struct MacCase {
    const char* key;
    const char* data;
    const char* mac;
};
// One HKDF vector in hex. There is no length field: the number of bytes in okm is the output
// length the test asks for.
struct HkdfCase {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* okm;
};
// One PBKDF2 vector. Password and salt are hex strings as well, not text, and the length of key
// decides how many bytes are derived.
struct PbkdfCase {
    const char* password;
    const char* salt;
    unsigned iterations;
    const char* key;
};

// RFC 4231 cases 1 to 7: key, data, MAC (case 5 compares its first 16 bytes).
const MacCase kRfc4231[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "ddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdc"
     "dcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e",
     "a3b6167473100ee06e0c796c2955552b"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6"
     "579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206"
     "b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b657920"
     "6e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d4"
     "14320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};
// RFC 5869 cases 1 and 2: IKM, salt, info, OKM.
const HkdfCase kRfc5869[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2"
     "e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8"
     "e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcddd"
     "edfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590"
     "e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
};
// Python's hashlib.pbkdf2_hmac('sha256', ...): password, salt, iterations, key.
const PbkdfCase kPbkdf2[] = {
    {"25403401", "5350414b453250204b65792053616c74", 1000,
     "d5e28d37335d2bcee8de9c0514ff781006f01c417f874596a79538ba672d8436ef8e52099cdbef1dd37f50f668628"
     "600a6d49f27c0651b6a01cf47293a93dec398e5340ab8d633a8bf3b95193c4989ce"},
    {"70617373776f7264", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 2,
     "345d34d95c29aa6c5c739f942c399545620d5d4bcfbe64e8558f89325208276f"},
    {"70617373776f726450415353574f524470617373776f7264",
     "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c54", 4096,
     "1c17fbba0726de612cd5b679961ff5bc64472d112e7c604faabd94c20919773ed20ad8af9313d302"},
};

// Reads kSHA256_Hash_Length bytes from digest whatever the size of the caller's buffer, so the
// buffer must hold at least that many.
std::string digest_hex(const uint8_t* digest) {
    return to_hex(digest, kSHA256_Hash_Length);
}

// Checks the one-shot hash against the known digest of "abc", then uses that result as the
// reference for the stream. The stream is asked for a digest after three bytes and must still
// accept the other three, which proves that GetDigest leaves the running state usable.
TEST(CryptoPalHash, Sha256OneShotAndStreamWithADigestMidway) {
    on_board([] {
        const uint8_t abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f'};
        uint8_t digest[kSHA256_Hash_Length];
        // Only the first three of the six bytes are hashed, which gives the standard "abc" vector.
        ASSERT_EQ(Hash_SHA256(abcdef, 3, digest), CHIP_NO_ERROR);
        EXPECT_EQ(digest_hex(digest),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(ByteSpan(abcdef, 3)), CHIP_NO_ERROR);
        // Eight bytes more than a digest needs, so the size check below shows that GetDigest
        // shrinks the span from 40 to 32 rather than leaving it as passed.
        uint8_t midway[40];
        MutableByteSpan midway_span(midway);
        ASSERT_EQ(stream.GetDigest(midway_span), CHIP_NO_ERROR);
        EXPECT_EQ(midway_span.size(), kSHA256_Hash_Length);
        EXPECT_EQ(digest_hex(midway), digest_hex(digest));
        // Goes on from the state that GetDigest has just read. Had that call finished the hash,
        // the final digest could not match the one for all six bytes.
        ASSERT_EQ(stream.AddData(ByteSpan(abcdef + 3, 3)), CHIP_NO_ERROR);
        // One byte less than a SHA-256 digest, the largest size that must still be refused.
        uint8_t short_buffer[31];
        MutableByteSpan too_short(short_buffer);
        EXPECT_EQ(stream.GetDigest(too_short), CHIP_ERROR_BUFFER_TOO_SMALL);
        // A refused Finish must not use up the stream: the next Finish, with enough room, still
        // has to return the right digest.
        EXPECT_EQ(stream.Finish(too_short), CHIP_ERROR_BUFFER_TOO_SMALL);
        // A new span over the whole 40-byte buffer, as midway_span was narrowed by the earlier
        // call.
        MutableByteSpan final_span(midway);
        ASSERT_EQ(stream.Finish(final_span), CHIP_NO_ERROR);
        // The digest of "abcdef", so both AddData calls count and the digest taken between them
        // adds nothing.
        EXPECT_EQ(digest_hex(midway),
                  "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721");
    });
}

// Runs the vectors through one HMAC_sha object, so a key or hash state left over from one case
// would spoil the next. The keys range from 4 bytes to 131, longer than the 64-byte SHA-256 block,
// in which case HMAC hashes the key first.
TEST(CryptoPalHash, HmacSha256Rfc4231) {
    on_board([] {
        HMAC_sha hmac;
        for (const MacCase& c : kRfc4231) {
            const Bytes key = from_hex(c.key);
            const Bytes data = from_hex(c.data);
            const Bytes expected = from_hex(c.mac);
            // The full 32 bytes are requested for each case, including the truncated one, because
            // a shorter output buffer is refused as an argument error.
            uint8_t mac[kSHA256_Hash_Length];
            ASSERT_EQ(hmac.HMAC_SHA256(key.data(), key.size(), data.data(), data.size(), mac,
                                       sizeof(mac)),
                      CHIP_NO_ERROR);
            // Compares only as many bytes as the vector lists: 16 for case 5, 32 for the others.
            EXPECT_EQ(to_hex(mac, expected.size()), c.mac);
        }
    });
}

// Derives each vector's output with one shared HKDF_sha object, then pins down a limit of this
// layer: the RFC allows an empty info, but the call here returns an argument error.
TEST(CryptoPalHash, HkdfSha256Rfc5869AndEmptyInfoRefused) {
    on_board([] {
        HKDF_sha hkdf;
        for (const HkdfCase& c : kRfc5869) {
            const Bytes ikm = from_hex(c.ikm);
            const Bytes salt = from_hex(c.salt);
            const Bytes info = from_hex(c.info);
            // Sized from the expected hex: 42 bytes for case 1 and 82 for case 2. HKDF builds its
            // output from 32-byte blocks, so these need two and three blocks, and both end in a
            // partial one.
            Bytes okm(from_hex(c.okm).size());
            ASSERT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(),
                                       info.data(), info.size(), okm.data(), okm.size()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(okm.data(), okm.size()), c.okm);
        }
        // Case 3 has no salt and no info: an empty info is refused.
        const Bytes ikm(22, 0x0b);
        // Case 3 of the RFC asks for 42 bytes as well. Only the refusal is checked, so the
        // contents do not matter.
        uint8_t okm[42];
        // One byte of storage gives the call a non-null pointer, so it is the length of 0 that
        // makes the info empty and not a null argument.
        const uint8_t no_info[1] = {};
        EXPECT_EQ(
            hkdf.HKDF_SHA256(ikm.data(), ikm.size(), nullptr, 0, no_info, 0, okm, sizeof(okm)),
            CHIP_ERROR_INVALID_ARGUMENT);
    });
}

// Compares derived keys with the reference values, then tries salt lengths outside the accepted
// range. The vectors use salts of 16 and 32 bytes and the refused lengths include 15 and 33, so
// both edges are covered from each side.
TEST(CryptoPalHash, Pbkdf2Sha256AgainstPythonAndSaltBounds) {
    on_board([] {
        PBKDF2_sha256 pbkdf2;
        for (const PbkdfCase& c : kPbkdf2) {
            const Bytes password = from_hex(c.password);
            const Bytes salt = from_hex(c.salt);
            // The requested length follows from the expected key: 80, 32 and 40 bytes. The first
            // and last are not multiples of the 32-byte hash, so the cut in the final block is
            // tested too.
            Bytes key(from_hex(c.key).size());
            ASSERT_EQ(
                pbkdf2.pbkdf2_sha256(password.data(), password.size(), salt.data(), salt.size(),
                                     c.iterations, static_cast<uint32_t>(key.size()), key.data()),
                CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(key.data(), key.size()), c.key);
        }
        const uint8_t password[] = {1, 2, 3, 4};
        // Longer than the largest length tried below, so even 33 describes memory that exists and
        // the refusal can only come from the length.
        const Bytes salt(40, 0x5A);
        uint8_t key[32];
        // 15 and 33 lie one byte outside the accepted salt lengths; 4 is far below them. The
        // iteration count of 2 is one that a vector above uses with success, so it cannot be the
        // cause of the refusal.
        for (size_t salt_length : {4u, 15u, 33u}) {
            EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, sizeof(password), salt.data(), salt_length, 2,
                                           sizeof(key), key),
                      CHIP_ERROR_INVALID_ARGUMENT)
                << salt_length;
        }
    });
}

// One AES-CCM vector in hex, with name only used to label failures. The tag is kept apart from the
// ciphertext because the encrypt and decrypt calls take it as a separate buffer, and its length
// selects the tag size under test.
struct CcmCase {
    const char* name;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};

// NIST SP 800-38C example 3 (8-byte tag), and the 12- and 16-byte-tag vectors
// of mbed TLS's own CCM data (NIST VTT AES-128 #5 and #7, 13-byte nonces).
const CcmCase kCcm[] = {
    {"SP 800-38C example 3", "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b",
     "000102030405060708090a0b0c0d0e0f10111213", "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5", "484392fbc1b09951"},
    {"VTT #5, 12-byte tag", "3ee186594f110fb788a8bf8aa8be5d4a", "44f705d52acf27b7f17196aa9b",
     "2c16724296ff85e079627be3053ea95adf35722c21886baba343bd6c79b5cb57",
     "d71864877f2578db092daba2d6a1f9f4698a9c356c7830a1",
     "b4dd74e7a0cc51aea45dfb401a41d5822c96901a83247ea0", "d6965f5aa6e31302a9cc2b36"},
    {"VTT #7, 16-byte tag", "4189351b5caea375a0299e81c621bf43", "48c0906930561e0ab0ef4cd972",
     "40a27c1d1e23ea3dbe8056b2774861a4a201cce49f19997d19206d8c8a343951",
     "4535d12b4377928a7c0a61c9f825a48671ea05910748c8ef",
     "26c56961c035a7e452cce61bc6ee220d77b3f94d18fd10b6", "d80e8bf80f4a46cab06d4313f0db9be9"},
};

// Loads raw key bytes into a handle. The key must have exactly kAES_CCM128_Key_Length bytes: the
// copy runs to the end of key without a check against raw, and a shorter key would leave the rest
// of raw unset.
void set_key(Aes128KeyHandle& handle, const Bytes& key) {
    uint8_t raw[kAES_CCM128_Key_Length];
    std::copy(key.begin(), key.end(), raw);
    handle.SetKey(raw);
}

// Takes each vector through three steps that build on each other: encrypt and compare, decrypt
// that result back to the plaintext, then decrypt again with a damaged tag. The vectors cover tags
// of 8, 12 and 16 bytes, the sizes this layer accepts here.
TEST(CryptoPalCcm, VectorsEncryptAndDecrypt) {
    on_board([] {
        for (const CcmCase& c : kCcm) {
            Aes128KeyHandle key;
            set_key(key, from_hex(c.key));
            const Bytes nonce = from_hex(c.nonce);
            const Bytes aad = from_hex(c.aad);
            const Bytes plaintext = from_hex(c.plaintext);
            const Bytes tag_expected = from_hex(c.tag);
            Bytes ciphertext(plaintext.size());
            // Its size is passed as the tag length, so the vector itself picks 8, 12 or 16 bytes.
            Bytes tag(tag_expected.size());
            ASSERT_EQ(AES_CCM_encrypt(plaintext.data(), plaintext.size(), aad.data(), aad.size(),
                                      key, nonce.data(), nonce.size(), ciphertext.data(),
                                      tag.data(), tag.size()),
                      CHIP_NO_ERROR)
                << c.name;
            EXPECT_EQ(to_hex(ciphertext.data(), ciphertext.size()), c.ciphertext) << c.name;
            EXPECT_EQ(to_hex(tag.data(), tag.size()), c.tag) << c.name;

            // Decryption is fed the ciphertext and tag just produced, which the checks above have
            // already compared with the published values.
            Bytes decrypted(plaintext.size());
            ASSERT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), aad.data(), aad.size(),
                                      tag.data(), tag.size(), key, nonce.data(), nonce.size(),
                                      decrypted.data()),
                      CHIP_NO_ERROR)
                << c.name;
            EXPECT_EQ(decrypted, plaintext) << c.name;

            // A single changed bit is enough to make authentication fail; ciphertext, nonce, aad
            // and key stay correct, so the tag is the only possible cause.
            tag[0] ^= 0x01;
            // The tag length is still valid, so the call passes the argument checks and fails in
            // the library. That is why the result is CHIP_ERROR_INTERNAL and not
            // CHIP_ERROR_INVALID_ARGUMENT.
            EXPECT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), aad.data(), aad.size(),
                                      tag.data(), tag.size(), key, nonce.data(), nonce.size(),
                                      decrypted.data()),
                      CHIP_ERROR_INTERNAL)
                << c.name;
        }
        // A library failure also leaves a line in the error category. The argument test below
        // relies on the opposite: its refusals must log nothing.
        EXPECT_TRUE(sim::matter::logged("mbedTLS error: CCM - Authenticated decryption failed",
                                        chip::Logging::kLogCategory_Error));
    });
}

// Each row breaks one rule of the argument checks; none reaches the library.
TEST(CryptoPalArguments, RefusedBeforeAnyLibraryCall) {
    on_board([] {
        // Other tests may have logged before this one, such as the failed decryptions above.
        // Without the clear, the check for an empty log at the end would see their lines.
        sim::matter::clear_logged_lines();
        // No key is set, which is enough here as each CCM row has to be refused before the key is
        // used.
        Aes128KeyHandle key;
        // Serves as input and as output in the rows. It is at least as large as each length passed
        // with it, so a row is wrong only in the argument its name mentions.
        uint8_t buffer[64] = {};
        uint8_t tag[16] = {};
        const uint8_t nonce[13] = {};
        HMAC_sha hmac;
        HKDF_sha hkdf;
        PBKDF2_sha256 pbkdf2;
        // Holds the result of a finished call, not the call itself, with a name to tell the rows
        // apart in a failure message.
        struct Row {
            const char* name;
            CHIP_ERROR result;
        };
        // The calls run while this array is initialised, in row order, before the loop looks at a
        // single result. Each row spoils one argument and keeps the rest acceptable: an HMAC
        // output of 31 bytes fails where 32 passes above. CCM as a standard also permits tags of
        // 4, 10 and 14 bytes, but this layer refuses them.
        const Row rows[] = {
            {"SHA-256 of null", Hash_SHA256(nullptr, 0, buffer)},
            {"SHA-256 into null", Hash_SHA256(buffer, 4, nullptr)},
            {"HMAC empty key", hmac.HMAC_SHA256(buffer, 0, buffer, 4, buffer, 32)},
            {"HMAC empty message", hmac.HMAC_SHA256(buffer, 4, buffer, 0, buffer, 32)},
            {"HMAC 31-byte output", hmac.HMAC_SHA256(buffer, 4, buffer, 4, buffer, 31)},
            {"HKDF empty secret", hkdf.HKDF_SHA256(buffer, 0, nullptr, 0, buffer, 4, buffer, 32)},
            {"HKDF null salt with length",
             hkdf.HKDF_SHA256(buffer, 4, nullptr, 4, buffer, 4, buffer, 32)},
            {"HKDF no output", hkdf.HKDF_SHA256(buffer, 4, nullptr, 0, buffer, 4, buffer, 0)},
            {"PBKDF2 empty password", pbkdf2.pbkdf2_sha256(buffer, 0, buffer, 16, 1, 32, buffer)},
            {"PBKDF2 zero key length", pbkdf2.pbkdf2_sha256(buffer, 4, buffer, 16, 1, 0, buffer)},
            {"PBKDF2 null output", pbkdf2.pbkdf2_sha256(buffer, 4, buffer, 16, 1, 32, nullptr)},
            {"CCM tag 4", AES_CCM_encrypt(buffer, 16, nullptr, 0, key, nonce, 13, buffer, tag, 4)},
            {"CCM tag 10",
             AES_CCM_encrypt(buffer, 16, nullptr, 0, key, nonce, 13, buffer, tag, 10)},
            {"CCM tag 14",
             AES_CCM_decrypt(buffer, 16, nullptr, 0, tag, 14, key, nonce, 13, buffer)},
            {"CCM null plaintext",
             AES_CCM_encrypt(nullptr, 16, nullptr, 0, key, nonce, 13, buffer, tag, 16)},
            {"CCM null aad with length",
             AES_CCM_encrypt(buffer, 16, nullptr, 4, key, nonce, 13, buffer, tag, 16)},
            {"CCM empty nonce",
             AES_CCM_decrypt(buffer, 16, nullptr, 0, tag, 16, key, nonce, 0, buffer)},
            {"CCM null tag",
             AES_CCM_encrypt(buffer, 16, nullptr, 0, key, nonce, 13, buffer, nullptr, 16)},
            {"random into null", DRBG_get_bytes(nullptr, 4)},
            {"no random bytes", DRBG_get_bytes(buffer, 0)},
        };
        for (const Row& row : rows) {
            EXPECT_EQ(row.result, CHIP_ERROR_INVALID_ARGUMENT) << row.name;
        }
        // Library errors leave a log line, as the CCM test shows, so an empty log is the evidence
        // that the rows were turned away before that point.
        EXPECT_TRUE(sim::matter::logged_lines().empty())
            << "argument errors are not library errors";
    });
}

// Covers the comparison for equal, different and partly compared buffers, then draws random bytes
// twice. The random checks can only show that the output changes and is not left untouched; they
// say nothing of its quality.
TEST(CryptoPalSupport, ConstantTimeCompareAndRandomBytes) {
    on_board([] {
        const uint8_t a[4] = {1, 2, 3, 4};
        // Differs from a in the last byte only, so a comparison that stopped early would wrongly
        // report equality.
        const uint8_t b[4] = {1, 2, 3, 5};
        EXPECT_TRUE(IsBufferContentEqualConstantTime(a, a, sizeof(a)));
        EXPECT_FALSE(IsBufferContentEqualConstantTime(a, b, sizeof(a)));
        // With a length of 3 the differing fourth byte is outside the range, so the buffers count
        // as equal.
        EXPECT_TRUE(IsBufferContentEqualConstantTime(a, b, 3));
        // Both buffers start as zeros, so a call that reported success without writing would leave
        // them equal and be caught by the checks below.
        uint8_t first[32] = {};
        uint8_t second[32] = {};
        ASSERT_EQ(DRBG_get_bytes(first, sizeof(first)), CHIP_NO_ERROR);
        ASSERT_EQ(DRBG_get_bytes(second, sizeof(second)), CHIP_NO_ERROR);
        // Two draws of 32 random bytes match with a chance of 1 in 2^256, so equality would mean a
        // stuck generator.
        EXPECT_NE(to_hex(first, 32), to_hex(second, 32));
        // 64 zero digits are the hex form of 32 zero bytes, the state of the buffer before the
        // draw.
        EXPECT_NE(to_hex(first, 32), std::string(64, '0'));
    });
}

}  // namespace
