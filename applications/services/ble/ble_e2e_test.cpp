// Bluetooth LE end to end in board time: the firmware's own tables, the peer
// on channel 5 owning the values, and the simulated central on the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "nwp_ble_central.h"
#include "peer_ble.h"
#include "peer_board.h"
#include "sim/board.h"

using Bytes = std::vector<uint8_t>;
using sim::nwp::ble::Central;
using sim::nwp::ble::CentralOptions;

namespace {

// Simulated board time, not wall-clock time, and the limit for a wait that names none of its own.
constexpr sim::Time kWithin = 5 * sim::kSecond;
// Positions in service_config; the peer channel's calls take one of these first, then the
// characteristic's position within that service.
constexpr uint8_t kNordic = 4;
constexpr uint8_t kHm10 = 5;
// Attribute handles follow from the order of the firmware's tables, counting from 1: one for a
// service, two for a characteristic (declaration, then value), and one more for the CCCD where it
// notifies or indicates. The four services before Nordic UART take 5, 4, 7 and 7 handles, 0x01 to
// 0x17. Its own declaration is then 0x18, Uart Rx has 0x19 and its value 0x1A, and Uart Tx has
// 0x1B, value 0x1C and CCCD 0x1D. Adding or moving a table row shifts the later handles.
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kUartTx = 0x1C;
constexpr uint16_t kUartTxCccd = 0x1D;
constexpr uint16_t kUartCnt = 0x1F;
constexpr uint16_t kDeviceName = 0x03;
constexpr uint16_t kHm10Tx = 0x24;
constexpr uint16_t kHm10TxCccd = 0x25;

// The address is held least significant byte first, so it prints from index 5 down to 0. Six hex
// pairs and five colons make 17 characters, and the NUL fills the 18th, the same size as the
// address text in BleState.
std::string address_text(const sim::nwp::ble::Address& address) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Boots the firmware afresh for each test, with a peer on the other end of the link. Tests drive
// it from two sides: `ble` speaks for the peer on channel 5, and a Central made in the test speaks
// over the air.
class BleEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The channel is put on the link before the firmware boots and the link starts, so it is
        // in place for the first traffic.
        ble = std::make_unique<peer::BleChannel>(other_side.link());
        intercom_test::boot_firmware([] { intercom_test::watch_status(); });
        other_side.link().start();
        // The intercom has to be up before BLE on top of it can be; commands are sent only after
        // both waits succeed.
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kWithin));
        ASSERT_TRUE(run_until([this] { return ble->firmware_ready(); }));
    }
    void TearDown() override {
        // A halted firmware fails the test even when its own expectations held, and the log shows
        // what led up to it.
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                                 << intercom_test::log();
    }

    bool run_until(const std::function<bool()>& done, sim::Time within = kWithin) {
        return sim::Board::get().run_until(done, within);
    }
    // The condition is never true, so the full time passes. Tests use it to show that something
    // does not happen, where there is no event to wait for.
    void run_for(sim::Time time) {
        sim::Board::get().run_until([] { return false; }, time);
    }
    // Sends one system command and runs the board until its reply arrives. The number from
    // command() ties the reply to this request, so an earlier reply to the same command is not
    // taken for it. Returns null after kWithin without a reply, and callers check for that before
    // they read it.
    const peer::BleSystemReply* system(uint8_t code, const Bytes& data = {}) {
        const uint32_t num = ble->command(code, data);
        if (!run_until([&] { return ble->reply(code, num) != nullptr; })) {
            // Gives up the unanswered command before the failure is returned to the test.
            ble->abandon();
            return nullptr;
        }
        return ble->reply(code, num);
    }
    // Asks the firmware for its status instead of relying on the last report. 0xFF is no
    // BleServiceStatus, so a missing reply or one that is not 19 bytes long fails any comparison
    // with a real status.
    uint8_t status() {
        const peer::BleSystemReply* reply = system(BleCommandGetStatus);
        return reply != nullptr && reply->data.size() == sizeof(BleState) ? reply->data[0] : 0xFF;
    }
    // Takes the firmware from booted to advertising: Init, values for all six services, then
    // Enable. It returns void because the ASSERT macros need that, and it expects no bond, since
    // Enable must answer Advertising.
    void ready_and_enabled() {
        ASSERT_NE(system(BleCommandInit), nullptr);
        for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
            ble->init_service(s, peer::ble_default_values(s));
        }
        // The services are started without waiting in between, so this waits until every one is
        // initialised. Only then is the status expected to be Ready.
        ASSERT_TRUE(run_until([this] {
            for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
                if (!ble->initialised(s)) {
                    return false;
                }
            }
            return true;
        })) << intercom_test::log();
        ASSERT_EQ(status(), BleServiceStatusReady);
        const peer::BleSystemReply* enable = system(BleCommandEnable);
        ASSERT_NE(enable, nullptr);
        ASSERT_EQ(enable->data, Bytes{BleServiceStatusAdvertising}) << intercom_test::log();
    }
    // Scan, connect, pair; then the upgrade, and the report of the connection.
    void connect_and_pair(Central& central) {
        auto report = central.scan();
        ASSERT_TRUE(report.has_value());
        // Counted before connecting, so that the wait below sees exactly one new report, whatever
        // earlier connections added.
        const size_t reports = ble->status_reports().size();
        ASSERT_TRUE(central.connect());
        ASSERT_TRUE(run_until([&] { return central.connected(); }));
        ASSERT_TRUE(central.pair());
        ASSERT_TRUE(run_until([&] { return central.encrypted(); })) << intercom_test::log();
        // Timed from the moment encryption is seen to the moment the report arrives, which gives
        // upgrade_took.
        const sim::Time encrypted = sim::Board::get().now();
        ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == reports + 1; }))
            << intercom_test::log();
        EXPECT_EQ(ble->status_reports().back().status, BleServiceStatusConnected);
        upgrade_took = sim::Board::get().now() - encrypted;
    }
    sim::Time upgrade_took = 0;

    // Declared before `ble`, which is built on its link: members are destroyed in reverse order,
    // so the channel goes first.
    peer::BoardPeer other_side;
    std::unique_ptr<peer::BleChannel> ble;
};

TEST_F(BleEndToEnd, ACentralPairsAndValuesGoBothWays) {
    ready_and_enabled();
    Central central;
    auto report = central.scan();
    ASSERT_TRUE(report.has_value());
    // The name may sit in the advertising data or in the scan response, so both are joined before
    // the search.
    const Bytes all = [&] {
        Bytes bytes = report->data;
        bytes.insert(bytes.end(), report->scan_response.begin(), report->scan_response.end());
        return bytes;
    }();
    EXPECT_TRUE(contains(all, "Zorvik"));

    connect_and_pair(central);
    // Reported once the upgrade is over: its third pass, about a second on.
    EXPECT_GT(upgrade_took, 800 * sim::kMillisecond);
    EXPECT_LT(upgrade_took, 1500 * sim::kMillisecond);
    EXPECT_EQ(ble->status_reports().back().address, address_text(central.address()));
    EXPECT_EQ(status(), BleServiceStatusConnected);

    // A value of ours reaches the subscribed central as an indication.
    ASSERT_TRUE(central.subscribe(kUartTxCccd, false, true));
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    const Bytes value(100, 0x5A);
    // Characteristic 1 of Nordic UART is Uart Tx. It offers indications and not notifications,
    // hence the subscription with only the second flag set.
    ble->set(kNordic, 1, value);
    ASSERT_TRUE(run_until([&] { return !central.received().empty(); })) << intercom_test::log();
    EXPECT_TRUE(central.received()[0].indication);
    EXPECT_EQ(central.received()[0].handle, kUartTx);
    EXPECT_EQ(central.received()[0].data, value);
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 1); }));

    // The central's write reaches us once; its response waits for our acknowledgement.
    ble->hold_acknowledgements(true);
    const Bytes written(20, 0x21);
    ASSERT_TRUE(central.write(kUartRx, written));
    ASSERT_TRUE(run_until([&] { return ble->writes().size() == 1; })) << intercom_test::log();
    EXPECT_EQ(ble->writes()[0].service, kNordic);
    EXPECT_EQ(ble->writes()[0].value, written);
    // Long enough for a response to get out if the firmware did not wait for the held
    // acknowledgement.
    run_for(200 * sim::kMillisecond);
    EXPECT_TRUE(central.request_pending());
    ble->hold_acknowledgements(false);
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    ASSERT_TRUE(central.result().has_value());
    EXPECT_EQ(central.result()->error, 0);
    // Still one: holding back the acknowledgement must not make the firmware deliver the write
    // again.
    EXPECT_EQ(ble->writes().size(), 1u);
}

TEST_F(BleEndToEnd, ABondedCentralComesBackWithoutPairing) {
    ready_and_enabled();
    // With a private address the central can return under a different one, so the bond has to be
    // recognised by more than the address last seen.
    Central central({.private_address = true});
    connect_and_pair(central);
    central.disconnect();
    ASSERT_TRUE(run_until([&] {
        // Connectable, not Advertising, is the status while a bond is kept and nobody is
        // connected.
        return ble->status_reports().back().status == BleServiceStatusConnectable;
    })) << intercom_test::log();
    EXPECT_EQ(ble->status_reports().back().address, "");

    central.fresh_private_address();
    const size_t reports = ble->status_reports().size();
    ASSERT_TRUE(central.connect());
    ASSERT_TRUE(run_until([&] { return central.connected(); }));
    // Encrypts with the keys from the first pairing; a call to pair() here would hide a lost bond.
    ASSERT_TRUE(central.encrypt());
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == reports + 1; }))
        << intercom_test::log();
    EXPECT_EQ(ble->status_reports().back().status, BleServiceStatusConnected);

    // Forget while connected: the central is let go, then the answer, one report.
    const peer::BleSystemReply* forget = system(BleCommandForgetPairing);
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->header.result, 1);
    // Checked without running the board further, which proves that the central was gone by the
    // time the reply came.
    EXPECT_FALSE(central.connected());
    run_for(200 * sim::kMillisecond);
    // One report for the reconnection and one for the forgetting. The extra 200 ms would let a
    // surplus report show up.
    EXPECT_EQ(ble->status_reports().size(), reports + 2);
    EXPECT_EQ(ble->status_reports().back().status, BleServiceStatusAdvertising);
}

TEST_F(BleEndToEnd, WritesTheServiceRefusesNeverReachTheOtherSide) {
    ready_and_enabled();
    Central central;
    // The steps of connect_and_pair are spelled out here because the first write has to fall
    // between connecting and pairing.
    ASSERT_TRUE(central.scan().has_value());
    ASSERT_TRUE(central.connect());
    ASSERT_TRUE(run_until([&] { return central.connected(); }));
    // Before encryption the serial services are closed.
    ASSERT_TRUE(central.write(kUartRx, Bytes(4, 1)));
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    // ATT error 0x05 is insufficient authentication.
    EXPECT_EQ(central.result()->error, 0x05);
    ASSERT_TRUE(central.pair());
    // Waits for the connection report, so that the refusals below come from each characteristic's
    // own rules and not from missing encryption.
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == 1; }))
        << intercom_test::log();
    struct Case {
        const char* what;
        uint16_t handle;
        Bytes data;
        uint8_t error;
    };
    // ATT error 0x03 is write not permitted and 0x0D is invalid attribute value length. Uart Cnt
    // holds 4 bytes, so 5 is the shortest write that is too long. An empty value is refused as
    // well, in line with the pack check, which wants 1 to 255 bytes in a Request.
    const std::vector<Case> cases = {
        {"Device Name, read only", kDeviceName, Bytes(4, 'x'), 0x03},
        {"longer than its capacity", kUartCnt, Bytes(5, 1), 0x0D},
        {"empty", kUartRx, Bytes{}, 0x0D},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(central.write(c.handle, c.data)) << c.what;
        ASSERT_TRUE(run_until([&] { return !central.request_pending(); })) << c.what;
        EXPECT_EQ(central.result()->error, c.error) << c.what;
    }
    // Covers the write before encryption too: none of the four was passed on.
    EXPECT_TRUE(ble->writes().empty());
    // A descriptor reads back its two bytes.
    ASSERT_TRUE(central.read(kUartTxCccd));
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    EXPECT_EQ(central.result()->error, 0);
    EXPECT_EQ(central.result()->data.size(), 2u);
}

TEST_F(BleEndToEnd, ValuesReachASubscribedCentralAsNotifications) {
    ready_and_enabled();
    Central central;
    connect_and_pair(central);
    const auto table = central.discover();
    bool found = false;
    for (const auto& c : table.characteristics) {
        // 0x12 is read (0x02) plus notify (0x10), as the HM10 Tx row sets it.
        found = found || (c.value == kHm10Tx && c.properties == 0x12);
    }
    EXPECT_TRUE(found);
    // Not yet subscribed: nothing goes out.
    ble->set(kHm10, 1, Bytes(237, 1));
    ASSERT_TRUE(run_until([&] { return ble->settled(kHm10, 1); }));
    run_for(100 * sim::kMillisecond);
    EXPECT_TRUE(central.received().empty());
    ASSERT_TRUE(central.subscribe(kHm10TxCccd, true, false));
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    for (uint8_t i = 0; i < 5; ++i) {
        // A different fill byte each time, 0x10 to 0x14, so the loop below checks order and
        // content as well as the count.
        ble->set(kHm10, 1, Bytes(237, static_cast<uint8_t>(0x10 + i)));
        ASSERT_TRUE(run_until([&] { return ble->settled(kHm10, 1); }));
    }
    ASSERT_TRUE(run_until([&] { return central.received().size() == 5; })) << intercom_test::log();
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(central.received()[i].indication);
        EXPECT_EQ(central.received()[i].handle, kHm10Tx);
        EXPECT_EQ(central.received()[i].data, Bytes(237, static_cast<uint8_t>(0x10 + i)));
    }
}

TEST_F(BleEndToEnd, WhileBondedOtherCentralsAreIgnoredOrLetGo) {
    ready_and_enabled();
    Central bonded;
    connect_and_pair(bonded);
    bonded.disconnect();
    ASSERT_TRUE(run_until(
        [&] { return ble->status_reports().back().status == BleServiceStatusConnectable; }));
    const size_t reports = ble->status_reports().size();

    Central stranger;
    ASSERT_TRUE(stranger.scan().has_value());
    // The result is left unchecked on purpose: what counts is that no connection exists half a
    // second later.
    stranger.connect();
    run_for(500 * sim::kMillisecond);
    EXPECT_FALSE(stranger.connected());

    CentralOptions spoof_options;
    // Takes over the bonded central's identity but not its keys. That is enough to get connected,
    // and the attempt to pair again is what ends the connection.
    spoof_options.identity = bonded.identity();
    Central spoof(spoof_options);
    ASSERT_TRUE(spoof.connect());
    ASSERT_TRUE(run_until([&] { return spoof.connected(); }));
    spoof.pair();
    ASSERT_TRUE(run_until([&] { return !spoof.connected(); })) << intercom_test::log();
    EXPECT_EQ(intercom_test::log_count("Device is paired, remove previous pairing!"), 1u);
    run_for(200 * sim::kMillisecond);
    // A connection that never gets through pairing is not reported, neither when it starts nor
    // when it ends.
    EXPECT_EQ(ble->status_reports().size(), reports);
    EXPECT_EQ(status(), BleServiceStatusConnectable);
}

TEST_F(BleEndToEnd, DisableWhileConnectedLetsTheCentralGoFirst) {
    ready_and_enabled();
    Central central;
    connect_and_pair(central);
    const size_t reports = ble->status_reports().size();
    const peer::BleSystemReply* disable = system(BleCommandDisable);
    ASSERT_NE(disable, nullptr);
    EXPECT_EQ(disable->header.result, 1);
    // The reply to Disable comes after the disconnection, so no further wait is needed here.
    EXPECT_FALSE(central.connected());
    const std::string& log = intercom_test::log();
    const size_t stopped = log.find("BLE Stopped");
    ASSERT_NE(stopped, std::string::npos);
    // If the disconnect line is missing, find gives npos, the largest size_t, and this fails just
    // as it does for the wrong order.
    EXPECT_LT(log.find("Disconnect, address"), stopped);
    EXPECT_EQ(status(), BleServiceStatusReady);
    run_for(200 * sim::kMillisecond);
    // The peer asked for the change itself and has the reply, so no status report goes out.
    EXPECT_EQ(ble->status_reports().size(), reports);
}

TEST_F(BleEndToEnd, ADisconnectionDuringTheUpgradeReportsNothing) {
    ready_and_enabled();
    Central central;
    ASSERT_TRUE(central.scan().has_value());
    ASSERT_TRUE(central.connect());
    ASSERT_TRUE(run_until([&] { return central.connected(); }));
    ASSERT_TRUE(central.pair());
    // Encryption is done but the connection is not yet reported; the disconnection has to land in
    // the second or so between the two.
    ASSERT_TRUE(run_until([&] { return central.encrypted(); }));
    central.disconnect();
    // Well beyond the upper bound of 1.5 s that the first test sets for the upgrade, so a late
    // report would be caught.
    run_for(3 * sim::kSecond);
    EXPECT_TRUE(ble->status_reports().empty());
    // Advertising, not the Connectable that a completed pairing leaves behind.
    EXPECT_EQ(status(), BleServiceStatusAdvertising);
}

TEST_F(BleEndToEnd, InACollisionWithACentralTheOtherSidesValueStands) {
    ready_and_enabled();
    Central central;
    connect_and_pair(central);
    // Ours leaves while the central's write is on its way to us.
    other_side.link().set_rts(false);
    ASSERT_TRUE(central.write(kUartCnt, Bytes(4, 0x11)));
    run_for(50 * sim::kMillisecond);
    ble->set(kNordic, 2, Bytes(4, 0x99));
    run_for(20 * sim::kMillisecond);
    other_side.link().set_rts(true);
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 2) && !central.request_pending(); }))
        << intercom_test::log();
    // The central's write is answered without error although its value loses. It is counted as
    // crossed and does not appear among the writes.
    EXPECT_EQ(central.result()->error, 0);
    EXPECT_EQ(ble->crossed_requests(), 1u);
    EXPECT_TRUE(ble->writes().empty());
    EXPECT_EQ(ble->value(kNordic, 2), Bytes(4, 0x99));
    ASSERT_TRUE(central.read(kUartCnt));
    ASSERT_TRUE(run_until([&] { return !central.request_pending(); }));
    // The firmware's copy agrees: the central reads 0x99, not the 0x11 it wrote.
    EXPECT_EQ(central.result()->data, Bytes(4, 0x99));
}

TEST_F(BleEndToEnd, ForgetPairingWhileDisabledIsServedAtOnce) {
    ready_and_enabled();
    Central central;
    connect_and_pair(central);
    ASSERT_NE(system(BleCommandDisable), nullptr);
    const size_t reports = ble->status_reports().size();
    // The three bytes mean nothing to the command; they are there to show that the reply carries
    // the request's data back.
    const peer::BleSystemReply* forget = system(BleCommandForgetPairing, {1, 2, 3});
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->header.result, 1);
    EXPECT_EQ(forget->data, (Bytes{1, 2, 3}));
    run_for(200 * sim::kMillisecond);
    EXPECT_EQ(ble->status_reports().size(), reports);
    // The bond is gone: open advertising again.
    const peer::BleSystemReply* enable = system(BleCommandEnable);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->data, Bytes{BleServiceStatusAdvertising});
}

}  // namespace
