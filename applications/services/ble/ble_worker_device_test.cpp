// The worker with the real device, advertising, upgrade and bond on the
// board's NVM, against recording processor calls: a connection from the
// enhanced event to the front end's report, stops and forgets while
// connected, a refused disconnect and a failed encryption.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ble_device.h"
#include "ble_worker.h"
#include "ble_worker_i.h"
#include "nvm.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "rsi_ble_apis.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "testing/ble_nvm_board.h"
#include "testing/ble_nwp_slots.h"
#include "testing/ble_radio_fake.h"

using ble_testing::nwp_slot;
using ble_testing::nwp_slots;
using ble_testing::radio;
using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

// Bytes are stored lowest first, while the text runs from index 5 down to index 0, so kPeer[0] =
// 0xA1 is the last pair of kPeerText.
const uint8_t kPeer[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
constexpr const char* kPeerText = "A6:A5:A4:A3:A2:A1";

struct Report {
    bool connected;
    std::string address;
};

// Reports outlive a test, so with_worker clears them before each boot.
std::vector<Report>& reports() {
    static std::vector<Report> instance;
    return instance;
}

// Used for its address alone: ble_worker_init gets it as the context and the callback checks that
// the same pointer comes back.
int front_end;

// The address is read as NUL-terminated text, and only for a connection; an end is stored with an
// empty string. Copying it into a std::string keeps the report valid after the callback returns.
void on_connection_changed(void* context, bool connected, const uint8_t* address) {
    EXPECT_EQ(context, &front_end);
    reports().push_back({connected, connected ? reinterpret_cast<const char*>(address) : ""});
}

// The processor's event thread, played by the test thread.
void settle(uint32_t ms = 20) {
    qoro_delay_ms(ms);
}

// Does not settle, because it also runs as the radio's answer from inside a disconnect call. A
// test that calls it directly must call settle() itself before checking the result.
void deliver_disconnection() {
    rsi_ble_event_disconnect_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    nwp_slot<rsi_ble_on_disconnect_t>(nwp_slots().gap, 2)(&record, 0x16);
}

void connect() {
    rsi_ble_event_enhance_conn_status_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    record.conn_interval = 24;
    record.supervision_timeout = 500;
    nwp_slot<rsi_ble_on_enhance_connect_t>(nwp_slots().gap, 6)(&record);
    settle();
}

void request_pairing() {
    rsi_bt_event_smp_resp_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    nwp_slot<rsi_ble_on_smp_response_t>(nwp_slots().smp, 1)(&record);
    settle();
}

// Status 0 plays a successful encryption, any other value a failed one. The key bytes run from
// 0xC0 at index 0 to 0xCF at index 15.
void encrypt(uint16_t status = 0) {
    rsi_bt_event_encryption_enabled_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    record.enabled = 1;
    for (uint8_t i = 0; i < 16; ++i) {
        record.localltk[i] = static_cast<uint8_t>(0xC0 + i);
    }
    nwp_slot<rsi_ble_on_encrypt_started_t>(nwp_slots().smp, 4)(status, &record);
    settle();
}

// Paired, encrypted and through the upgrade (no features: its passes run out).
void connect_and_pair() {
    connect();
    request_pairing();
    encrypt();
    // The connected report appears during this wait, not right after encrypt(), so tests that need
    // a reported connection depend on its length.
    settle(6000);
}

// Searching again from at + 1 also counts overlapping matches, for instance two of "aa" in "aaa".
// Text that does not occur gives 0.
size_t count_of(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

// Runs body on the booted board with the worker already started. Radio, slots and reports are
// reset before the boot, so that ble_worker_init fills fresh slots and nothing from an earlier
// test is counted.
void with_worker(std::function<void()> body) {
    static std::function<void()> stored;
    radio() = {};
    nwp_slots() = {};
    reports().clear();
    // The boot function is a lambda without captures, so the body has to reach it through static
    // storage.
    stored = std::move(body);
    const bool ran = ble_testing::boot_with_nvm(
        [] {
            // Initialisation comes first because it registers the callbacks that the event helpers
            // call through the slots.
            ble_worker_init(on_connection_changed, &front_end);
            // The processor answers a disconnect request with the event.
            radio().on_call["disconnect"] = [] { deliver_disconnection(); };
            ble_worker_start();
            stored();
        },
        120 * sim::kSecond);
    ASSERT_TRUE(ran) << log_text();
}

BleDeviceState device_state() {
    return ble_device_get_state(ble_worker_instance->device);
}

}  // namespace

TEST(BleWorkerDevice, APairedConnectionIsReportedAfterItsUpgradeAndItsEndToo) {
    with_worker([] {
        EXPECT_TRUE(ble_worker_is_advertising());
        connect();
        EXPECT_TRUE(ble_worker_is_connected());
        EXPECT_TRUE(log_contains(std::string("Connected, address : ") + kPeerText));
        request_pairing();
        EXPECT_EQ(radio().named("smp_pair_response").size(), 1u);
        encrypt();
        EXPECT_TRUE(log_contains("Security data saved"));
        // The bond is already stored here, but the front end hears nothing until the upgrade is
        // over.
        EXPECT_TRUE(reports().empty());
        settle(6000);
        // A fatal check, since the next lines index into the list.
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_TRUE(reports()[0].connected);
        EXPECT_EQ(reports()[0].address, kPeerText);
        EXPECT_TRUE(ble_worker_pairing_exists());
        deliver_disconnection();
        settle();
        ASSERT_EQ(reports().size(), 2u);
        EXPECT_FALSE(reports()[1].connected);
        // The device advertises again after the peer's disconnection without another
        // ble_worker_start().
        EXPECT_TRUE(ble_worker_is_advertising());
        ble_worker_stop();
    });
}

TEST(BleWorkerDevice, StopWhileConnectedDisconnectsFirst) {
    with_worker([] {
        connect_and_pair();
        ble_worker_stop();
        EXPECT_EQ(radio().named("disconnect").size(), 1u);
        std::string log = log_text();
        size_t disconnected = log.find(std::string("Disconnect, address : ") + kPeerText);
        ASSERT_NE(disconnected, std::string::npos);
        EXPECT_LT(disconnected, log.find("BLE Stopped"));
        EXPECT_EQ(device_state(), BleDeviceStateIdle);
        // The single report is the connection's own from connect_and_pair(); the disconnection
        // made by a stop adds none.
        EXPECT_EQ(reports().size(), 1u);
        EXPECT_EQ(qoro_thread_get_state(ble_worker_instance->thread), QoroThreadStateStopped);
    });
}

TEST(BleWorkerDevice, AStopWhoseDisconnectIsRefusedStillEndsAndTheNextStartAdvertises) {
    with_worker([] {
        connect();
        // Dropping the scripted answer means no disconnection event will arrive, and the next line
        // makes the request itself return -4. The stop therefore has nothing to wait for.
        radio().on_call.clear();
        radio().fail("disconnect", -4);
        ble_worker_stop();
        EXPECT_TRUE(log_contains("Disconnect refused, stopping anyway"));
        EXPECT_TRUE(log_contains("BLE Stopped"));
        EXPECT_EQ(device_state(), BleDeviceStateIdle);
        // No event closed this connection, so the stop itself must have released it; otherwise the
        // next start would find a stale one.
        EXPECT_EQ(ble_device_get_connection_context(ble_worker_instance->device), nullptr);
        ble_worker_start();
        EXPECT_TRUE(ble_worker_is_advertising());
        ble_worker_stop();
        // The connection was never paired or encrypted, so neither its start nor its end is
        // reported.
        EXPECT_TRUE(reports().empty());
    });
}

TEST(BleWorkerDevice, ForgetWhileConnectedAnswersAfterTheDisconnectionWithOneReport) {
    with_worker([] {
        connect_and_pair();
        ASSERT_EQ(reports().size(), 1u);
        // Blocks until the disconnection has been handled and the bond removed, which is why the
        // checks below need no settle().
        EXPECT_TRUE(ble_worker_forget_pairing());
        EXPECT_EQ(radio().named("disconnect").size(), 1u);
        EXPECT_TRUE(log_contains("Security data removed"));
        ASSERT_EQ(reports().size(), 2u);
        EXPECT_FALSE(reports()[1].connected);
        EXPECT_FALSE(ble_worker_pairing_exists());
        EXPECT_TRUE(ble_worker_is_advertising());
        // Stopped: served on the idle device, no report.
        ble_worker_stop();
        // The bond is already gone, so this second call has nothing to remove and returns false.
        EXPECT_FALSE(ble_worker_forget_pairing());
        EXPECT_EQ(reports().size(), 2u);
    });
}

TEST(BleWorkerDevice, AFailedEncryptionStoresNothingAndDisconnectsWithoutAReport) {
    with_worker([] {
        connect();
        request_pairing();
        encrypt(0x06);
        EXPECT_FALSE(log_contains("Security data saved"));
        EXPECT_FALSE(ble_worker_pairing_exists());
        // Nothing in the test asks for this disconnect: the worker requests it because of the
        // failed status.
        EXPECT_EQ(radio().named("disconnect").size(), 1u);
        // As long as the wait in connect_and_pair(), so that a late report would show up here.
        settle(6000);
        EXPECT_TRUE(reports().empty());
        EXPECT_TRUE(ble_worker_is_advertising());
        // A count of one shows that the same worker thread lived through the failure instead of
        // being restarted.
        EXPECT_EQ(count_of("Worker Thread Start"), 1u);
        ble_worker_stop();
    });
}
