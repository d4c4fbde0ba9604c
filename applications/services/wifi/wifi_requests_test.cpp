// The Wi-Fi service's requests on channel 1, end to end in board time: the
// firmware on the board, the peer as the other side, the simulated air.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "nvm3_default_config.h"
#include "nvm3_store.h"
#include "nwp_flash.h"
#include "wifi_test_harness.h"

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::Eq;
using namespace wifi_test;

namespace {

// Sends requests as the peer and checks the answer bytes, the published states, the timing and the
// log. `control` keeps answers and periodic reports apart, and air:: provides the networks to find
// or join. Failures are armed beforehand, with fail_next naming the vendor call that is to fail,
// so they must be set before the request or the boot that reaches that call. Two tables cover
// failed scans and malformed messages, and the tests at the end cover a start that fails part way.
bool all_zero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

const uint8_t* bytes(const WifiResponse& response) {
    return reinterpret_cast<const uint8_t*>(&response);
}

// Boots before the test body, so a test that has to disturb the start itself needs a different
// fixture.
class WifiRequests : public WifiFixture {
  protected:
    void SetUp() override { boot(); }
};

}  // namespace

TEST_F(WifiRequests, InitAnswersTheMacAndNothingElse) {
    control->init();
    ASSERT_TRUE(run_until_answers(1));
    const WifiResponse& response = answer(0);
    EXPECT_EQ(response.type, WifiRequestTypeInit);
    EXPECT_EQ(response.status, WifiStatusOk);
    const air::Mac mac = firmware_mac();
    EXPECT_EQ(0, std::memcmp(response.hw_address, mac.data(), 6));
    // The header takes bytes 0 to 3 and the MAC bytes 4 to 9. The rest of the 1016 bytes must be
    // zero, so nothing of an earlier response leaks into this one.
    EXPECT_TRUE(all_zero(bytes(response) + 10, sizeof(response) - 10));
}

TEST_F(WifiRequests, ScanIsAnsweredLaterWithAtMost28EntriesAndEveryVendorSecurity) {
    // Eleven vendor security values, three times over: 33 networks.
    for (int i = 0; i < 33; ++i) {
        air::AccessPoint ap = access_point("net" + std::to_string(i), static_cast<uint8_t>(i % 11), "pw");
        // The scan result carries the magnitude in an unsigned byte, so -45 dBm is expected as 45
        // below.
        ap.rssi_dbm = -45;
        air::add(ap);
    }
    control->scan();
    run_for(100 * sim::kMillisecond);
    EXPECT_TRUE(control->answers().empty()) << "answered before the scan ended";
    ASSERT_TRUE(run_until_answers(1));
    const WifiResponse& response = answer(0);
    EXPECT_EQ(response.type, WifiRequestTypeScan);
    EXPECT_EQ(response.status, WifiStatusOk);
    // The count follows the header and 28 results of 36 bytes: 4 + 1008 = 1012. It says 28
    // although 33 networks are on the air.
    EXPECT_EQ(bytes(response)[1012], 28);
    // Indexed by the vendor's security value. Network 17, for example, has value 17 % 11 = 6 and
    // must decode to the mixed WPA/WPA2 mode.
    const WifiSecurityMode decoded[11] = {
        WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
        WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
    };
    for (int i = 0; i < 28; ++i) {
        const WifiScanResult& result = response.scan.results[i];
        EXPECT_STREQ(result.ssid, ("net" + std::to_string(i)).c_str());
        EXPECT_EQ(result.security_mode, decoded[i % 11]) << i;
        EXPECT_EQ(result.rssi, 45);
    }
    // The scan results end at byte 1012, which leaves three unused bytes of the body.
    EXPECT_TRUE(all_zero(bytes(response) + 1013, 3));
}

struct ScanFailureCase {
    const char* name;
    // Run inside the test after the boot, so that the failure is armed on a running processor.
    std::function<void()> arrange;
    uint8_t status;
    std::string logged;
    // Most cases expect an error line; a case whose line has another level overrides this.
    char level = 'E';
};

// googletest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ScanFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WifiScanFailures : public WifiRequests, public ::testing::WithParamInterface<ScanFailureCase> {};

TEST_P(WifiScanFailures, StillAnswerWithNoNetworks) {
    air::add(access_point("home", 2, "secret12"));
    GetParam().arrange();
    control->scan();
    ASSERT_TRUE(run_until_answers(1));
    EXPECT_EQ(answer(0).type, WifiRequestTypeScan);
    EXPECT_EQ(answer(0).status, GetParam().status);
    // A failed scan must still be answered, with a count of zero, or the peer would wait for it
    // forever.
    EXPECT_EQ(answer(0).scan.count, 0);
    EXPECT_TRUE(logged_soon(intercom_test::log_line(GetParam().level, "Wifi", GetParam().logged)))
        << intercom_test::log();
}

// The result bytes {0x02, 0, 1, 0} are the little-endian status 0x10002, which is answered as
// "scan not possible". With an empty or one-byte result there is no full status word, so the
// answer is the general error and the log shows 0x1.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiScanFailures,
    ::testing::Values(
        // A start that says 0 started nothing.
        ScanFailureCase{"StartSaysOk", [] { air::answer_next_scan_start(0); },
                        WifiStatusError, "Failed to initiate scan: 0"},
        ScanFailureCase{"StartFails",
                        [] { sim::nwp::Processor::get().fail_next("sl_wifi_start_scan", 0x10002); },
                        WifiStatusScanNotPossible, "Failed to initiate scan: 10002"},
        ScanFailureCase{"FinishesWithError", [] { air::fail_next_scan(0x10002, {0x02, 0, 1, 0}); },
                        WifiStatusScanNotPossible, "Scan finished with error: 0x10002"},
        // A failure without its status word.
        ScanFailureCase{"FailsWithoutAResult", [] { air::fail_next_scan(0x10002, {}); },
                        WifiStatusError, "Scan finished with error: 0x1"},
        ScanFailureCase{"FailsWithAShortResult", [] { air::fail_next_scan(0x10002, {0x02}); },
                        WifiStatusError, "Scan finished with error: 0x1"},
        ScanFailureCase{"ReadFails",
                        [] { sim::nwp::Processor::get().fail_next("sl_wifi_get_stored_scan_results", 0x77); },
                        WifiStatusError, "Scan", 'D'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiRequests, ConnectPublishesConnectedOnceAndReportsEvery15s) {
    air::add(access_point("home", 2, "secret12"));
    const sim::Time asked = now();
    EXPECT_EQ(connect("home", "secret12"), WifiStatusOk);
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published()[0].state, WifiBackendStateConnected);
    // Reports fall at 0, 15 and 30 seconds after the first, so 31 seconds hold three of them.
    run_for(31 * sim::kSecond);
    ASSERT_GE(control->reports().size(), 3u);
    const uint64_t first = control->reports()[0].at_ns;
    EXPECT_GT(first, asked / sim::kNanosecond);
    for (size_t i = 0; i < 3; ++i) {
        // Measured from the first report, not from the previous one, so a small delay that added
        // up from report to report would show.
        const double offset_ms = static_cast<double>(control->reports()[i].at_ns - first) / 1e6;
        EXPECT_NEAR(offset_ms, 15000.0 * static_cast<double>(i), 2.0) << i;
    }
    const WifiResponse& report = control->reports()[0].message;
    EXPECT_EQ(report.status, WifiStatusOk);
    EXPECT_EQ(report.info.state, WifiBackendStateConnected);
    // Signed here, unlike the magnitude in a scan result.
    EXPECT_EQ(report.info.rssi, -45);
    EXPECT_EQ(report.info.channel, 6);
    const air::Mac bssid = air::bssid_of(air::access_points()[0]);
    EXPECT_EQ(0, std::memcmp(report.info.bssid, bssid.data(), 6));
    // The reports repeat the state to the peer but must not publish it again inside the firmware.
    EXPECT_EQ(published().size(), 1u);
    // The passphrase must not appear in the log.
    EXPECT_EQ(logged("secret12"), 0u);
}

TEST_F(WifiRequests, AWrongPassphraseFailsAfterThreeAttemptsAndThreeWaits) {
    air::add(access_point("home", 2, "secret12"));
    const sim::Time asked = now();
    EXPECT_EQ(connect("home", "wrong-one"), WifiStatusAuthenticationFailed);
    const sim::Time took = now() - asked;
    // Three joins of the processor's join time each, three waits of 250 ms.
    EXPECT_GE(took, 3 * 250 * sim::kMillisecond + 3 * 300 * sim::kMillisecond);
    EXPECT_LT(took, 3 * 250 * sim::kMillisecond + 3 * 300 * sim::kMillisecond + 50 * sim::kMillisecond);
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(logged_soon(error("Failed to bring Wifi interface UP: 10008")));
}

TEST_F(WifiRequests, AnAbsentNetworkIsNotFound) {
    EXPECT_EQ(connect("nowhere", "secret12"), WifiStatusAccessPointNotFound);
}

TEST_F(WifiRequests, ASilentAccessPointIsAnErrorAfterThreeFullWaits) {
    air::AccessPoint ap = access_point("quiet", 2, "secret12");
    ap.silent = true;
    air::add(ap);
    const sim::Time asked = now();
    // The limit of 400 seconds has to outlast the three full join time-outs.
    EXPECT_EQ(connect("quiet", "secret12", WifiSecurityModeWpa2, 400 * sim::kSecond), WifiStatusError);
    const sim::Time took = now() - asked;
    // Three joins of 120 seconds and three waits of 250 ms: 360000 + 750 = 360750 ms.
    EXPECT_GE(took, 360750 * sim::kMillisecond);
    EXPECT_LT(took, 360800 * sim::kMillisecond);
}

TEST_F(WifiRequests, AnOpenNetworkStoresNoCredential) {
    air::add(access_point("cafe", 0, ""));
    // Storing a credential would fail this connect.
    sim::nwp::Processor::get().fail_next("sl_net_set_credential", 0x99);
    // The passphrase given with an open network has no effect on the result.
    EXPECT_EQ(connect("cafe", "ignored", WifiSecurityModeOpen), WifiStatusOk);
}

TEST_F(WifiRequests, AnSsidOfExactly32CharactersIsUsedWhole) {
    // 32 is the largest length used, and the 34-byte field still has room for the terminator.
    const std::string ssid(32, 'x');
    air::add(access_point(ssid, 2, "secret12"));
    EXPECT_EQ(connect(ssid, "secret12"), WifiStatusOk);
    EXPECT_EQ(air::joined_ssid(), ssid);
}

TEST_F(WifiRequests, DisconnectAnswersOkAndReportsStateZero) {
    air::add(access_point("home", 2, "secret12"));
    ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
    // Waits for the connected report first, so that the second one below can only come after it.
    ASSERT_TRUE(run_until([this] { return !control->reports().empty(); }, sim::kSecond));
    control->disconnect();
    // The answer to the connect was the first of the two.
    ASSERT_TRUE(run_until_answers(2));
    EXPECT_EQ(last_answer().type, WifiRequestTypeDisconnect);
    EXPECT_EQ(last_answer().status, WifiStatusOk);
    EXPECT_EQ(state(), WifiBackendStateDisconnected);
    // One second is far below the 15-second period, so the change of state itself must trigger the
    // report.
    ASSERT_TRUE(run_until([this] { return control->reports().size() >= 2; }, sim::kSecond));
    EXPECT_EQ(control->reports().back().message.info.state, WifiBackendStateDisconnected);
    EXPECT_FALSE(air::associated());
}

// ---- messages the firmware must not take as they are

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> message;
    // Selects which fields count: with true, type and status are compared; with false, no answer
    // may come and `warning` must be logged once.
    bool answered;
    uint8_t type;
    uint8_t status;
    std::string warning;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

// The first byte is the type, so `size` must be at least 1. Sizes other than 100 make a message
// that is refused for its length alone.
std::vector<uint8_t> request_of(uint8_t type, size_t size = sizeof(WifiRequest)) {
    std::vector<uint8_t> message(size, 0);
    message[0] = type;
    return message;
}

std::vector<uint8_t> connect_of(uint8_t mode, bool passphrase_terminated) {
    WifiRequest request{};
    request.type = WifiRequestTypeConnect;
    std::strcpy(request.connect.ssid, "home");
    // Fills all 64 bytes, so without the terminator below the field has no NUL at all.
    std::memset(request.connect.passphrase, 'p', sizeof(request.connect.passphrase));
    if (passphrase_terminated) {
        // Leaves "pppppppp", the passphrase of the test's access point, so a refusal can only come
        // from the security mode.
        request.connect.passphrase[8] = '\0';
    }
    request.connect.security_mode = static_cast<WifiSecurityMode>(mode);
    const auto* raw = reinterpret_cast<const uint8_t*>(&request);
    return std::vector<uint8_t>(raw, raw + sizeof(request));
}

class WifiMalformed : public WifiRequests, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(WifiMalformed, IsDroppedOrRefused) {
    const MalformedCase& c = GetParam();
    air::add(access_point("home", 2, "pppppppp"));
    control->send_message(c.message.data(), c.message.size());
    // A fixed wait, because a dropped request gives no answer to wait for.
    run_for(sim::kSecond);
    if (c.answered) {
        ASSERT_EQ(control->answers().size(), 1u);
        EXPECT_EQ(answer(0).type, c.type);
        EXPECT_EQ(answer(0).status, c.status);
        EXPECT_FALSE(air::associated());
    } else {
        EXPECT_TRUE(control->answers().empty());
        EXPECT_EQ(logged(warning(c.warning)), 1u) << intercom_test::log();
    }
    // The service still serves.
    control->init();
    // Counted from the answers so far, as an answered case already has one and a dropped case has
    // none.
    ASSERT_TRUE(run_until_answers(control->answers().size() + 1));
    EXPECT_EQ(last_answer().status, WifiStatusOk);
}

// Type 4 belongs to reports only and is dropped in silence towards the peer. Types 5 and 6 and the
// unknown 7 and 255 are answered with an error that repeats the type. Mode 8 is the first value
// above the known modes, and sizes 99 and 101 sit on either side of the valid 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiMalformed,
    ::testing::Values(
        MalformedCase{"Short", request_of(0, 99), false, 0, 0, "Dropped request of 99 bytes"},
        MalformedCase{"Long", request_of(0, 101), false, 0, 0, "Dropped request of 101 bytes"},
        MalformedCase{"Type4", request_of(4), false, 0, 0, "Dropped request of type 4"},
        MalformedCase{"Type5", request_of(5), true, 5, WifiStatusError, ""},
        MalformedCase{"Type6", request_of(6), true, 6, WifiStatusError, ""},
        MalformedCase{"Type7", request_of(7), true, 7, WifiStatusError, ""},
        MalformedCase{"Type255", request_of(255), true, 255, WifiStatusError, ""},
        MalformedCase{"SecurityAbove7", connect_of(8, true), true, 2, WifiStatusConfigurationFailed, ""},
        MalformedCase{"PassphraseWithoutNul", connect_of(WifiSecurityModeWpa2, false), true, 2,
                      WifiStatusConfigurationFailed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiRequests, ARequestFindingTheQueueFullIsDropped) {
    air::AccessPoint ap = access_point("quiet", 2, "secret12");
    ap.silent = true;
    air::add(ap);
    control->connect("quiet", "secret12", WifiSecurityModeWpa2);  // keeps the service busy
    // Lets the service take the connect out of the queue; otherwise it would still hold the slot
    // meant for the first Init.
    run_for(sim::kSecond);
    control->init();  // waits in the queue's one slot
    control->init();
    run_for(sim::kSecond);
    // Exactly one: the first Init keeps the slot and only the second is dropped.
    EXPECT_EQ(logged(warning("Dropped request of type 0: one is still waiting")), 1u);
}

TEST_F(WifiRequests, AnOpenConnectNeedsNoTerminatedPassphrase) {
    air::add(access_point("cafe", 0, ""));
    // The same unterminated passphrase that is refused for WPA2 must pass here, since an open join
    // does not read it.
    const std::vector<uint8_t> message = connect_of(WifiSecurityModeOpen, false);
    WifiRequest request;
    std::memcpy(&request, message.data(), sizeof(request));
    // "cafe" is as long as the "home" it replaces, so nothing of the old name remains.
    std::strcpy(request.connect.ssid, "cafe");
    control->send_message(reinterpret_cast<const uint8_t*>(&request), sizeof(request));
    ASSERT_TRUE(run_until_answers(1));
    EXPECT_EQ(answer(0).status, WifiStatusOk);
}

// ---- a start that stopped part way

class WifiPartialStart : public WifiFixture {};

TEST_F(WifiPartialStart, LeavesRequestsServedAndConnectAnsweredError) {
    // Armed before the boot, because the call to fail is made while the service starts.
    sim::nwp::Processor::get().fail_next("sl_wifi_set_advanced_client_configuration", 0x1234);
    boot();
    EXPECT_TRUE(logged_soon(error("Failed to initialise Wifi: 1234")));
    air::add(access_point("home", 2, "secret12"));
    // No interface was brought into being, so the connect must fail with an answer and not stop
    // the board.
    EXPECT_EQ(connect("home", "secret12"), WifiStatusError);
    control->init();
    ASSERT_TRUE(run_until_answers(2));
    // Init still succeeds after this failure, unlike after the failure of sl_net_init in the last
    // test.
    EXPECT_EQ(last_answer().status, WifiStatusOk);
}

// NVM3 formatted, as an earlier boot whose processor started left it: on a
// blank flash the NVM hook stops the board when the processor fails.
void format_nvm3() {
    // The store needs the flash only while it is prepared; it is made unavailable again below, so
    // the boot has to enable it itself.
    nwp_flash_set_available(true);
    nvm3_sim::Store store({NVM3_DEFAULT_NVM_BASE, NVM3_DEFAULT_NVM_SIZE, kNwpFlashSectorSize,
                           NVM3_DEFAULT_MAX_OBJECT_SIZE, &nvm3_halFlashHandle});
    ASSERT_EQ(store.open(), SL_STATUS_OK);
    const uint8_t data[4] = {1, 2, 3, 4};
    // Leaves one object in the store, so the boot finds a used store and not an empty one.
    ASSERT_EQ(store.write(0x87300, nvm3_sim::KindData, data, sizeof(data)), SL_STATUS_OK);
    nwp_flash_set_available(false);
}

TEST_F(WifiPartialStart, AFailedProcessorStillCreatesTheRecord) {
    // Must come before the boot, which would otherwise stop at the blank flash and never reach the
    // check.
    format_nvm3();
    sim::nwp::Processor::get().fail_next("sl_net_init", 0x21);
    boot();
    EXPECT_TRUE(logged_soon(error("Failed to initialise Wifi: 21")));
    control->init();
    ASSERT_TRUE(run_until_answers(1));
    // The answer reports an error, but that it arrives at all shows the service is running and
    // reading its queue.
    EXPECT_EQ(answer(0).status, WifiStatusError);
}
