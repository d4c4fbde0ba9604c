// The identity providers on the key store: statuses, the DAC key's
// signatures, terminated texts, zeroed numbers, the manufacturing date, and
// what the other side's Initialization frame sets.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CryptoStorage.h"
#include "crypto_board.h"
#include "psa/crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/matter/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using chip::ByteSpan;
using chip::MutableByteSpan;
using chip::Credentials::ZRK::ZRKDACProvider;
using chip::DeviceLayer::CommissionableDataProviderImpl;
using chip::DeviceLayer::ZRK::DeviceInstanceInfoProviderImpl;
using sim::matter::logged;

constexpr QoroHalCryptoKeyType kAttestation = QoroHalCryptoKeyTypeMatterAttestation;
constexpr QoroHalCryptoKeyType kSetup = QoroHalCryptoKeyTypeMatterSetup;
constexpr QoroHalCryptoKeyType kDeviceInfo = QoroHalCryptoKeyTypeMatterDeviceInfo;

// Takes two digits at a time, so "0A1F" gives 0x0A, 0x1F; a single digit left at the end is
// dropped.
Bytes hex(const char* text) {
    Bytes bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes text(const char* value) {
    return Bytes(value, value + strlen(value));
}

// RFC 6979, A.2.5: a P-256 private key and its public point.
const char kP256Private[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// The leading 04 marks an uncompressed point. With x and y of 32 bytes each it makes the 65 bytes
// that the PSA import takes.
const char kP256Public[] =
    "04"
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// Writes one record as provisioning would. With `wrap` the stored data is the wrapped form of the
// key. The ASSERTs in here leave this helper only, not the test that called it.
void store(QoroHalCryptoKeyType type, uint32_t id, const Bytes& data, bool wrap = false) {
    QoroHalCryptoKey* key = nullptr;
    ASSERT_EQ(qoro_hal_crypto_key_init_raw(&key, type, data.data(), data.size()),
              QoroHalCryptoStatusOk);
    if (wrap) {
        QoroHalCryptoKey* wrapped = nullptr;
        // The key poses as an ECDSA private key just for the wrapping. Its record type is put back
        // below, or the record would be stored under a type the provider does not look for.
        key->type = QoroHalCryptoKeyTypeEcdsaPriv256;
        ASSERT_EQ(qoro_hal_crypto_wrap_key(key, &wrapped), QoroHalCryptoStatusOk);
        qoro_hal_crypto_key_free(key);
        key = wrapped;
        key->type = type;
    }
    EXPECT_EQ(qoro_hal_crypto_storage_write_ex(key, QoroHalCryptoPartitionMain, id, nullptr),
              QoroHalCryptoStatusOk);
    qoro_hal_crypto_key_free(key);
}

// A raw r || s signature of the message's SHA-256, checked with mbed TLS.
bool verifies(const Bytes& message, const Bytes& raw) {
    // May be called again once it has succeeded, so every check can begin with it.
    if (psa_crypto_init() != PSA_SUCCESS) {
        return false;
    }
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    // PSA refuses a key for a use or an algorithm its attributes do not allow, so both must match
    // the verify call below.
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    // Just the public point is imported: the check depends on the known key pair and not on
    // anything the signer returned.
    const Bytes point = hex(kP256Public);
    psa_key_id_t id = 0;
    if (psa_import_key(&attributes, point.data(), point.size(), &id) != PSA_SUCCESS) {
        return false;
    }
    const bool ok = psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message.data(),
                                       message.size(), raw.data(), raw.size()) == PSA_SUCCESS;
    // Done whatever the verdict, so that repeated checks do not use up key slots.
    psa_destroy_key(id);
    return ok;
}

TEST(MatterIdentity, KeyStoreStatusesTranslate) {
    struct Case {
        int status;
        uint32_t error;
    };
    // Plain numbers on both sides, so a renumbered enum or error code fails here even if the names
    // still match. Statuses 1 and 7 share 0x9F, while 9, 10 and the undefined 200 all end in the
    // default, 0xAC.
    const Case cases[] = {{0, 0x00}, {1, 0x9F}, {2, 0xAF}, {3, 0x0B}, {4, 0x1A},  {5, 0xA0},
                          {6, 0x13}, {7, 0x9F}, {8, 0x2F}, {9, 0xAC}, {10, 0xAC}, {200, 0xAC}};
    for (const Case& c : cases) {
        EXPECT_EQ(chip::DeviceLayer::ZRK::TranslateQoroHalCryptoStatus(
                      static_cast<QoroHalCryptoStatus>(c.status))
                      .AsInteger(),
                  c.error)
            << "status " << c.status;
    }
}

TEST(MatterIdentity, DacKeyOfTheWrongLengthSignsNothing) {
    std::vector<CHIP_ERROR> results;
    crypto_board::run([&] {
        // One byte either side of the required 32, so a check for just a minimum or just a maximum
        // would let one of them through.
        for (size_t length : {31u, 33u}) {
            // Without this the second length could pass on the error line logged for the first.
            sim::matter::clear_logged_lines();
            Bytes key(length, 0x11);
            store(kAttestation, 0, key);
            uint8_t signature[64];
            MutableByteSpan out(signature);
            const uint8_t message[] = {1, 2, 3};
            results.push_back(
                ZRKDACProvider().SignWithDeviceAttestationKey(ByteSpan(message), out));
            EXPECT_TRUE(logged("Wrong ECDSA-256 private key length", 1));
            // The next length then starts from an empty store instead of meeting the record
            // already under id 0.
            ASSERT_EQ(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain),
                      QoroHalCryptoStatusOk);
        }
    });
    // If the run on the board ended early there would be fewer results, and the loop below would
    // pass without having checked both lengths.
    ASSERT_EQ(results.size(), 2u);
    for (const CHIP_ERROR& result : results) {
        // 0x0F is CHIP_ERROR_UNKNOWN_KEY_TYPE, returned before a signer is made.
        EXPECT_EQ(result.AsInteger(), 0x0Fu);
    }
}

// The signatures are verified and not compared with fixed bytes, as ECDSA gives different valid
// signatures for different nonces.
TEST(MatterIdentity, RawAndWrappedDacKeysGiveSignaturesThatVerify) {
    const Bytes message = text("attestation elements and the challenge");
    struct Outcome {
        CHIP_ERROR error;
        size_t size = 0;
        bool verified = false;
        bool warned = false;
    };
    Outcome raw;
    Outcome wrapped;
    crypto_board::run([&] {
        // The order matters: wiping removes the other form of the key, and the log is cleared
        // after storing so that `warned` speaks of this signing alone.
        auto sign = [&](bool wrap, Outcome& outcome) {
            ASSERT_EQ(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain),
                      QoroHalCryptoStatusOk);
            store(kAttestation, 0, hex(kP256Private), wrap);
            sim::matter::clear_logged_lines();
            uint8_t signature[64] = {};
            MutableByteSpan out(signature);
            outcome.error = ZRKDACProvider().SignWithDeviceAttestationKey(
                ByteSpan(message.data(), message.size()), out);
            outcome.size = out.size();
            // Uses the span's size after signing, so a signature of the wrong length fails the
            // verification as well.
            outcome.verified = verifies(message, Bytes(out.begin(), out.end()));
            outcome.warned = logged("WARNING: Using unwrapped private key", 3);
        };
        sign(false, raw);
        sign(true, wrapped);
    });
    EXPECT_EQ(raw.error, CHIP_NO_ERROR);
    EXPECT_EQ(raw.size, 64u);
    EXPECT_TRUE(raw.verified);
    // An unwrapped key is still used; the warning is the one visible difference from a wrapped
    // key.
    EXPECT_TRUE(raw.warned);
    EXPECT_EQ(wrapped.error, CHIP_NO_ERROR);
    EXPECT_TRUE(wrapped.verified);
    EXPECT_FALSE(wrapped.warned);
}

TEST(MatterIdentity, SignatureBufferShorterThan64BytesIsRefused) {
    CHIP_ERROR result;
    crypto_board::run([&] {
        store(kAttestation, 0, hex(kP256Private));
        // One byte less than r and s need, 32 + 32. The key and the message are good, so the
        // refusal can come from nothing but the output size.
        uint8_t signature[63];
        MutableByteSpan out(signature);
        const uint8_t message[] = {7};
        result = ZRKDACProvider().SignWithDeviceAttestationKey(ByteSpan(message), out);
    });
    EXPECT_EQ(result, CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(MatterIdentity, CertificatesComeFromTheirRecordsAndAMissingOneIsNotFound) {
    const Bytes dac = text("DER of the DAC"), pai = text("DER of the PAI");
    Bytes read_dac, read_pai;
    CHIP_ERROR missing;
    crypto_board::run([&] {
        uint8_t buffer[600];
        MutableByteSpan out(buffer);
        // Read while the store is still empty, to get the not-found error before the records are
        // written.
        missing = ZRKDACProvider().GetDeviceAttestationCert(out);
        store(kAttestation, 1, dac);
        store(kAttestation, 2, pai);
        ZRKDACProvider provider;
        // A successful read shrinks the span to the record's length, so it is set to the full
        // buffer again before each further read.
        out = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetDeviceAttestationCert(out), CHIP_NO_ERROR);
        read_dac.assign(out.begin(), out.end());
        out = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetProductAttestationIntermediateCert(out), CHIP_NO_ERROR);
        read_pai.assign(out.begin(), out.end());
        out = MutableByteSpan(buffer);
        // Success with an empty span: the caller sees that there is no firmware information, not
        // an error.
        EXPECT_EQ(provider.GetFirmwareInformation(out), CHIP_NO_ERROR);
        EXPECT_EQ(out.size(), 0u);
    });
    EXPECT_EQ(missing, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(read_dac, dac);
    EXPECT_EQ(read_pai, pai);
}

TEST(MatterIdentity, TextGettersTerminateAndNeedRoomForTheTerminator) {
    const Bytes serial = text("SN-0123456789-ABCDE");  // 19 characters
    struct Case {
        size_t room;
        uint32_t error;
    };
    // 0x19 is CHIP_ERROR_BUFFER_TOO_SMALL. The 19 characters need 20 bytes: room for 19 leaves 18
    // for text and is refused, room for 20 fits exactly.
    const Case cases[] = {{10, 0x19}, {19, 0x19}, {20, 0x00}, {64, 0x00}};
    std::vector<CHIP_ERROR> results;
    std::vector<std::string> texts;
    crypto_board::run([&] {
        store(kDeviceInfo, 7, serial);
        store(kDeviceInfo, 2, text("Vendor"));
        for (const Case& c : cases) {
            // Filled with a character other than zero, so a terminator found later must have been
            // written by the getter.
            std::vector<char> buffer(c.room, 'x');
            results.push_back(
                DeviceInstanceInfoProviderImpl().GetSerialNumber(buffer.data(), c.room));
            // Bounded by the room, because after a refused read the buffer may hold no terminator
            // at all.
            texts.emplace_back(buffer.data(), strnlen(buffer.data(), c.room));
        }
        char vendor[8];
        EXPECT_EQ(DeviceInstanceInfoProviderImpl().GetVendorName(vendor, sizeof(vendor)),
                  CHIP_NO_ERROR);
        EXPECT_STREQ(vendor, "Vendor");
        char none[8];
        // No record was stored under this id, so a missing text is reported as an error and not as
        // an empty string.
        EXPECT_EQ(DeviceInstanceInfoProviderImpl().GetProductURL(none, sizeof(none)),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
    ASSERT_EQ(results.size(), 4u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].AsInteger(), cases[i].error) << "room " << cases[i].room;
        if (cases[i].error == 0) {
            EXPECT_EQ(texts[i], "SN-0123456789-ABCDE");
        }
    }
}

TEST(MatterIdentity, NumbersAreZeroedFirstAndLongerRecordsRefused) {
    // The outputs that start with all bits set would show leftovers: a vendor id whose upper byte
    // was not cleared would read 0xFFAB instead of 0x00AB.
    uint16_t vendor = 0xFFFF, product = 0xFFFF, discriminator = 0;
    uint32_t passcode = 0xFFFFFFFF, iterations = 0;
    CHIP_ERROR vendor_error, product_error, passcode_error;
    crypto_board::run([&] {
        store(kDeviceInfo, 0, {0xAB});              // shorter than the integer
        store(kDeviceInfo, 1, {0x01, 0x02, 0x03});  // longer than the integer
        // Numbers are stored low byte first: 0x21, 0x43 is 0x4321, and the two missing upper bytes
        // of the passcode count as zero.
        store(kSetup, 4, {0x21, 0x43});
        // 0x00 + (0x0F << 8) = 0x0F00, which is 3840.
        store(kSetup, 3, {0x00, 0x0F});
        // 0xE8 + (0x03 << 8) = 232 + 768 = 1000 iterations.
        store(kSetup, 2, {0xE8, 0x03, 0x00, 0x00});
        DeviceInstanceInfoProviderImpl info;
        vendor_error = info.GetVendorId(vendor);
        product_error = info.GetProductId(product);
        CommissionableDataProviderImpl setup;
        passcode_error = setup.GetSetupPasscode(passcode);
        EXPECT_EQ(setup.GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        EXPECT_EQ(setup.GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
    });
    EXPECT_EQ(vendor_error, CHIP_NO_ERROR);
    EXPECT_EQ(vendor, 0x00AB);
    EXPECT_EQ(product_error, CHIP_ERROR_BUFFER_TOO_SMALL);
    // The start value is still there: a refused read must not touch the caller's number.
    EXPECT_EQ(product, 0xFFFF);
    EXPECT_EQ(passcode_error, CHIP_NO_ERROR);
    EXPECT_EQ(passcode, 0x4321u);
    EXPECT_EQ(discriminator, 0x0F00);
    EXPECT_EQ(iterations, 1000u);
}

TEST(MatterIdentity, ManufacturingDateTakesExactlyFourBytes) {
    struct Case {
        Bytes record;
        uint32_t error;
        uint16_t year;
        uint8_t month;
        uint8_t day;
    };
    // The year is low byte first, then come month and day: 0xE9, 0x07 is 0x07E9 = 2025, and 0x1F
    // is 31. A short record is an invalid argument (0x2F) and a long one is too big for the buffer
    // (0x19). Both failures expect 1, 2, 3, the values an Outcome starts with, so the outputs must
    // stay untouched.
    const Case cases[] = {
        {{0xE9, 0x07, 0x05, 0x1F}, 0x00, 2025, 5, 31},
        {{0xE9, 0x07, 0x05}, 0x2F, 1, 2, 3},
        {{0xE9, 0x07, 0x05, 0x1F, 0x00}, 0x19, 1, 2, 3},
    };
    struct Outcome {
        CHIP_ERROR error;
        uint16_t year = 1;
        uint8_t month = 2;
        uint8_t day = 3;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    crypto_board::run([&] {
        for (size_t i = 0; i < std::size(cases); ++i) {
            store(kDeviceInfo, 8, cases[i].record);
            Outcome& o = outcomes[i];
            o.error = DeviceInstanceInfoProviderImpl().GetManufacturingDate(o.year, o.month, o.day);
            // Clears the date record, so that the next length is written to an empty store.
            ASSERT_EQ(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain),
                      QoroHalCryptoStatusOk);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        EXPECT_EQ(o.error.AsInteger(), c.error) << c.record.size() << " bytes";
        EXPECT_EQ(o.year, c.year);
        EXPECT_EQ(o.month, c.month);
        EXPECT_EQ(o.day, c.day);
    }
}

TEST(MatterIdentity, SetupSaltAndVerifierReadBackWithTheirLength) {
    // 97 bytes is the size of a SPAKE2+ verifier on P-256: a 32-byte scalar and a 65-byte
    // uncompressed point.
    const Bytes salt(32, 0x5A), verifier(97, 0x3C);
    Bytes read_salt, read_verifier;
    size_t verifier_length = 0, short_length = 0;
    CHIP_ERROR short_error;
    crypto_board::run([&] {
        store(kSetup, 0, salt);
        store(kSetup, 1, verifier);
        CommissionableDataProviderImpl setup;
        uint8_t buffer[128];
        MutableByteSpan out(buffer);
        EXPECT_EQ(setup.GetSpake2pSalt(out), CHIP_NO_ERROR);
        read_salt.assign(out.begin(), out.end());
        out = MutableByteSpan(buffer);
        EXPECT_EQ(setup.GetSpake2pVerifier(out, verifier_length), CHIP_NO_ERROR);
        read_verifier.assign(out.begin(), out.end());
        // One byte short of the 97-byte verifier.
        MutableByteSpan tight(buffer, 96);
        short_error = setup.GetSpake2pVerifier(tight, short_length);
        // Passcode and discriminator can be read through this provider but not changed, so both
        // setters report that they are not implemented.
        EXPECT_EQ(setup.SetSetupPasscode(20202021), CHIP_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(setup.SetSetupDiscriminator(3840), CHIP_ERROR_NOT_IMPLEMENTED);
    });
    EXPECT_EQ(read_salt, salt);
    EXPECT_EQ(read_verifier, verifier);
    EXPECT_EQ(verifier_length, 97u);
    EXPECT_EQ(short_error, CHIP_ERROR_BUFFER_TOO_SMALL);
    // The length is set even when the read fails. It is then the room that was offered, 96, not
    // the 97 bytes of the record, so callers must look at the error first.
    EXPECT_EQ(short_length, 96u);
}

TEST(MatterIdentity, InitializationSetsTheDeclarationOnceAndTheVersionWithItsText) {
    crypto_board::run([] {
        ZRKDACProvider dac;
        DeviceInstanceInfoProviderImpl info;
        uint8_t buffer[32];
        MutableByteSpan out(buffer);
        uint16_t version = 0;
        char version_text[32];
        // Before anything is set, the declaration and the hardware version report different
        // errors: a missing certificate and a wrong state.
        EXPECT_EQ(dac.GetCertificationDeclaration(out), CHIP_ERROR_CERT_NOT_FOUND);
        EXPECT_EQ(info.GetHardwareVersion(version), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(info.GetHardwareVersionString(version_text, sizeof(version_text)),
                  CHIP_ERROR_INCORRECT_STATE);

        // C++ has no arrays of length zero, so one byte stands behind the pointer while the length
        // passed is 0.
        const uint8_t empty[1] = {};
        dac.SetCertificationDeclaration(empty, 0);
        EXPECT_EQ(dac.GetCertificationDeclaration(out), CHIP_ERROR_CERT_NOT_FOUND);
        // An empty text is accepted without an error but sets nothing: the version 3 given with it
        // is not kept either, as the next read shows.
        EXPECT_EQ(info.SetHardwareVersion(3, ""), CHIP_NO_ERROR);
        EXPECT_EQ(info.GetHardwareVersion(version), CHIP_ERROR_INCORRECT_STATE);

        const uint8_t first[] = {0x30, 0x01, 0x02};
        const uint8_t second[] = {0x99};
        // The first declaration that is not empty stays. The second is ignored without a report,
        // so the read below still gives the first three bytes.
        dac.SetCertificationDeclaration(first, sizeof(first));
        dac.SetCertificationDeclaration(second, sizeof(second));
        EXPECT_EQ(dac.GetCertificationDeclaration(out), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(first, first + sizeof(first)));
        MutableByteSpan tight(buffer, 2);
        EXPECT_EQ(dac.GetCertificationDeclaration(tight), CHIP_ERROR_BUFFER_TOO_SMALL);

        // The refused empty text has not used up a chance to set the version: a later call with a
        // text takes effect.
        EXPECT_EQ(info.SetHardwareVersion(2, "1.0"), CHIP_NO_ERROR);
        EXPECT_EQ(info.GetHardwareVersion(version), CHIP_NO_ERROR);
        EXPECT_EQ(version, 2);
        EXPECT_EQ(info.GetHardwareVersionString(version_text, sizeof(version_text)), CHIP_NO_ERROR);
        EXPECT_STREQ(version_text, "1.0");

        // Unlike the declaration, the version text can be replaced. These 24 characters are cut to
        // 19, which with the terminator fill 20 bytes.
        EXPECT_EQ(info.SetHardwareVersion(4, "0123456789abcdefghijKLMN"), CHIP_NO_ERROR);
        EXPECT_EQ(info.GetHardwareVersionString(version_text, sizeof(version_text)), CHIP_NO_ERROR);
        EXPECT_STREQ(version_text, "0123456789abcdefghi");
        // A small buffer cuts this text to 4 characters and a terminator and still succeeds,
        // whereas the texts read from records are refused when they do not fit.
        char small[5];
        EXPECT_EQ(info.GetHardwareVersionString(small, sizeof(small)), CHIP_NO_ERROR);
        EXPECT_STREQ(small, "0123");
    });
}

}  // namespace
