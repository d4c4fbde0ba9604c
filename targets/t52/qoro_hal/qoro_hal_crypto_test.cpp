// The crypto layer on the board, against the simulated network processor:
// AES against the published vectors, wrapping, signing, random numbers and
// keys, public keys and signing requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "nwp_crypto.h"
#include "nwp_crypto_hif.h"
#include "psa/crypto.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"

namespace crypto = sim::nwp::crypto;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes two digits a byte, so "04ff" gives 4 and 255; an odd last digit is dropped. Empty text
// gives an empty vector, which encrypt() passes on as a missing IV. A pair such as "zz" makes
// std::stoul throw.
Bytes hex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Set by the board thread once the test's body has returned, and watched by run_to in on_board().
bool done = false;

// `body` in a firmware thread, once the network processor runs.
void on_board(std::function<void()> body) {
    // Static because the thread's lambda captures nothing and can reach the body only this way. It
    // also keeps the body alive should the wait below end before the thread does.
    static std::function<void()> stored;
    stored = std::move(body);
    sim::testing::boot_threads([] {
        static const sl_wifi_device_configuration_t configuration = {};
        // The random source and the TLS library are set up before the wireless driver starts the
        // network processor. If that start fails, the ASSERT leaves this lambda, so neither the
        // body nor the flag is reached and the wait runs to its limit.
        qoro_hal_random_init();
        sl_mbedtls_init();
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler),
                  SL_STATUS_OK);
        stored();
        // An ASSERT inside the body returns from the body alone, so the flag is set even then and
        // the test ends without waiting out the limit.
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// The caller owns the key and must give it to qoro_hal_crypto_key_free.
QoroHalCryptoKey* raw_key(QoroHalCryptoKeyType type, const Bytes& data) {
    QoroHalCryptoKey* key = nullptr;
    EXPECT_EQ(qoro_hal_crypto_key_init_raw(&key, type, data.data(), data.size()),
              QoroHalCryptoStatusOk);
    return key;
}

// Uses a new context for each call, so no IV or counter carries over from one call to the next.
// The expected status applies to the encryption only: the init must succeed even where a refusal
// is wanted. An empty iv is passed as a null pointer. Input must stay below 65536 bytes, as its
// length is cast to 16 bits.
Bytes encrypt(const QoroHalCryptoKey* key, QoroHalCryptoAesMode mode, const Bytes& iv,
              const Bytes& input, QoroHalCryptoStatus expected = QoroHalCryptoStatusOk) {
    QoroHalCryptoAes* aes = nullptr;
    EXPECT_EQ(qoro_hal_crypto_aes_init(&aes, mode, key), QoroHalCryptoStatusOk);
    Bytes output(input.size());
    EXPECT_EQ(qoro_hal_crypto_aes_encrypt(aes, iv.empty() ? nullptr : iv.data(), input.data(),
                                          static_cast<uint16_t>(input.size()), output.data()),
              expected);
    qoro_hal_crypto_aes_deinit(aes);
    return output;
}

// One vector with its values as hex text, decoded by hex() when the test runs.
struct AesVector {
    const char* name;
    QoroHalCryptoKeyType type;
    QoroHalCryptoAesMode mode;
    const char* key;
    // Empty for ECB, which takes no IV.
    const char* iv;
    const char* plain;
    const char* cipher;
};

// Add new rows at the end: the wrapping test takes the CBC row by its index, 3. The CBC and CTR
// rows have two blocks each, so the second block checks the chaining and the counter step. In the
// CTR row that step turns the ending feff into ff00, a carry into the next byte.
const AesVector kAesVectors[] = {
    {"FIPS-197 C.1", QoroHalCryptoKeyTypeAes128, QoroHalCryptoAesModeECB,
     "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", QoroHalCryptoKeyTypeAes192, QoroHalCryptoAesModeECB,
     "000102030405060708090a0b0c0d0e0f1011121314151617", "", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", QoroHalCryptoKeyTypeAes256, QoroHalCryptoAesModeECB,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.2.1", QoroHalCryptoKeyTypeAes128, QoroHalCryptoAesModeCBC,
     "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"SP 800-38A F.5.1", QoroHalCryptoKeyTypeAes128, QoroHalCryptoAesModeCTR,
     "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
};

// RFC 6979, A.2.4 and A.2.5: private keys and their public points.
const char kP224Private[] = "f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1";
// The uncompressed form: the byte 04, then X and Y of 28 bytes each, 57 in all, which is the
// length an EcdsaPub224 key must have.
const char kP224Public[] =
    "04"
    "00cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6c"
    "eeab6f3debe455e3dbf85416f7030cbd94f34f2d6f232c69f3c1385a";
const char kP256Private[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// Here X and Y have 32 bytes each, so the point is 1 + 64 = 65 bytes long.
const char kP256Public[] =
    "04"
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// Checks a DER signature with the firmware's own library, not the processor's.
bool verifies(const Bytes& public_point, size_t bits, const Bytes& message, const Bytes& der) {
    // May be called again after an earlier success, so each verification can start with it.
    if (psa_crypto_init() != PSA_SUCCESS) {
        return false;
    }
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    // PSA checks the key's usage and algorithm against the call, so both must match the
    // psa_verify_message below or it is refused.
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t id = 0;
    if (psa_import_key(&attributes, public_point.data(), public_point.size(), &id) != PSA_SUCCESS) {
        return false;
    }
    // DER (SEQUENCE of two INTEGERs) to the raw r||s PSA takes.
    const size_t half = bits / 8;
    // Zero-filled, because a shorter INTEGER is set to the right of its half and the bytes before
    // it must read 0.
    Bytes raw(2 * half, 0);
    // Skips the SEQUENCE tag and a single length byte. One byte is enough: on P-256 the content is
    // at most 2 * (2 + 33) = 70 bytes, below the 128 where DER needs the long form.
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        const size_t length = der.at(at + 1);
        const uint8_t* value = der.data() + at + 2;
        // DER puts a 00 before a number whose top bit is set and drops leading zeros. On P-256 a
        // length of 33 thus skips one byte and copies 32 to the start of the half; a length of 31
        // skips none and lands one byte in, behind a zero.
        size_t skip = length > half ? length - half : 0;
        std::memcpy(raw.data() + part * half + (half - (length - skip)), value + skip, length - skip);
        // Steps over tag, length and value, from r to s.
        at += 2 + length;
    }
    const bool ok = psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message.data(),
                                       message.size(), raw.data(), raw.size()) == PSA_SUCCESS;
    // The imported key holds a slot in the PSA key store until it is destroyed, whatever the
    // result was.
    psa_destroy_key(id);
    return ok;
}

}  // namespace

// Three kinds of rule: AES-256 takes exactly 32 bytes, HMAC-SHA256 takes up to 996, and a public
// key has the length of its curve's point. The same 57 bytes pass for P-224 and fail for P-256,
// which needs 65.
TEST(QoroHalCryptoKeys, RawKeysFollowTheLengthRule) {
    std::vector<QoroHalCryptoStatus> statuses;
    on_board([&] {
        // As long as the longest case, so the 997 that must be refused is backed by real bytes.
        const Bytes data(997, 0x5A);
        struct Case {
            QoroHalCryptoKeyType type;
            size_t length;
        };
        const Case cases[] = {{QoroHalCryptoKeyTypeAes256, 16},   {QoroHalCryptoKeyTypeAes256, 32},
                              {QoroHalCryptoKeyTypeHmacSha256, 996}, {QoroHalCryptoKeyTypeHmacSha256, 997},
                              {QoroHalCryptoKeyTypeEcdsaPub224, 57}, {QoroHalCryptoKeyTypeEcdsaPub256, 57}};
        for (const Case& c : cases) {
            QoroHalCryptoKey* key = nullptr;
            statuses.push_back(qoro_hal_crypto_key_init_raw(&key, c.type, data.data(), c.length));
            if (key != nullptr) {
                EXPECT_EQ(key->length, c.length);
                EXPECT_EQ(key->flags, QoroHalCryptoKeyFlagNone);
                qoro_hal_crypto_key_free(key);
            }
        }
    });
    // In the order of the cases above; a new case needs its status at the same place.
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{
                            QoroHalCryptoStatusInvalidParameter, QoroHalCryptoStatusOk,
                            QoroHalCryptoStatusOk, QoroHalCryptoStatusInvalidParameter,
                            QoroHalCryptoStatusOk, QoroHalCryptoStatusInvalidParameter}));
}

// Boots the threads directly instead of through on_board(), because the check halts the firmware
// and the flag on_board() waits for would not be set.
TEST(QoroHalCryptoKeys, ATypeAboveFifteenIsAFatalCheck) {
    sim::testing::boot_threads([] { qoro_hal_crypto_key_type_length(QoroHalCryptoKeyTypeMax); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

// The outputs are gathered in the board thread and compared after the run, so a mismatch can be
// reported with the vector's name.
TEST(QoroHalCryptoAes, EncryptsThePublishedVectors) {
    std::vector<Bytes> outputs;
    on_board([&] {
        for (const AesVector& v : kAesVectors) {
            QoroHalCryptoKey* key = raw_key(v.type, hex(v.key));
            outputs.push_back(encrypt(key, v.mode, hex(v.iv), hex(v.plain)));
            qoro_hal_crypto_key_free(key);
        }
    });
    // Must stop the test when it fails, as the loop below uses the same index for both lists.
    ASSERT_EQ(outputs.size(), std::size(kAesVectors));
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], hex(kAesVectors[i].cipher)) << kAesVectors[i].name;
    }
}

// One good AES key serves the calls up to the injected failure, so each refusal comes from the IV
// or the length and not from the key.
TEST(QoroHalCryptoAes, RefusesBadLengthsAMissingIvAndOtherKeys) {
    on_board([] {
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeAes128, Bytes(16, 1));
        encrypt(key, QoroHalCryptoAesModeCBC, {}, Bytes(16), QoroHalCryptoStatusInvalidParameter);
        encrypt(key, QoroHalCryptoAesModeCTR, {}, Bytes(16), QoroHalCryptoStatusInvalidParameter);
        // One byte over a whole block: the layer does not pad.
        encrypt(key, QoroHalCryptoAesModeECB, {}, Bytes(17), QoroHalCryptoStatusInvalidParameter);
        // 1408 is 88 whole blocks, so it is refused for its size alone. The 1392 below is 87
        // blocks and passes, which puts the limit between the two.
        encrypt(key, QoroHalCryptoAesModeECB, {}, Bytes(1408), QoroHalCryptoStatusInvalidParameter);
        encrypt(key, QoroHalCryptoAesModeECB, {}, Bytes(1392));
        // Armed after the calls above, so that it meets the 16-byte encryption, which is valid by
        // itself. The code 1 must come back in the log line, while the caller sees just
        // DriverError.
        crypto::fail_next(crypto::Operation::Aes, SL_STATUS_FAIL);
        encrypt(key, QoroHalCryptoAesModeECB, {}, Bytes(16), QoroHalCryptoStatusDriverError);
        qoro_hal_crypto_key_free(key);
        QoroHalCryptoKey* hmac = raw_key(QoroHalCryptoKeyTypeHmacSha256, Bytes(32, 1));
        QoroHalCryptoAes* aes = nullptr;
        // A key of another kind is turned away at init, before there is a context to encrypt with.
        // The encrypt() helper expects init to succeed, so it can't be used here.
        EXPECT_EQ(qoro_hal_crypto_aes_init(&aes, QoroHalCryptoAesModeECB, hmac),
                  QoroHalCryptoStatusInvalidParameter);
        qoro_hal_crypto_key_free(hmac);
    });
    EXPECT_TRUE(sim::testing::log_contains("AES encryption failed, Error Code : 0x00000001"));
}

// Encrypts the same text under the raw key and its wrapped form and expects one ciphertext, the
// published one. This shows that the wrap flag travels with the key and that the processor unwraps
// it before use.
TEST(QoroHalCryptoWrap, AWrappedKeyEncryptsAsTheRawOne) {
    Bytes raw_output, wrapped_output;
    QoroHalCryptoKey wrapped_copy{};
    QoroHalCryptoStatus rewrap = QoroHalCryptoStatusOk;
    on_board([&] {
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeAes128, hex(kAesVectors[3].key));
        QoroHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(qoro_hal_crypto_wrap_key(key, &wrapped), QoroHalCryptoStatusOk);
        // Copied by value because the checks run after the wrapped key has been freed.
        wrapped_copy = *wrapped;
        const Bytes iv = hex(kAesVectors[3].iv), plain = hex(kAesVectors[3].plain);
        raw_output = encrypt(key, QoroHalCryptoAesModeCBC, iv, plain);
        wrapped_output = encrypt(wrapped, QoroHalCryptoAesModeCBC, iv, plain);
        QoroHalCryptoKey* twice = nullptr;
        // A key that already carries the wrap flag is refused, so a blob can't be wrapped twice.
        rewrap = qoro_hal_crypto_wrap_key(wrapped, &twice);
        qoro_hal_crypto_key_free(wrapped);
        qoro_hal_crypto_key_free(key);
    });
    EXPECT_EQ(wrapped_copy.type, QoroHalCryptoKeyTypeAes128);
    EXPECT_EQ(wrapped_copy.flags, QoroHalCryptoKeyFlagWrap);
    // The type still says AES-128, but the blob is 32 bytes long for a 16-byte key. The length of
    // a wrapped key therefore can't be checked by the rule for raw ones.
    EXPECT_EQ(wrapped_copy.length, 32);
    // The first 16 bytes of the blob must not be the key in the clear.
    EXPECT_NE(Bytes(wrapped_copy.data, wrapped_copy.data + 16), hex(kAesVectors[3].key));
    EXPECT_EQ(raw_output, hex(kAesVectors[3].cipher));
    EXPECT_EQ(wrapped_output, raw_output);
    EXPECT_EQ(rewrap, QoroHalCryptoStatusInvalidParameter);
}

// Unlike the AES-128 key, whose blob grows from 16 to 32 bytes, a 20-byte HMAC key reports 20
// after wrapping.
TEST(QoroHalCryptoWrap, HmacBlobsKeepTheKeysLength) {
    uint16_t length = 0;
    on_board([&] {
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeHmacSha1, Bytes(20, 7));
        QoroHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(qoro_hal_crypto_wrap_key(key, &wrapped), QoroHalCryptoStatusOk);
        length = wrapped->length;
        qoro_hal_crypto_key_free(wrapped);
        qoro_hal_crypto_key_free(key);
    });
    EXPECT_EQ(length, 20);
}

// A processor without wrapping is an expected condition, which callers learn from the status
// alone; other failures also leave their code in the log.
TEST(QoroHalCryptoWrap, UnavailableSilentlyOtherFailuresLogged) {
    std::vector<QoroHalCryptoStatus> statuses;
    on_board([&] {
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeAes128, Bytes(16, 1));
        QoroHalCryptoKey* wrapped = nullptr;
        crypto::set_wrapping_supported(false);
        statuses.push_back(qoro_hal_crypto_wrap_key(key, &wrapped));
        // Support must be back before the next call, or it would end as Unavailable and not reach
        // the injected failure.
        crypto::set_wrapping_supported(true);
        crypto::fail_next(crypto::Operation::Wrap, 0x1234);
        statuses.push_back(qoro_hal_crypto_wrap_key(key, &wrapped));
        EXPECT_EQ(wrapped, nullptr);
        qoro_hal_crypto_key_free(key);
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{QoroHalCryptoStatusUnavailable,
                                                          QoroHalCryptoStatusDriverError}));
    // The log must not contain this code, so the Unavailable result leaves no trace of it there.
    EXPECT_EQ(sim::testing::log_text().find("0x0001CCA1"), std::string::npos);
    EXPECT_TRUE(sim::testing::log_contains("Failed to wrap key: 0x00001234"));
}

// Nine busy answers leave the tenth request to succeed; ten use up the attempts and give
// DriverError. Both rounds must show exactly ten commands, so there is no eleventh try.
TEST(QoroHalCryptoRandom, ABusyGeneratorIsAskedTenTimesInAll) {
    std::vector<QoroHalCryptoStatus> statuses;
    std::vector<uint64_t> asked;
    on_board([&] {
        uint8_t buffer[16];
        for (unsigned busy : {9u, 10u}) {
            // The command counter keeps running, so each round is measured as a difference.
            const uint64_t before = crypto::commands(crypto::Operation::TrngRandom);
            crypto::fail_next(crypto::Operation::TrngRandom, NWP_STATUS_TRNG_BUSY, busy);
            statuses.push_back(qoro_hal_crypto_gen_random_buf(buffer, sizeof(buffer)));
            asked.push_back(crypto::commands(crypto::Operation::TrngRandom) - before);
        }
        // Clears what might be left of the busy answers, so that the next two results come from
        // the entropy check and the key step.
        crypto::fail_next(crypto::Operation::TrngRandom, 0, 0);
        crypto::fail_next(crypto::Operation::TrngEntropy, 0x77);
        statuses.push_back(qoro_hal_crypto_gen_random_buf(buffer, sizeof(buffer)));
        crypto::fail_next(crypto::Operation::TrngKey, 0x78);
        statuses.push_back(qoro_hal_crypto_gen_random_buf(buffer, sizeof(buffer)));
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{
                            QoroHalCryptoStatusOk, QoroHalCryptoStatusDriverError,
                            QoroHalCryptoStatusDriverError, QoroHalCryptoStatusDriverError}));
    EXPECT_EQ(asked, (std::vector<uint64_t>{10, 10}));
    // The busy code appears only once the attempts have run out; the caller gets the same
    // DriverError for all three causes.
    EXPECT_TRUE(sim::testing::log_contains("Failed to get random numbers: 0x00000b62"));
    EXPECT_TRUE(sim::testing::log_contains("Failed to check TRNG entropy: 0x00000077"));
    EXPECT_TRUE(sim::testing::log_contains("Failed to program TRNG key: 0x00000078"));
}

// Runs through types 0 to 8: three AES, four HMAC and two private keys, with the lengths listed
// below in that order. A public key is refused, since it has to be computed from a private one and
// can't be drawn at random.
TEST(QoroHalCryptoRandom, KeysHaveTheirTypesLengthsAndOnlyTypesUpToEight) {
    std::vector<uint16_t> lengths;
    QoroHalCryptoStatus unsupported = QoroHalCryptoStatusOk;
    on_board([&] {
        for (uint32_t type = 0; type <= QoroHalCryptoKeyTypeEcdsaPriv256; ++type) {
            QoroHalCryptoKey* key = nullptr;
            ASSERT_EQ(qoro_hal_crypto_gen_random_key(&key, static_cast<QoroHalCryptoKeyType>(type)),
                      QoroHalCryptoStatusOk);
            lengths.push_back(key->length);
            qoro_hal_crypto_key_free(key);
        }
        QoroHalCryptoKey* key = nullptr;
        unsupported = qoro_hal_crypto_gen_random_key(&key, QoroHalCryptoKeyTypeEcdsaPub256);
    });
    EXPECT_EQ(lengths, (std::vector<uint16_t>{16, 24, 32, 20, 32, 48, 64, 28, 32}));
    EXPECT_EQ(unsupported, QoroHalCryptoStatusInvalidParameter);
}

// A private scalar d must satisfy 1 <= d < n, where n is the order of the curve. The scripted
// bytes take the place of the generator's output, so each draw is known.
TEST(QoroHalCryptoRandom, APrivateScalarNotBelowTheOrderIsDrawnAgain) {
    Bytes p256, p224;
    QoroHalCryptoStatus stuck = QoroHalCryptoStatusOk;
    on_board([&] {
        // The order itself, then zero: neither is a key.
        Bytes order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
        crypto::script_random(order);
        crypto::script_random(Bytes(32, 0));
        // The third draw is in range and must come out unchanged, not reduced or mixed with the
        // two before it.
        crypto::script_random(Bytes(32, 0x11));
        QoroHalCryptoKey* key = nullptr;
        ASSERT_EQ(qoro_hal_crypto_gen_random_key(&key, QoroHalCryptoKeyTypeEcdsaPriv256),
                  QoroHalCryptoStatusOk);
        p256.assign(key->data, key->data + key->length);
        qoro_hal_crypto_key_free(key);
        // 28 bytes of FF lie above the P-224 order, so the second draw is taken here too.
        crypto::script_random(Bytes(28, 0xFF));
        crypto::script_random(Bytes(28, 0x22));
        ASSERT_EQ(qoro_hal_crypto_gen_random_key(&key, QoroHalCryptoKeyTypeEcdsaPriv224),
                  QoroHalCryptoStatusOk);
        p224.assign(key->data, key->data + key->length);
        qoro_hal_crypto_key_free(key);
        // Enough for sixteen P-256 draws, each above the order. The call must give up with an
        // error instead of drawing without end.
        crypto::script_random(Bytes(32 * 16, 0xFF));
        // Still holds the address of the freed key, so it is cleared for the null check below to
        // mean something.
        key = nullptr;
        stuck = qoro_hal_crypto_gen_random_key(&key, QoroHalCryptoKeyTypeEcdsaPriv256);
        EXPECT_EQ(key, nullptr);
    });
    EXPECT_EQ(p256, Bytes(32, 0x11));
    EXPECT_EQ(p224, Bytes(28, 0x22));
    EXPECT_EQ(stuck, QoroHalCryptoStatusDriverError);
}

// Computes the points of both published private keys and compares them byte by byte, then tries
// two keys that have no usable scalar: a wrapped one and an AES one.
TEST(QoroHalCryptoPublicKey, PointsOfKnownPrivateKeys) {
    Bytes p224, p256;
    QoroHalCryptoStatus wrapped_status = QoroHalCryptoStatusOk, aes_status = QoroHalCryptoStatusOk;
    on_board([&] {
        for (auto [type, text, out] :
             {std::tuple{QoroHalCryptoKeyTypeEcdsaPriv224, kP224Private, &p224},
              std::tuple{QoroHalCryptoKeyTypeEcdsaPriv256, kP256Private, &p256}}) {
            QoroHalCryptoKey* key = raw_key(type, hex(text));
            QoroHalCryptoKey* point = nullptr;
            ASSERT_EQ(qoro_hal_crypto_gen_asymmetric_pub_key(key, &point), QoroHalCryptoStatusOk);
            // Copied into the test's own vectors, as the point is freed before the run ends.
            out->assign(point->data, point->data + point->length);
            qoro_hal_crypto_key_free(point);
            qoro_hal_crypto_key_free(key);
        }
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeEcdsaPriv256, hex(kP256Private));
        QoroHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(qoro_hal_crypto_wrap_key(key, &wrapped), QoroHalCryptoStatusOk);
        QoroHalCryptoKey* point = nullptr;
        // The key is the same one that gave a point in raw form, so the refusal is due to the
        // wrapping. Signing does accept wrapped keys, as the ECDSA test shows.
        wrapped_status = qoro_hal_crypto_gen_asymmetric_pub_key(wrapped, &point);
        QoroHalCryptoKey* aes = raw_key(QoroHalCryptoKeyTypeAes256, Bytes(32, 3));
        aes_status = qoro_hal_crypto_gen_asymmetric_pub_key(aes, &point);
        // Both calls above are refused, so there is no point to free here.
        for (QoroHalCryptoKey* k : {key, wrapped, aes}) {
            qoro_hal_crypto_key_free(k);
        }
    });
    EXPECT_EQ(p224, hex(kP224Public));
    EXPECT_EQ(p256, hex(kP256Public));
    EXPECT_EQ(wrapped_status, QoroHalCryptoStatusInvalidParameter);
    EXPECT_EQ(aes_status, QoroHalCryptoStatusInvalidParameter);
}

// Signs one message with a raw, a wrapped and a P-224 key, and lets verifies() judge the results
// instead of comparing them with fixed bytes. The wrapped key's signature is checked under the raw
// key's public point, so wrapping must not change the key.
TEST(QoroHalCryptoEcdsa, SignaturesVerifyUnderThePublicKeyRawAndWrapped) {
    const Bytes message(800, 0x42);
    Bytes raw_signature, wrapped_signature, p224_signature;
    uint32_t raw_length = 0;
    bool raw_ok = false, wrapped_ok = false, p224_ok = false;
    on_board([&] {
        // The caller's length goes in as given and comes back as the real one. It is tried with 0,
        // 72 and 80, and signing succeeds each time, so the value passed in does not act as a
        // limit.
        auto sign = [&](const QoroHalCryptoKey* key, uint32_t length_in, Bytes* out) {
            QoroHalCryptoEcdsaSign* sign = nullptr;
            EXPECT_EQ(qoro_hal_crypto_ecdsa_sign_init(&sign, QoroHalCryptoEcdsaModeSha256, key),
                      QoroHalCryptoStatusOk);
            // A P-256 signature takes at most 2 + 2 * (2 + 33) = 72 bytes, so 80 leaves room.
            uint8_t der[80];
            uint32_t length = length_in;
            EXPECT_EQ(qoro_hal_crypto_ecdsa_sign(sign, message.data(),
                                                 static_cast<uint16_t>(message.size()), der, &length),
                      QoroHalCryptoStatusOk);
            qoro_hal_crypto_ecdsa_sign_deinit(sign);
            out->assign(der, der + length);
            return length;
        };
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeEcdsaPriv256, hex(kP256Private));
        raw_length = sign(key, 0, &raw_signature);
        QoroHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(qoro_hal_crypto_wrap_key(key, &wrapped), QoroHalCryptoStatusOk);
        sign(wrapped, 72, &wrapped_signature);
        QoroHalCryptoKey* p224 = raw_key(QoroHalCryptoKeyTypeEcdsaPriv224, hex(kP224Private));
        sign(p224, 80, &p224_signature);
        // Done inside the body, in the firmware thread, where sl_mbedtls_init has already run.
        raw_ok = verifies(hex(kP256Public), 256, message, raw_signature);
        wrapped_ok = verifies(hex(kP256Public), 256, message, wrapped_signature);
        p224_ok = verifies(hex(kP224Public), 224, message, p224_signature);
        for (QoroHalCryptoKey* k : {key, wrapped, p224}) {
            qoro_hal_crypto_key_free(k);
        }
    });
    EXPECT_LE(raw_length, 72u);
    // The tag of a DER SEQUENCE: the layer returns DER, not the bare r and s.
    EXPECT_EQ(raw_signature.at(0), 0x30);
    EXPECT_TRUE(raw_ok);
    EXPECT_TRUE(wrapped_ok);
    EXPECT_TRUE(p224_ok);
}

// A public key is refused at init, before there is a context. With a private key the injected
// error comes up at signing, where it is logged and turned into DriverError.
TEST(QoroHalCryptoEcdsa, OnlyPrivateKeysAndFailuresAreDriverErrors) {
    QoroHalCryptoStatus init_status = QoroHalCryptoStatusOk, sign_status = QoroHalCryptoStatusOk;
    on_board([&] {
        QoroHalCryptoKey* point = raw_key(QoroHalCryptoKeyTypeEcdsaPub256, hex(kP256Public));
        QoroHalCryptoEcdsaSign* sign = nullptr;
        init_status = qoro_hal_crypto_ecdsa_sign_init(&sign, QoroHalCryptoEcdsaModeSha256, point);
        qoro_hal_crypto_key_free(point);
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeEcdsaPriv256, hex(kP256Private));
        // SHA-512 with a P-256 key is a valid pair at init, so the error below comes from the
        // signing step.
        ASSERT_EQ(qoro_hal_crypto_ecdsa_sign_init(&sign, QoroHalCryptoEcdsaModeSha512, key),
                  QoroHalCryptoStatusOk);
        crypto::fail_next(crypto::Operation::EcdsaSign, 0x99);
        uint8_t der[72];
        uint32_t length = 72;
        sign_status = qoro_hal_crypto_ecdsa_sign(sign, der, 16, der, &length);
        qoro_hal_crypto_ecdsa_sign_deinit(sign);
        qoro_hal_crypto_key_free(key);
    });
    EXPECT_EQ(init_status, QoroHalCryptoStatusInvalidParameter);
    EXPECT_EQ(sign_status, QoroHalCryptoStatusDriverError);
    EXPECT_TRUE(sim::testing::log_contains("Failed to sign data, Error Code : 0x00000099"));
}

// The request comes back as a key object with a type of its own, so it falls under the same
// 996-byte limit as other keys. The second half goes past that limit.
TEST(QoroHalCryptoCsr, ARequestOfTheKeyAndALongSubjectRefused) {
    Bytes der;
    QoroHalCryptoStatus long_status = QoroHalCryptoStatusOk;
    on_board([&] {
        QoroHalCryptoKey* key = raw_key(QoroHalCryptoKeyTypeEcdsaPriv256, hex(kP256Private));
        QoroHalCryptoKey* csr = nullptr;
        ASSERT_EQ(qoro_hal_crypto_gen_csr_der_ecdsa256(key, &csr, "CN=device, O=Qoro"),
                  QoroHalCryptoStatusOk);
        EXPECT_EQ(csr->type, QoroHalCryptoKeyTypeCsrDerEcdsa256);
        der.assign(csr->data, csr->data + csr->length);
        qoro_hal_crypto_key_free(csr);
        // Each name within the writer's bounds (one per kind: a second one
        // replaces the first), the whole too long for a key object.
        std::string subject;
        // Five names of 220 characters make 1100 bytes of text, more than 996 before the key and
        // the signature are even added.
        for (const char* kind : {"CN", "O", "OU", "L", "ST"}) {
            subject += std::string(subject.empty() ? "" : ", ") + kind + "=" + std::string(220, 'x');
        }
        // Cleared because it still points to the freed request; the refusal must leave it null.
        csr = nullptr;
        long_status = qoro_hal_crypto_gen_csr_der_ecdsa256(key, &csr, subject.c_str());
        EXPECT_EQ(csr, nullptr);
        qoro_hal_crypto_key_free(key);
    });
    // Stops the test on an empty result, since the next line reads the first byte.
    ASSERT_GT(der.size(), 100u);
    EXPECT_EQ(der[0], 0x30);
    // The public point is in the request.
    const Bytes point = hex(kP256Public);
    // The request carries the point uncompressed, so its 65 bytes can be found in one piece. This
    // ties the request to the key it was made from; the signature in it is not checked here.
    EXPECT_NE(std::search(der.begin(), der.end(), point.begin(), point.end()), der.end());
    EXPECT_EQ(long_status, QoroHalCryptoStatusInvalidParameter);
}
