// The TLS signer end to end: the firmware on the board, the peer on
// channel 7, keys provisioned in the store from a firmware thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applications.h"
#include "intercom_test_harness.h"
#include "network.h"
#include "peer_board.h"
#include "peer_tls.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/board.h"
#include "tls_crypto_message.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr sim::Time kWithin = 3 * sim::kSecond;

// Looks for the function itself in the start-up table, by address. When it is there, SetUp leaves
// the call to the table.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// Boots the firmware against a simulated peer for each test. store() puts keys in place through
// the firmware thread, the peer channel sends requests, and await_response() lets board time pass
// until the answer is in.
class TlsCryptoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tls = std::make_unique<peer::TlsCryptoChannel>(other_side.link());
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            // Holds this thread back while the flag is false. With the default of true it passes
            // at once; while held, serve() is not reached either, so store() cannot be used.
            intercom_test::await(network_may_start);
            // Until the firmware's tables carry the network hook, the test starts lwIP
            // (the Wi-Fi service, which starts the processor, waits for it).
            if (!table_has_network_hook()) {
                network_on_system_start();
            }
            jobs.serve();
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kWithin));
        // A link that is up is not enough: requests go out after the firmware has also declared
        // channel 7 ready.
        ASSERT_TRUE(sim::Board::get().run_until([this] { return tls->firmware_ready(); }, kWithin));
    }
    void TearDown() override {
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                                 << intercom_test::log();
    }

    // Creates, writes and frees the key inside the firmware thread, while the test waits. The
    // ASSERTs here leave this helper but not the calling test, which carries on with a failure
    // recorded.
    void store(QoroHalCryptoKeyType type, const Bytes& data, uint32_t id) {
        // Starts as a failure, so a job that did not get as far as the write is not taken for a
        // success.
        QoroHalCryptoStatus status = QoroHalCryptoStatusFail;
        ASSERT_TRUE(jobs.run(
            [&] {
                QoroHalCryptoKey* key = nullptr;
                qoro_hal_crypto_key_init_raw(&key, type, data.data(), data.size());
                status = qoro_hal_crypto_storage_write_ex(key, QoroHalCryptoPartitionMain, id, nullptr);
                qoro_hal_crypto_key_free(key);
            },
            30 * sim::kSecond))
            << intercom_test::log();
        ASSERT_EQ(status, QoroHalCryptoStatusOk);
    }

    // `count` is the total since boot, not the number of new responses: 2 waits for and returns
    // the second one. Tests that go on to send more requests keep a copy of the result.
    const TlsCryptoResponse& await_response(size_t count) {
        EXPECT_TRUE(sim::Board::get().run_until(
            [&] { return tls->responses().size() >= count; }, kWithin))
            << intercom_test::log();
        // Static, so the reference outlives the call. Its status is 0, which reads as
        // TlsCryptoStatusOk, so after a timeout it is the EXPECT above that marks the failure.
        static TlsCryptoResponse none{};
        return tls->responses().size() >= count ? tls->responses()[count - 1] : none;
    }

    // Declared before `tls`, which is built on its link, and therefore destroyed after it.
    peer::BoardPeer other_side;
    std::unique_ptr<peer::TlsCryptoChannel> tls;
    intercom_test::FirmwareJobs jobs;
    // The Wi-Fi service starts the processor once lwIP runs, which waits for this.
    static inline bool network_may_start = true;
};

// Keeps lwIP from starting, and with it the Wi-Fi service that starts the network processor, while
// the link and channel 7 come up as usual.
class TlsCryptoBeforeTheProcessor : public TlsCryptoTest {
  protected:
    void SetUp() override {
        // Set before the base class boots the firmware, because the boot job reads the flag as
        // soon as it runs.
        network_may_start = false;
        TlsCryptoTest::SetUp();
    }
};

TEST_F(TlsCryptoBeforeTheProcessor, ARequestIsAnsweredInternalError) {
    const uint16_t id = tls->request_certificate(TlsCryptoKeyIdDevice);
    const TlsCryptoResponse& response = await_response(1);
    EXPECT_EQ(response.status, TlsCryptoStatusErrorInternal);
    EXPECT_EQ(response.id, id);
    // The flag is static and the base SetUp does not set it, so leaving it false would hold up the
    // boot job of later tests in the same process.
    network_may_start = true;
}

// Bytes that differ from their neighbours, so shifted or lost data shows: pattern(600, 3) starts
// 3, 10, 17. The sequence repeats after 256 bytes.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Starts after type, status and id, which take 1 + 1 + 2 bytes. The other 804 of the 808 bytes
// span the certificate, its length and the shorter signature that shares their place.
bool body_is_zero(const TlsCryptoResponse& response) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&response);
    for (size_t i = 4; i < sizeof(response); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Builds the 812 bytes by hand, so type, key id and length can take values outside their ranges.
// The message bytes stay zero.
Bytes raw_request(uint8_t type, uint16_t id, uint8_t key_id, uint32_t length) {
    TlsCryptoRequest request{};
    request.type = type;
    request.id = id;
    request.key_id = key_id;
    request.message.length = length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&request);
    return Bytes(bytes, bytes + sizeof(request));
}

}  // namespace

TEST_F(TlsCryptoTest, GetCertificateAnswersTheStoredCertificate) {
    const Bytes certificate = pattern(600, 3);
    // 0x11 is where the signer looks for the device's entries: TLS_CRYPTO_KEY_ID_BASE, 0x10, plus
    // TlsCryptoKeyIdDevice, 1.
    store(QoroHalCryptoKeyTypeCrtDerEcdsa256, certificate, 0x11);
    const uint16_t id = tls->request_certificate(TlsCryptoKeyIdDevice);
    const TlsCryptoResponse& response = await_response(1);
    EXPECT_EQ(response.type, TlsCryptoRequestTypeGetCertificate);
    EXPECT_EQ(response.status, TlsCryptoStatusOk);
    EXPECT_EQ(response.id, id);
    EXPECT_EQ(response.certificate.length, 600u);
    EXPECT_EQ(peer::TlsCryptoChannel::body(response), certificate);
}

TEST_F(TlsCryptoTest, AMissingCertificateIsAnInternalErrorAndLogged) {
    const uint16_t id = tls->request_certificate(TlsCryptoKeyIdIntermediate);
    const TlsCryptoResponse& response = await_response(1);
    EXPECT_EQ(response.status, TlsCryptoStatusErrorInternal);
    EXPECT_EQ(response.id, id);
    EXPECT_TRUE(body_is_zero(response));
    // The 2 in the line is TlsCryptoStatusErrorInternal as a number. The wait is needed because
    // the log port lags behind the response.
    EXPECT_TRUE(intercom_test::run_until_logged(
        intercom_test::log_line('E', "TlsCrypto",
                                "GetCertificate (" + std::to_string(id) + ") failed with error: 2"),
        100 * sim::kMillisecond));
}

TEST_F(TlsCryptoTest, SignMessageWithAnUnwrappedKeyWarnsEachTime) {
    // A raw P-256 private key of 32 bytes. Repeating 0x42 gives a number that is neither zero nor
    // above the curve's order, so it is a valid key.
    store(QoroHalCryptoKeyTypeEcdsaPriv256, Bytes(32, 0x42), 0x11);
    tls->request_signature(TlsCryptoKeyIdDevice, pattern(800, 1));
    // A copy, since the second request adds to the list of responses before both are examined.
    const TlsCryptoResponse first = await_response(1);
    tls->request_signature(TlsCryptoKeyIdDevice, pattern(10, 2));
    const TlsCryptoResponse second = await_response(2);
    for (const TlsCryptoResponse& r : {first, second}) {
        EXPECT_EQ(r.status, TlsCryptoStatusOk);
        // Limits of a DER signature for P-256: a 2-byte header and two integers, each with 2 bytes
        // of header and 1 to 33 of value. That is 2 + 2 * 35 = 72 at most and 2 + 2 * 3 = 8 at
        // least; 0x30 is the tag of the outer sequence.
        EXPECT_LE(r.signature.length, 72u);
        EXPECT_GE(r.signature.length, 8u);
        EXPECT_EQ(r.signature.bytes[0], 0x30);
        // Nothing past the signature: the response is cleared per request.
        for (size_t i = r.signature.length; i < sizeof(r.signature.bytes); ++i) {
            EXPECT_EQ(r.signature.bytes[i], 0) << i;
        }
    }
    // Gives the slow log port time to put out both warnings before they are counted.
    sim::Board::get().run_for(10 * sim::kMillisecond);
    EXPECT_EQ(intercom_test::log_count("Using unwrapped private key"), 2u);
}

// A message sent as it stands, and the type and id that the error response must carry back.
struct Malformed {
    const char* name;
    Bytes message;
    uint8_t echoed_type;
    uint16_t echoed_id;
};

class TlsCryptoMalformed : public TlsCryptoTest,
                           public ::testing::WithParamInterface<Malformed> {};

TEST_P(TlsCryptoMalformed, IsAnsweredAsInternalErrorWithAZeroBodyAndTheNextIsServed) {
    const Bytes certificate = pattern(700, 9);
    store(QoroHalCryptoKeyTypeCrtDerEcdsa256, certificate, 0x11);
    // A response that would leave a certificate behind in the buffer.
    tls->request_certificate(TlsCryptoKeyIdDevice);
    ASSERT_EQ(await_response(1).status, TlsCryptoStatusOk);
    tls->send_raw(GetParam().message);
    const TlsCryptoResponse bad = await_response(2);
    EXPECT_EQ(bad.status, TlsCryptoStatusErrorInternal);
    EXPECT_EQ(bad.type, GetParam().echoed_type);
    EXPECT_EQ(bad.id, GetParam().echoed_id);
    EXPECT_TRUE(body_is_zero(bad));
    tls->request_certificate(TlsCryptoKeyIdDevice);
    const TlsCryptoResponse next = await_response(3);
    EXPECT_EQ(next.status, TlsCryptoStatusOk);
    EXPECT_EQ(peer::TlsCryptoChannel::body(next), certificate);
}

// Works in both directions: 811 drops the last byte of a request, 813 adds a zero byte.
Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// The sizes lie around the correct 812, and the values are the first ones out of range: type 2,
// length 801, key id 2. Type and id are echoed as far as they arrived, so the one-byte message
// gets its type 1 back with id 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, TlsCryptoMalformed,
    ::testing::Values(
        Malformed{"OneByteShort", cut(raw_request(0, 77, 1, 0), 811), 0, 77},
        Malformed{"OneByteLong", cut(raw_request(1, 78, 1, 0), 813), 1, 78},
        Malformed{"TypeOnly", cut(raw_request(1, 79, 1, 0), 1), 1, 0},
        Malformed{"TypeTwo", raw_request(2, 80, 1, 0), 2, 80},
        Malformed{"MessageTooLong", raw_request(1, 81, 1, 801), 1, 81},
        Malformed{"KeyIdTwo", raw_request(0, 82, 2, 0), 0, 82}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST_F(TlsCryptoTest, ACertificateLongerThanTheFieldIsAnInternalError) {
    // The store accepts 801 bytes, one more than the response can carry, so it is the signer that
    // has to refuse. 0x10 is the base plus TlsCryptoKeyIdIntermediate, 0.
    store(QoroHalCryptoKeyTypeCrtDerEcdsa256, pattern(801, 1), 0x10);
    tls->request_certificate(TlsCryptoKeyIdIntermediate);
    const TlsCryptoResponse& response = await_response(1);
    EXPECT_EQ(response.status, TlsCryptoStatusErrorInternal);
    EXPECT_TRUE(body_is_zero(response));
}
