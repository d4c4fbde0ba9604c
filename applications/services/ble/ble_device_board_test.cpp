// Advertising and the connection upgrade on the board, with the worker, the
// network processor's Bluetooth LE host and simulated centrals, in board
// time: what a central's scan finds in open and bonded mode, who may
// connect, and the upgrade's calls and timing as the central answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ble_advertising.h"
#include "ble_worker.h"
#include "intercom.h"
#include "nvm.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_net.h"
#include "testing/ble_nvm_board.h"

namespace ble = sim::nwp::ble;
namespace host = sim::nwp::ble::host;
using sim::testing::log_contains;
using sim::testing::log_text;
using Bytes = std::vector<uint8_t>;

namespace {

// One call of the worker's connection callback, stamped with board time so that a test can measure
// how long after encryption it came.
struct Report {
    bool connected;
    sim::Time at;
};

// Shared by the callback and the test bodies. It outlives a test, so with_worker empties it before
// each boot; otherwise waits on a non-empty list would pass at once.
std::vector<Report>& reports() {
    static std::vector<Report> instance;
    return instance;
}

// Appends without filtering, so index 0 is the first report since the boot and an empty list means
// the worker has reported neither a connection nor a loss.
void on_connection_changed(void*, bool connected, const uint8_t*) {
    reports().push_back({connected, sim::Board::get().now()});
}

// Polls with a 1 ms delay between tries, which lets the other threads run. within_ms counts those
// delays, not the time done() itself takes. The final call catches a condition met during the last
// delay, and it also means done() runs again after a success, so it must be repeatable.
bool wait_for(const std::function<bool()>& done, uint32_t within_ms = 10000) {
    for (uint32_t waited = 0; waited < within_ms && !done(); ++waited) {
        qoro_delay_ms(1);
    }
    return done();
}

// Boots a board, starts the worker and runs the body on it. The lambdas capture nothing, so the
// body and the callback's context are static. A body's ASSERT leaves only the body, so the checks
// after the boot still run.
void with_worker(std::function<void()> body) {
    static std::function<void()> stored;
    static int front_end;
    reports().clear();
    stored = std::move(body);
    const bool ran = ble_testing::boot_with_nvm(
        [] {
            // The callback is registered before the start, so no report can be missed, and the
            // body finds the worker already started.
            ble_worker_init(on_connection_changed, &front_end);
            ble_worker_start();
            stored();
        },
        120 * sim::kSecond, [] {
            sl_wifi_device_configuration_t config = {};
            config.boot_config.coex_mode = 13;
            ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr),
                      SL_STATUS_OK);
        });
    ASSERT_TRUE(ran) << log_text();
    // Applies to each test that runs through here: whatever its own subject, the host must have
    // recorded no breach of the attribute protocol.
    EXPECT_TRUE(host::att_violations().empty());
}

// The length byte counts the type byte and the name but not itself: the six letters of "Zorvik"
// give 0x07, 0x09 and then the letters.
Bytes name_response(const std::string& name) {
    Bytes bytes = {static_cast<uint8_t>(name.size() + 1), 0x09};
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

// Compared byte for byte with the scan, so the order of the structures matters too. The company
// identifier goes low byte first.
const Bytes kOpenData = {0x02, 0x01, 0x06, 0x03, 0x02, 0x8A, 0x30, 0x03,
                         0x19, 0x80, 0x08, 0x03, 0xFF, BLE_ADVERTISE_COMPANY_ID & 0xFF,
                         BLE_ADVERTISE_COMPANY_ID >> 8};
// The first seven bytes of kOpenData. Nothing of the company identifier may be left once the
// device has a bond.
const Bytes kBondedData = {0x02, 0x01, 0x06, 0x03, 0x02, 0x8A, 0x30};

// Connects and pairs; the board time at which encryption started.
sim::Time connect_and_pair(ble::Central& central) {
    // Set again on each call, so the waits below look at the central passed in and not at one from
    // an earlier call.
    static ble::Central* current;
    current = &central;
    EXPECT_TRUE(central.connect());
    EXPECT_TRUE(wait_for([] { return current->connected(); }));
    EXPECT_TRUE(central.pair());
    EXPECT_TRUE(wait_for([] { return current->encrypted(); }));
    // Read after a wait that polls once per millisecond, so it can trail the encryption slightly;
    // the 30 ms tolerances in the timing tests absorb that.
    return sim::Board::get().now();
}

// Keeps only the three calls the upgrade makes, in the order the host recorded them, so one
// comparison checks the choice of steps, their order and that none is repeated.
std::vector<std::string> upgrade_calls() {
    std::vector<std::string> names;
    for (const host::CallRecord& call : host::calls()) {
        if (call.name == "rsi_ble_setphy" || call.name == "rsi_ble_set_data_len" ||
            call.name == "rsi_ble_set_wo_resp_notify_buf_info") {
            names.push_back(call.name);
        }
    }
    return names;
}

double ms_between(sim::Time from, sim::Time to) {
    return static_cast<double>(to - from) / static_cast<double>(sim::kMillisecond);
}

}  // namespace

// Stands outside the unnamed namespace so that the linked code finds it. Returning the full size
// tells the sender that everything went out, whatever the timeout.
size_t intercom_tx(IntercomChannel*, const void*, size_t data_size, uint32_t) {
    return data_size;
}

TEST(BleDeviceBoard, AnOpenScanFindsTheCompanyIdentifierAndTheName) {
    with_worker([] {
        static ble::Central central;
        auto report = central.scan();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->data, kOpenData);
        EXPECT_EQ(report->scan_response, name_response("Zorvik"));
        EXPECT_EQ(report->address, host::public_address());

        // Renamed while advertising: the worker restarts it with the new name.
        struct Rename {
            std::string name, advertised;
        };
        static const std::string n29 = "Zorvik Kitchen Light Living12";
        // A 29-character name fills the 31 bytes of a legacy scan response, with two bytes for
        // length and type. One character more is cut to 26 plus three dots, which is 29 again.
        static const Rename renames[] = {{n29, n29}, {n29 + "3", n29.substr(0, 26) + "..."}};
        for (const Rename& rename : renames) {
            static const Rename* current;
            current = &rename;
            ble_worker_set_name(rename.name.c_str());
            // The restart happens on the worker's side, so early scans may still show the former
            // name or find nothing; the scan is repeated until the expected name appears.
            EXPECT_TRUE(wait_for([] {
                auto seen = central.scan();
                return seen && seen->scan_response == name_response(current->advertised);
            }, 1000)) << rename.name;
        }
        ble_worker_stop();
    });
}

TEST(BleDeviceBoard, BondedAdvertisingIsPrivateAndOnlyForTheBond) {
    with_worker([] {
        static ble::Central bonded;
        connect_and_pair(bonded);
        // Waiting for the report lets the connection upgrade finish first, so the disconnection
        // below ends a settled link.
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        ASSERT_TRUE(wait_for([] { return bonded.bond().has_value(); }));
        bonded.disconnect();
        // Being enabled is not enough, as open advertising is enabled too; filter policy 3 marks
        // the bonded mode.
        ASSERT_TRUE(wait_for([] {
            return host::advertising().enabled && host::advertising().params.adv_filter_policy == 3;
        }));
        auto report = bonded.scan();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->data, kBondedData);
        EXPECT_TRUE(report->scan_response.empty());
        // The address on air must differ from the public one, yet the bonded central can resolve
        // it to that identity with the keys from pairing.
        EXPECT_NE(report->address, host::public_address());
        ASSERT_TRUE(report->resolved_identity.has_value());
        EXPECT_EQ(*report->resolved_identity, host::public_address());

        // Another central hears the advertising but gets no answer and no link.
        static ble::Central stranger;
        auto seen = stranger.scan();
        ASSERT_TRUE(seen.has_value());
        EXPECT_FALSE(seen->scan_response_received);
        EXPECT_FALSE(seen->resolved_identity.has_value());
        stranger.connect();
        // On success this wait runs its whole length, since it proves that something does not
        // happen; hence the short 500 ms.
        EXPECT_FALSE(wait_for([] { return stranger.connected(); }, 500));

        // The bond comes back from a fresh private address, without pairing.
        bonded.fresh_private_address();
        bonded.connect();
        ASSERT_TRUE(wait_for([] { return bonded.connected(); }));
        // Encrypts with the stored bond instead of pairing again; the log line checked after the
        // run confirms that the device recognised it.
        EXPECT_TRUE(bonded.encrypt());
        EXPECT_TRUE(wait_for([] { return bonded.encrypted(); }));
        ble_worker_stop();
    });
    EXPECT_TRUE(log_contains("Encryption start with previously paired device"));
}

TEST(BleDeviceBoard, AnUpgradeWithBothFeaturesEndsInTheThirdPass) {
    with_worker([] {
        static ble::Central central;
        host::clear_calls();
        sim::Time encrypted = connect_and_pair(central);
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        EXPECT_TRUE(reports()[0].connected);
        // The third pass comes 1000 ms after encryption and, in the tests that run out, the tenth
        // comes at 4500, which fits a first pass at encryption and 500 ms between passes.
        EXPECT_NEAR(ms_between(encrypted, reports()[0].at), 1000, 30);
        EXPECT_EQ(upgrade_calls(),
                  (std::vector<std::string>{"rsi_ble_setphy", "rsi_ble_set_data_len",
                                            "rsi_ble_set_wo_resp_notify_buf_info"}));
        auto link = host::link();
        ASSERT_TRUE(link.has_value());
        // The recorded calls show only what was asked for; the link shows that both changes took
        // effect.
        EXPECT_EQ(link->tx_phy, 2);
        EXPECT_EQ(link->tx_octets, 251);
        ble_worker_stop();
    });
    EXPECT_FALSE(log_contains("Max retry count exceeded"));
}

TEST(BleDeviceBoard, AnUpgradeWithNeitherFeatureOnlySetsTheBuffers) {
    with_worker([] {
        static ble::Central central(ble::CentralOptions{.le_2m = false, .data_length = false});
        host::clear_calls();
        sim::Time encrypted = connect_and_pair(central);
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        // Same 1000 ms as with both features: skipping the two requests does not bring the report
        // forward.
        EXPECT_NEAR(ms_between(encrypted, reports()[0].at), 1000, 30);
        EXPECT_EQ(upgrade_calls(),
                  (std::vector<std::string>{"rsi_ble_set_wo_resp_notify_buf_info"}));
        ble_worker_stop();
    });
    EXPECT_TRUE(log_contains("2MPhy not supported, skip"));
}

// The upgrade waits only for what the peer's features promised: a data
// length change the central makes on its own sets a bit nobody expects, so
// the status never matches and the tenth pass ends the upgrade.
TEST(BleDeviceBoard, AChangeNobodyAskedForEndsTheUpgradeAtTheTenthPass) {
    with_worker([] {
        static ble::Central central(ble::CentralOptions{.le_2m = false, .data_length = false});
        static sim::Time encrypted;
        encrypted = connect_and_pair(central);
        // 200 ms falls between the first pass and the second at about 500, so the central's
        // changes arrive while the upgrade is still running.
        ASSERT_TRUE(wait_for([] {
            return sim::Board::get().now() - encrypted >= 200 * sim::kMillisecond;
        }));
        central.request_data_length(251);
        central.request_phy(2, 2);
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        EXPECT_NEAR(ms_between(encrypted, reports()[0].at), 4500, 30);
        // Running out of passes still reports the connection; only the report is later.
        EXPECT_TRUE(reports()[0].connected);
        EXPECT_EQ(upgrade_calls(),
                  (std::vector<std::string>{"rsi_ble_set_wo_resp_notify_buf_info"}));
        ble_worker_stop();
    });
    EXPECT_TRUE(log_contains("Max retry count exceeded"));
}

// Answers later than the upgrade lasts, and the central staying on 1M: each
// step is asked again as the sequence wraps, and the tenth pass ends it.
TEST(BleDeviceBoard, LateAnswersAndACentralsPhyChangeEndAtTheTenthPass) {
    with_worker([] {
        static ble::Central central;
        // Six seconds is beyond the tenth pass at 4.5, so neither answer can arrive while the
        // upgrade lasts.
        host::set_phy_answer(host::Answer::Late, 6 * sim::kSecond);
        host::set_data_length_answer(host::Answer::Late, 6 * sim::kSecond);
        static sim::Time encrypted;
        host::clear_calls();
        encrypted = connect_and_pair(central);
        ASSERT_TRUE(wait_for([] {
            return sim::Board::get().now() - encrypted >= 300 * sim::kMillisecond;
        }));
        central.request_phy(1, 1);
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        EXPECT_NEAR(ms_between(encrypted, reports()[0].at), 4500, 30);
        std::vector<std::string> calls = upgrade_calls();
        // Passes 1, 4, 7 and 10; 2, 5 and 8; 3.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rsi_ble_setphy"), 4);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rsi_ble_set_data_len"), 3);
        // The wrap reaches this step again at passes 6 and 9, but the buffers must be set only
        // once.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rsi_ble_set_wo_resp_notify_buf_info"), 1);
        ble_worker_stop();
    });
    EXPECT_TRUE(log_contains("Max retry count exceeded"));
    size_t passes = 0;
    // Each search starts one character after the last hit, so the loop moves on and ends when no
    // further pass is logged.
    for (size_t at = log_text().find("connection_update_callback"); at != std::string::npos;
         at = log_text().find("connection_update_callback", at + 1)) {
        ++passes;
    }
    EXPECT_EQ(passes, 10u);
}

TEST(BleDeviceBoard, ADisconnectionDuringTheUpgradeReportsNothing) {
    with_worker([] {
        static ble::Central central;
        // Without an answer the upgrade cannot finish early, so it is sure to be under way when
        // the link drops at 700 ms.
        host::set_phy_answer(host::Answer::Never);
        static sim::Time encrypted;
        encrypted = connect_and_pair(central);
        ASSERT_TRUE(wait_for([] {
            return sim::Board::get().now() - encrypted >= 700 * sim::kMillisecond;
        }));
        central.disconnect();
        ASSERT_TRUE(wait_for([] { return host::advertising().enabled; }));
        // The drop comes at about 700 ms, so this wait reaches past 5700, well beyond the tenth
        // pass at 4500. A timer left running would have reported by then.
        qoro_delay_ms(5000);
        EXPECT_TRUE(reports().empty());
        ble_worker_stop();
    });
    EXPECT_FALSE(log_contains("Max retry count exceeded"));
}
