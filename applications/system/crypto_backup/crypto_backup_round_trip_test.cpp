// A backup's round trip end to end: keys provisioned on the board, the key
// area read over channel 6, wiped and written back; the restored identity
// still signs on channel 7, and only on the chip that wrapped it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "applications.h"
#include "crypto_backup_event.h"
#include "crypto_board.h"
#include "crypto_command.h"
#include "crypto_command_run.h"
#include "intercom_test_harness.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/sha256.h"
#include "network.h"
#include "nwp_flash.h"
#include "peer_board.h"
#include "peer_crypto_backup.h"
#include "peer_tls.h"
#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/child_program.h"

using Bytes = std::vector<uint8_t>;

namespace {

// The test drives a simulated board from two ends: console commands run as jobs in a firmware
// thread, and a peer sends backup and signing requests over the link. It provisions six records,
// reads them out as an image, wipes, restores, and compares flash, listing, certificate and
// signature with the earlier ones. The same image then goes into a second flash file, where the
// records match but the signature must not verify. The steps build on each other's flash contents,
// so their order matters.
constexpr sim::Time kWithin = 3 * sim::kSecond;

// Lets SetUp call the network hook by hand only when the start-up table does not list it, so it is
// not called on top of a listed one.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

// The device's stand-in certificate: the SubjectPublicKeyInfo of its P-256
// key (the firmware's mbed TLS has no X.509 certificate parser).
Bytes certificate_for(const Bytes& public_point) {
    // The prefix is constant, so it suits only an uncompressed P-256 point of 65 bytes; the result
    // is 26 + 65 = 91 bytes.
    Bytes der = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02,
                 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03,
                 0x42, 0x00};
    der.insert(der.end(), public_point.begin(), public_point.end());
    return der;
}

// ECDSA P-256 over SHA-256 of `message`, checked against the certificate's key.
bool verifies(const Bytes& certificate, const Bytes& message, const Bytes& signature) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // Each step runs only if the ones before it passed, while the free below runs on every path.
    // An empty signature, which is what sign returns on refusal, does not verify.
    bool ok = mbedtls_pk_parse_public_key(&pk, certificate.data(), certificate.size()) == 0;
    uint8_t hash[32];
    ok = ok && mbedtls_sha256(message.data(), message.size(), hash, 0) == 0;
    ok = ok && mbedtls_pk_verify(&pk, MBEDTLS_MD_SHA256, hash, sizeof(hash), signature.data(),
                                 signature.size()) == 0;
    mbedtls_pk_free(&pk);
    return ok;
}

class CryptoBackupRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // Boots first, starts the link next, then waits for the link, both channels and the flash.
        // A failed ASSERT in SetUp keeps the test body from running, so no request goes to a board
        // that is not ready.
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            if (!table_has_network_hook()) {
                network_on_system_start();
            }
            jobs.serve();
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kWithin));
        ASSERT_TRUE(run_until([this] { return backup.firmware_ready(); }, kWithin));
        ASSERT_TRUE(run_until([this] { return tls.firmware_ready(); }, kWithin));
        ASSERT_TRUE(run_until([] { return nwp_flash_available(); }, kWithin));
    }
    void TearDown() override {
        // Catches a firmware halt that the test's own expectations did not notice, and prints the
        // log with it.
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                                 << intercom_test::log();
    }
    bool run_until(const std::function<bool()>& done, sim::Time within) {
        return other_side.run_until(done, within);
    }
    std::string crypto(const std::string& arguments) {
        std::string out;
        // The job fills out by reference while the board runs. If it does not finish within a
        // minute, the expectation fails.
        EXPECT_TRUE(jobs.run([&] { out = run_crypto(arguments); }, 60 * sim::kSecond));
        return out;
    }
    // One request answered by one Ask.
    void expect_ask(const std::function<void()>& send) {
        // Old messages are dropped first, so the Ask found belongs to this request. The ASSERT
        // below leaves only this helper, not the calling test.
        backup.clear();
        send();
        ASSERT_TRUE(run_until([this] { return !backup.messages().empty(); }, kWithin));
        EXPECT_EQ(backup.messages().back().cmd, CryptoBackupCmdAsk);
    }
    Bytes read_area() {
        backup.clear();
        backup.request(CryptoBackupCmdRead);
        bool complete = false;
        std::string error;
        std::optional<Bytes> image;
        EXPECT_TRUE(run_until(
            [&] {
                // Joined afresh on each poll. complete also turns true when the read ended in a
                // Nack, so the error text is checked separately and a failed read yields an empty
                // image.
                image = peer::crypto_backup_join_read(backup.messages(), &complete, &error);
                return complete;
            },
            kWithin));
        EXPECT_TRUE(error.empty()) << error;
        return image.value_or(Bytes{});
    }
    // UserDataWipe, then the image's chunks that are not erased.
    void restore(const Bytes& image) {
        // The wipe comes first because programming can only clear bits. Waiting for each Ask also
        // means that a chunk is read back and confirmed before the next one is sent.
        expect_ask([this] { backup.request(CryptoBackupCmdUserDataWipe); });
        for (const auto& [address, bytes] : peer::crypto_backup_restore_chunks(image)) {
            ASSERT_LE(bytes.size(), 512u);
            expect_ask([&, address = address] {
                backup.write_request(CryptoBackupCmdWrite, address, bytes.data(),
                                     static_cast<uint32_t>(bytes.size()));
            });
        }
    }
    // A signature of `message` by the device key, empty when refused.
    Bytes sign(const Bytes& message) {
        // Responses are not cleared between calls, so the new one is found by count: with 3
        // present, it waits for 4 and takes index 3.
        const size_t count = tls.responses().size() + 1;
        tls.request_signature(TlsCryptoKeyIdDevice, message);
        EXPECT_TRUE(run_until([&] { return tls.responses().size() >= count; }, kWithin));
        if (tls.responses().size() < count ||
            tls.responses()[count - 1].status != TlsCryptoStatusOk) {
            return {};
        }
        return peer::TlsCryptoChannel::body(tls.responses()[count - 1]);
    }
    // Counts like sign but does not look at the status; the caller compares the body with the
    // expected certificate instead.
    Bytes certificate() {
        const size_t count = tls.responses().size() + 1;
        tls.request_certificate(TlsCryptoKeyIdDevice);
        EXPECT_TRUE(run_until([&] { return tls.responses().size() >= count; }, kWithin));
        if (tls.responses().size() < count) {
            return {};
        }
        return peer::TlsCryptoChannel::body(tls.responses()[count - 1]);
    }

    intercom_test::FirmwareJobs jobs;
    // Must be declared before the two channels, which are built on its link.
    peer::BoardPeer other_side;
    peer::CryptoBackupChannel backup{other_side.link()};
    peer::TlsCryptoChannel tls{other_side.link()};
};

TEST_F(CryptoBackupRoundTrip, TheRestoredIdentitySignsOnlyOnItsOwnChip) {
    const std::string made = crypto("gen_csr 0 11 0 CN=device.example");
    const auto records = crypto_board::records();
    // One gen_csr leaves three records: the public point first and the wrapped private key last.
    // The certificate below is built from that first one.
    ASSERT_EQ(records.size(), 3u) << made;
    ASSERT_EQ(records[0].type, 10u);
    ASSERT_EQ(records[2].type, 8u);
    ASSERT_EQ(records[2].flags, 1u);  // wrapped
    const Bytes device_certificate = certificate_for(records[0].data);
    EXPECT_NE(crypto("write 0 12 11 0 " + std::to_string(device_certificate.size()) + " " +
                     hex(device_certificate))
                  .find("write SUCCESS"),
              std::string::npos);
    // The fourth number becomes the record's flags: 0 here stores the key raw, 1 in the next
    // command stores it wrapped. The flags of records 4 and 5 confirm this below.
    EXPECT_NE(crypto("write 0 2 5 0 32 " + hex(Bytes(32, 0x5A))).find("write SUCCESS"),
              std::string::npos);
    EXPECT_NE(crypto("write 0 2 6 1 32 " + hex(Bytes(32, 0xC3))).find("write SUCCESS"),
              std::string::npos);
    const std::string listed = crypto("list 0");
    ASSERT_EQ(crypto_board::records().size(), 6u) << listed;
    EXPECT_EQ(crypto_board::records()[5].flags, 1u);  // the wrapped AES key
    EXPECT_EQ(crypto_board::records()[4].flags, 0u);  // the raw one

    Bytes message(600);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 29 + 3);
    }
    // Shows that signing works before the backup, so a later failure can be put down to the wipe
    // or the other chip.
    ASSERT_TRUE(verifies(device_certificate, message, sign(message)));

    const Bytes image = read_area();
    ASSERT_EQ(image.size(), 0x5000u);
    // A wipe on its own, before restore does another, proves that the records and the signing key
    // are really gone.
    expect_ask([this] { backup.request(CryptoBackupCmdUserDataWipe); });
    EXPECT_TRUE(crypto_board::records().empty());
    EXPECT_TRUE(sign(message).empty());

    restore(image);
    // Restore skips erased chunks, yet the whole area matches because the wipe left those bytes at
    // 0xFF.
    EXPECT_EQ(crypto_board::key_area(), image);
    EXPECT_EQ(crypto("list 0"), listed);
    EXPECT_EQ(certificate(), device_certificate);
    EXPECT_TRUE(verifies(device_certificate, message, sign(message)));

    // Another chip: a fresh flash file, hence another wrapping secret.
    sim::testing::ScratchFolder folder("round_trip");
    // Taken by value before the other file is opened, since the current identity changes with it.
    const NwpFlashIdentity first = nwp_flash_identity();
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(folder.path("other_chip.bin"), &error)) << error;
    ASSERT_NE(std::memcmp(first.wrapping_secret, nwp_flash_identity().wrapping_secret, 32), 0);
    restore(image);
    // Listing and certificate come back the same, as neither depends on the wrapping secret. The
    // private key was wrapped under the first chip's secret, so the check below accepts a refusal
    // as well as a wrong signature.
    EXPECT_EQ(crypto("list 0"), listed);
    EXPECT_EQ(certificate(), device_certificate);
    EXPECT_FALSE(verifies(device_certificate, message, sign(message)));
    // Closes the flash file while its scratch folder still exists; the folder goes at the end of
    // the scope.
    nwp_flash_close();
}

}  // namespace
