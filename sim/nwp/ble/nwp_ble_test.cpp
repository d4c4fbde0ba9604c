// The Bluetooth LE host and the simulated central, in board time: the
// vendor calls through the SDK, the callbacks on the event engine, and what
// the central sees on the air.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "nwp_processor.h"
#include "rsi_ble_apis.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_net.h"
#include "task.h"

using ::testing::ElementsAre;
namespace ble = sim::nwp::ble;
namespace host = sim::nwp::ble::host;

namespace {

// Everything but the coexistence mode stays zero. That mode decides whether Bluetooth calls work:
// in the first test they fail with 0 and pass with 13.
sl_wifi_device_configuration_t configuration(uint16_t coex) {
    sl_wifi_device_configuration_t config = {};
    config.boot_config.coex_mode = coex;
    return config;
}

// One callback as it was seen: the slot that fired, the status, reason or id passed beside the
// record (0 if the callback has none), a raw copy of the record, and the thread and board time it
// ran at.
struct Event {
    uint8_t group;
    uint8_t slot;
    uint16_t argument;
    std::vector<uint8_t> record;
    std::string thread;
    sim::Time at;
};
// Shared between the callbacks, which append, and the test bodies, which search it. boot empties
// it. The order is that of arrival, which last and the order checks rely on.
std::vector<Event> events;

// Copies the record's bytes at once, so the event doesn't depend on how long the caller keeps its
// buffer. A null task handle asks FreeRTOS for the name of the running task, which here is the
// thread the callback came on.
template <typename Record>
void note(uint8_t group, uint8_t slot, uint16_t argument, const Record* record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    events.push_back({group, slot, argument, std::vector<uint8_t>(bytes, bytes + sizeof(Record)),
                      pcTaskGetName(nullptr), sim::Board::get().now()});
}

size_t count(uint8_t group, uint8_t slot) {
    size_t n = 0;
    for (const Event& e : events) {
        n += e.group == group && e.slot == slot ? 1 : 0;
    }
    return n;
}

// Searches from the back for the newest match and returns null if there is none. The pointer leads
// into events and goes stale when a later callback makes the vector grow, so copy the record out
// with record_of before waiting again.
const Event* last(uint8_t group, uint8_t slot) {
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->group == group && e->slot == slot) {
            return &*e;
        }
    }
    return nullptr;
}

// Turns the stored bytes back into a vendor record. A null event gives a zeroed record, so a
// missing callback shows up as a failed comparison and not as a crash. The smaller of the two
// sizes is copied.
template <typename Record>
Record record_of(const Event* event) {
    Record r{};
    if (event != nullptr) {
        std::memcpy(&r, event->record.data(), std::min(sizeof(r), event->record.size()));
    }
    return r;
}

// Fills the vendor's callback tables with lambdas that pass on to note. They capture nothing,
// because they have to convert to plain function pointers, which is why the events live in a
// global. The first callback test counts 9, 2, 23 and 11 filled slots, so a slot added or dropped
// here changes those numbers.
void register_all() {
    rsi_ble_gap_register_callbacks(
        [](rsi_ble_event_adv_report_t* r) { note(NwpBleGroupGap, NwpBleGapAdvReport, 0, r); },
        nullptr,
        [](rsi_ble_event_disconnect_t* r, uint16_t reason) {
            note(NwpBleGroupGap, NwpBleGapDisconnect, reason, r);
        },
        [](rsi_ble_event_le_ping_time_expired_t* r) { note(NwpBleGroupGap, NwpBleGapPingTimeout, 0, r); },
        [](rsi_ble_event_phy_update_t* r) { note(NwpBleGroupGap, NwpBleGapPhyUpdate, 0, r); },
        [](rsi_ble_event_data_length_update_t* r) { note(NwpBleGroupGap, NwpBleGapDataLength, 0, r); },
        [](rsi_ble_event_enhance_conn_status_t* r) {
            note(NwpBleGroupGap, NwpBleGapEnhanceConnect, 0, r);
        },
        [](rsi_ble_event_directedadv_report_t* r) { note(NwpBleGroupGap, NwpBleGapDirectedAdv, 0, r); },
        [](rsi_ble_event_conn_update_t* r, uint16_t s) { note(NwpBleGroupGap, NwpBleGapConnUpdate, s, r); },
        [](rsi_ble_event_remote_conn_param_req_t* r, uint16_t s) {
            note(NwpBleGroupGap, NwpBleGapRemoteConnParams, s, r);
        });
    rsi_ble_gap_extended_register_callbacks(
        [](rsi_ble_event_remote_features_t* r) {
            note(NwpBleGroupGapExtended, NwpBleGapExtRemoteFeatures, 0, r);
        },
        [](rsi_ble_event_le_dev_buf_ind_t* r) { note(NwpBleGroupGapExtended, NwpBleGapExtMoreData, 0, r); });
    // The GATT client slots share a callback that drops its event: they count as registered but
    // leave nothing in events.
    const rsi_ble_on_gatt_client_resp_t client = [](uint16_t, rsi_ble_event_gatt_resp_t*) {};
    rsi_ble_gatt_register_callbacks(
        client, client, client, client, client, client, client,
        [](uint16_t id, rsi_ble_event_write_t* r) { note(NwpBleGroupGatt, NwpBleGattWrite, id, r); },
        [](uint16_t id, rsi_ble_event_prepare_write_t* r) {
            note(NwpBleGroupGatt, NwpBleGattPrepareWrite, id, r);
        },
        [](uint16_t id, rsi_ble_execute_write_t* r) { note(NwpBleGroupGatt, NwpBleGattExecuteWrite, id, r); },
        [](uint16_t id, rsi_ble_read_req_t* r) { note(NwpBleGroupGatt, NwpBleGattReadRequest, id, r); },
        [](rsi_ble_event_mtu_t* r) { note(NwpBleGroupGatt, NwpBleGattMtu, 0, r); },
        [](uint16_t id, rsi_ble_event_error_resp_t* r) { note(NwpBleGroupGatt, NwpBleGattErrorResp, id, r); },
        client, client, client, client, client, client, client, client,
        [](uint16_t s, rsi_ble_set_att_resp_t* r) { note(NwpBleGroupGatt, NwpBleGattIndicateConfirm, s, r); },
        client);
    rsi_ble_smp_register_callbacks(
        [](rsi_bt_event_smp_req_t* r) { note(NwpBleGroupSmp, NwpBleSmpRequest, 0, r); },
        [](rsi_bt_event_smp_resp_t* r) { note(NwpBleGroupSmp, NwpBleSmpResponse, 0, r); },
        [](rsi_bt_event_smp_passkey_t* r) { note(NwpBleGroupSmp, NwpBleSmpPasskey, 0, r); },
        [](uint16_t s, rsi_bt_event_smp_failed_t* r) { note(NwpBleGroupSmp, NwpBleSmpFailed, s, r); },
        [](uint16_t s, rsi_bt_event_encryption_enabled_t* r) {
            note(NwpBleGroupSmp, NwpBleSmpEncryptStarted, s, r);
        },
        [](rsi_bt_event_smp_passkey_display_t* r) { note(NwpBleGroupSmp, NwpBleSmpPasskeyDisplay, 0, r); },
        [](rsi_bt_event_sc_passkey_t* r) { note(NwpBleGroupSmp, NwpBleSmpScPasskey, 0, r); },
        [](rsi_bt_event_le_ltk_request_t* r) { note(NwpBleGroupSmp, NwpBleSmpLtkRequest, 0, r); },
        [](rsi_bt_event_le_security_keys_t* r) { note(NwpBleGroupSmp, NwpBleSmpSecurityKeys, 0, r); },
        [](rsi_bt_event_smp_resp_t* r) { note(NwpBleGroupSmp, NwpBleSmpCliResponse, 0, r); },
        [](rsi_bt_event_sc_method_t* r) { note(NwpBleGroupSmp, NwpBleSmpScMethod, 0, r); });
}

// Waits in board time, from a firmware thread.
bool wait_for(const std::function<bool()>& done, uint32_t within_ms = 2000) {
    // Polls once per tick and sleeps in between, so that the event engine can run. The limit
    // counts ticks, which are milliseconds at a 1 kHz tick rate. The check after the loop catches
    // a condition met during the last delay. A time-out doesn't fail the test by itself; the
    // checks after the body have to notice it.
    for (uint32_t waited = 0; waited < within_ms; ++waited) {
        if (done()) {
            return true;
        }
        vTaskDelay(1);
    }
    return done();
}

// For a fixed span of board time, where a test needs time to pass or wants to show that nothing
// happens.
void settle(uint32_t ms) { vTaskDelay(ms); }

// The callbacks are registered after the init and before the bodies start advertising, so the
// first connection already finds its slots filled.
sl_status_t start_with_bluetooth() {
    const sl_wifi_device_configuration_t config = configuration(13);
    const sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr);
    register_all();
    return status;
}

// Runs the advertising sequence in order: parameters, advertising data, scan response, enable. The
// statuses are ORed, so 0 means that the four calls passed, while a non-zero result may mix
// several codes. In the default scan response the length byte 3 covers the type 0x09 and the two
// letters.
int32_t advertise(uint8_t own_type = 0, uint8_t filter = 0,
                  const std::vector<uint8_t>& data = {0x02, 0x01, 0x06},
                  const std::vector<uint8_t>& scan_response = {0x03, 0x09, 'Z', 'v'}) {
    rsi_ble_ae_adv_params_t params = {};
    params.adv_event_prop = 0x13;
    params.own_addr_type = own_type;
    params.adv_filter_policy = filter;
    params.adv_tx_power = 0x7F;
    int8_t power = 1;
    int32_t status = rsi_ble_set_ae_params(&params, &power);
    rsi_ble_ae_data_t ad = {};
    ad.type = RSI_BLE_AE_DATA_TYPE_ADVERTISE;
    ad.operation = 3;
    ad.data_len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), ad.data);
    status |= rsi_ble_set_ae_data(&ad);
    // The struct is reused, so operation keeps its 3 and just the type, length and bytes change.
    ad.type = RSI_BLE_AE_DATA_TYPE_SCAN_RESPONSE;
    ad.data_len = static_cast<uint8_t>(scan_response.size());
    std::copy(scan_response.begin(), scan_response.end(), ad.data);
    status |= rsi_ble_set_ae_data(&ad);
    const rsi_ble_ae_adv_enable_t enable = {1, 1, 0, 0, 0};
    return status | rsi_ble_start_ae_advertising(&enable);
}

uuid_t uuid16(uint16_t value) {
    uuid_t u = {};
    u.size = 2;
    u.val.val16 = value;
    return u;
}

// A service with one value (0x11, forwarded) and its CCCD, at start + 1..3.
uint16_t add_test_service(uint16_t characteristic, uint8_t properties) {
    rsi_ble_resp_add_serv_t response = {};
    // EXPECT and not ASSERT in this helper, because the early return of ASSERT needs a void
    // function.
    EXPECT_EQ(rsi_ble_add_service(uuid16(0x180F), &response), 0);
    const uint16_t s = response.start_handle;
    rsi_ble_req_add_att_t att = {};
    att.serv_handler = response.serv_handler;
    att.handle = static_cast<uint16_t>(s + 1);
    // With 0 the host keeps the declaration and answers reads of it itself, with no event to the
    // firmware.
    att.config_bitmap = 0;
    att.att_uuid = uuid16(0x2803);
    att.property = 0x02;
    att.data_len = 6;
    // Properties, a zero byte, the value's handle and the UUID, low byte first. Properties 0x12, s
    // = 1 and 0x2A19 give 12 00 03 00 19 2A. The handle's high byte is fixed at 0, so s + 2 has to
    // stay below 256.
    const uint8_t declaration[6] = {properties, 0, static_cast<uint8_t>(s + 2), 0,
                                    static_cast<uint8_t>(characteristic),
                                    static_cast<uint8_t>(characteristic >> 8)};
    std::memcpy(att.data, declaration, 6);
    EXPECT_EQ(rsi_ble_add_attribute(&att), 0);
    att.handle = static_cast<uint16_t>(s + 2);
    // Makes reads and writes of the value arrive as events that the firmware has to answer. It
    // isn't reset further down, so the CCCD is forwarded as well.
    att.config_bitmap = 0x11;
    att.att_uuid = uuid16(characteristic);
    att.property = properties;
    att.data_len = 3;
    std::memcpy(att.data, "abc", 3);
    EXPECT_EQ(rsi_ble_add_attribute(&att), 0);
    att.handle = static_cast<uint16_t>(s + 3);
    att.att_uuid = uuid16(0x2902);
    // Readable (0x02) and writable (0x08).
    att.property = 0x0A;
    att.data_len = 2;
    std::memset(att.data, 0, 2);
    EXPECT_EQ(rsi_ble_add_attribute(&att), 0);
    return s;
}

// Set by the firmware thread once its body has returned; the test side runs the board against it.
bool done = false;

// Wraps the body so that done is set after its last statement. The bodies capture the test's
// locals by reference, so a test has to run the board before it returns and those locals are gone.
void boot(std::function<void()> body) {
    events.clear();
    sim::testing::boot_threads([body = std::move(body)] {
        body();
        done = true;
    });
}

// The limit is board time. With waits of 2 s by default, 200 s leaves room for several of them to
// time out and the body still to end.
void run_body(sim::Time within = 200 * sim::kSecond) { sim::testing::run_to(done, within); }

// Whole microseconds; the rest is cut off.
uint64_t now_us() { return sim::Board::get().now() / sim::kMicrosecond; }

}  // namespace

// Makes the same call five times: before the init, with Wi-Fi only, with Bluetooth, with a forced
// failure and with a forced delay. statuses gets one entry per call in this order, and the checks
// go by index.
TEST(NwpBleCalls, FailUntilTheProcessorRunsWithBluetoothThenTakeBoardTime) {
    std::vector<int32_t> statuses;
    uint64_t took_us = 0;
    boot([&] {
        statuses.push_back(rsi_ble_clear_acceptlist());
        const sl_wifi_device_configuration_t wifi_only = configuration(0);
        sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_only, nullptr, nullptr);
        statuses.push_back(rsi_ble_clear_acceptlist());
        // Takes the processor down, so that the next init can bring another coexistence mode.
        sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
        start_with_bluetooth();
        const uint64_t from = now_us();
        statuses.push_back(rsi_ble_clear_acceptlist());
        took_us = now_us() - from;
        // Both injections are armed by the call's name and hit the next call of it: the first
        // makes it return 0x4E57, the second lets it succeed but take 30 ms.
        sim::nwp::Processor::get().fail_next("rsi_ble_clear_acceptlist", 0x4E57);
        statuses.push_back(rsi_ble_clear_acceptlist());
        host::delay_next("rsi_ble_clear_acceptlist", 30 * sim::kMillisecond);
        const uint64_t slow_from = now_us();
        statuses.push_back(rsi_ble_clear_acceptlist());
        // Keeps the longer of the two durations, so the check for 30000 us rests on the delayed
        // call.
        took_us = std::max(took_us, now_us() - slow_from);
    });
    run_body();
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_NE(statuses[0], 0);
    EXPECT_NE(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    EXPECT_EQ(statuses[3], 0x4E57);
    EXPECT_EQ(statuses[4], 0);
    EXPECT_GE(took_us, 30000u);
    // The Wi-Fi-only call and the forced failure are counted although they failed: 5 - 1 = 4.
    EXPECT_EQ(host::call_count("rsi_ble_clear_acceptlist"), 4u);  // the first never reached it
}

// Connects once, then looks at which thread the callbacks ran on and what a connection brings by
// itself. note reads the thread's name inside the callback, so an event delivered straight from
// the calling thread would be caught.
TEST(NwpBleCallbacks, RunOnTheEventEngineWithTheirSlotsCounted) {
    ble::Central central;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // The features and the MTU follow the connection, so the body stays a little longer to let
        // them arrive.
        settle(100);
    });
    run_body();
    EXPECT_EQ(host::registered_slots(NwpBleGroupGap), 9u);
    // register_all passes null for this slot, so of its ten GAP arguments nine count.
    EXPECT_FALSE(host::slot_registered(NwpBleGroupGap, NwpBleGapConnect));
    EXPECT_EQ(host::registered_slots(NwpBleGroupGapExtended), 2u);
    EXPECT_EQ(host::registered_slots(NwpBleGroupGatt), 23u);
    EXPECT_EQ(host::registered_slots(NwpBleGroupSmp), 11u);
    ASSERT_FALSE(events.empty());
    for (const Event& e : events) {
        EXPECT_EQ(e.thread, "event engine");
    }
    // Connection, then the central's features (LE encryption, data length, 2M), then its MTU.
    ASSERT_EQ(count(NwpBleGroupGap, NwpBleGapEnhanceConnect), 1u);
    const auto features = record_of<rsi_ble_event_remote_features_t>(
        last(NwpBleGroupGapExtended, NwpBleGapExtRemoteFeatures));
    // 0x21 is bits 0 and 5 of the feature set; the 0x01 in the next byte is bit 8.
    EXPECT_EQ(features.remote_features[0], 0x21);
    EXPECT_EQ(features.remote_features[1], 0x01);
    EXPECT_EQ(record_of<rsi_ble_event_mtu_t>(last(NwpBleGroupGatt, NwpBleGattMtu)).mtu_size, 247);
}

TEST(NwpBleAdvertising, TheAirCarriesThePublicAddressAndTheProgrammedData) {
    ble::Central central;
    std::vector<int32_t> statuses;
    boot([&] {
        start_with_bluetooth();
        statuses.push_back(advertise(0, 0, {0x02, 0x01, 0x06}, {0x04, 0x09, 'Z', 'o', 'r'}));
        rsi_ble_ae_data_t too_long = {};
        too_long.type = RSI_BLE_AE_DATA_TYPE_ADVERTISE;
        // One byte over the limit. The call has to fail and leave the data set before it on the
        // air, which the scan below confirms.
        too_long.data_len = 32;
        statuses.push_back(rsi_ble_set_ae_data(&too_long));
    });
    run_body();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_NE(statuses[1], 0);  // legacy PDUs carry at most 31 bytes
    // The body has ended and the board is paused here; the central scans without a firmware
    // thread.
    const auto report = central.scan();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->address, host::public_address());
    EXPECT_THAT(report->data, ElementsAre(0x02, 0x01, 0x06));
    EXPECT_TRUE(report->scan_response_received);
    EXPECT_THAT(report->scan_response, ElementsAre(0x04, 0x09, 'Z', 'o', 'r'));
}

// Follows a bond into use: pair in the open, disconnect, then advertise from a private address to
// listed peers. The bonded central has to get in from a new private address of its own, and the
// stranger has to stay out.
TEST(NwpBleAdvertising, PrivateAddressFromTheLocalIrkRenewedAtItsTimeOutAndFilteredToTheAcceptList) {
    ble::Central bonded;
    ble::Central stranger;
    ble::Address first{};
    ble::Address second{};
    ble::Address later{};
    // Starts as true, so that a body that stops early fails the check below; a false start would
    // hide it.
    bool stranger_connected = true;
    boot([&] {
        start_with_bluetooth();
        // Pair the first central in open mode, so it holds the board's IRK.
        const ble::Key local_irk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // Set before pairing, because pairing hands this key to the central, which keeps it as
        // peer_irk and can recognise the board's private addresses by it.
        rsi_ble_set_local_irk_value(local_irk.data());
        advertise();
        bonded.connect();
        wait_for([&] { return bonded.connected(); });
        bonded.pair();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpResponse) == 1; });
        rsi_ble_smp_pair_response(record_of<rsi_bt_event_smp_resp_t>(last(NwpBleGroupSmp, NwpBleSmpResponse)).dev_addr, 3, 1);
        // The identity address and both IRKs come with this event, and the lists below can't be
        // filled without them.
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpSecurityKeys) == 1; });
        const auto keys = record_of<rsi_bt_event_le_security_keys_t>(last(NwpBleGroupSmp, NwpBleSmpSecurityKeys));
        rsi_ble_disconnect(keys.dev_addr);
        wait_for([&] { return !bonded.connected(); });
        // Bonded advertising: accept list, resolving list, private address.
        rsi_ble_clear_acceptlist();
        // The lists take the identity address, which stays the same while the central's address on
        // the air changes.
        rsi_ble_addto_acceptlist(keys.Identity_addr, keys.Identity_addr_type);
        rsi_ble_resolvlist(1, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk, keys.local_irk);
        rsi_ble_set_addr_resolution_enable(1, 2);  // a 2 s time-out
        // Own address type 2 makes the board advertise from a private address, and filter policy 3
        // keeps out peers that aren't on the accept list.
        advertise(2, 3, {0x02, 0x01, 0x06}, {});
        first = host::air_address();
        // With a 2 s time-out the address must be unchanged after 500 ms. After 2000 ms more, at
        // about 2.5 s, it must have been renewed.
        settle(500);
        second = host::air_address();
        settle(2000);
        later = host::air_address();
        // A filtered attempt gives the body nothing to wait for, so it gets a fixed 100 ms.
        stranger.connect();
        settle(100);
        stranger_connected = stranger.connected();
        // The accept list holds the identity, so the board has to resolve this new address before
        // the filter can let the central through.
        bonded.fresh_private_address();
        bonded.connect();
        wait_for([&] { return bonded.connected(); });
    });
    run_body();
    EXPECT_TRUE(ble::rpa_is_resolvable(first));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, later);
    EXPECT_FALSE(stranger_connected);
    EXPECT_TRUE(bonded.connected());
    ASSERT_TRUE(bonded.bond().has_value());
    // The key that the central got in pairing matches the renewed address, which ties that address
    // to the board.
    EXPECT_TRUE(ble::rpa_matches(bonded.bond()->peer_irk, later));
    // The board resolved the central's fresh private address to its identity.
    const auto connection = record_of<rsi_ble_event_enhance_conn_status_t>(
        last(NwpBleGroupGap, NwpBleGapEnhanceConnect));
    EXPECT_EQ(0, std::memcmp(connection.dev_addr, bonded.identity().data(), 6));
    EXPECT_EQ(host::privacy().resolving_list.size(), 1u);
    EXPECT_EQ(host::privacy().rpa_timeout_s, 2u);
    EXPECT_EQ(host::call_count("rsi_ble_set_addr_resolution_enable"), 1u);
}

// The accept list holds one made-up address. The stranger still hears the advertisement, but its
// scan request gets no answer.
TEST(NwpBleAdvertising, AStrangerScansWithoutAScanResponseUnderFilterPolicy3) {
    ble::Central stranger;
    boot([&] {
        start_with_bluetooth();
        const uint8_t someone[6] = {1, 2, 3, 4, 5, 6};
        rsi_ble_addto_acceptlist(someone, 0);
        advertise(0, 3);
    });
    run_body();
    const auto report = stranger.scan();
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->scan_response_received);
}

// The handles can be counted by hand: the first service takes 1 to 4 (service, declaration, value,
// CCCD) and the second starts at 5. The third has no attributes but still shows up in discovery,
// hence three services and two characteristics.
TEST(NwpBleGatt, HandlesUuidsAndTheStoredDeclarations) {
    ble::Central central;
    int32_t in_use = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    boot([&] {
        start_with_bluetooth();
        first = add_test_service(0x2A19, 0x12);
        second = add_test_service(0x2A1A, 0x02);
        rsi_ble_resp_add_serv_t response = {};
        rsi_ble_add_service(uuid16(0x1800), &response);
        rsi_ble_req_add_att_t att = {};
        att.serv_handler = response.serv_handler;
        // Handle 2 already belongs to the first service's declaration, so this addition has to
        // fail.
        att.handle = 2;
        att.att_uuid = uuid16(0x2A00);
        in_use = rsi_ble_add_attribute(&att);
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Handle 2, the declaration; the six bytes stored by add_test_service have to come back as
        // they are.
        central.read(first + 1);
        wait_for([&] { return central.result().has_value(); });
    });
    run_body();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 5);
    EXPECT_NE(in_use, 0);
    ASSERT_TRUE(central.result().has_value());
    EXPECT_EQ(central.result()->error, 0);
    EXPECT_THAT(central.result()->data, ElementsAre(0x12, 0x00, 0x03, 0x00, 0x19, 0x2A));
    EXPECT_EQ(count(NwpBleGroupGatt, NwpBleGattReadRequest), 0u);  // declarations never reach the firmware
    const ble::GattTable table = central.discover();
    ASSERT_EQ(table.services.size(), 3u);
    EXPECT_EQ(table.services[0].end, 4);
    ASSERT_EQ(table.characteristics.size(), 2u);
    EXPECT_EQ(table.characteristics[0].value, 3);
    EXPECT_EQ(host::uuid_text(table.characteristics[1].uuid), "2A1A");
    ASSERT_EQ(table.descriptors.size(), 2u);
    EXPECT_EQ(table.descriptors[0].handle, 4);
    EXPECT_EQ(host::uuid_text(table.descriptors[0].uuid), "2902");
}

// Plays both ends of the ATT exchange: the central asks, the event brings the request to the body,
// and the body's response ends up in the central's results. The waits keep this order, since a
// response without a pending request halts the board.
TEST(NwpBleGatt, ReadsAndWritesOfForwardedAttributesReachTheFirmwareAndItsAnswersTheCentral) {
    ble::Central central;
    std::vector<int32_t> statuses;
    boot([&] {
        start_with_bluetooth();
        // 0x1A is read, write and notify: 0x02 | 0x08 | 0x10.
        const uint16_t s = add_test_service(0x2A19, 0x1A);
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Starts at offset 1 of "abc", so the fitting answer is the two bytes b and c, which the
        // body sends itself.
        central.read(s + 2, 1);
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattReadRequest) == 1; });
        const auto read = record_of<rsi_ble_read_req_t>(last(NwpBleGroupGatt, NwpBleGattReadRequest));
        EXPECT_FALSE(central.read(s + 2));  // one request at a time
        const uint8_t value[] = {'b', 'c'};
        statuses.push_back(rsi_ble_gatt_read_response(read.dev_addr, read.type, read.handle, read.offset, 2, value));
        wait_for([&] { return central.results().size() == 1; });
        central.write(s + 2, {7, 8, 9});
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattWrite) == 1; });
        const auto write = record_of<rsi_ble_event_write_t>(last(NwpBleGroupGatt, NwpBleGattWrite));
        // 0x12 is the ATT opcode of the write request being answered; 0x0D is the error that the
        // central has to find in results[1].
        statuses.push_back(rsi_ble_att_error_response(write.dev_addr, s + 2, 0x12, 0x0D));
        wait_for([&] { return central.results().size() == 2; });
        // A write without a response adds nothing to results, so their number stays at 2, and its
        // event carries pkt_type 1.
        central.write(s + 2, {1}, false);
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattWrite) == 2; });
    });
    run_body();
    ASSERT_EQ(events.size() > 0, true);
    const auto read = record_of<rsi_ble_read_req_t>(last(NwpBleGroupGatt, NwpBleGattReadRequest));
    EXPECT_EQ(read.type, 1);
    EXPECT_EQ(read.offset, 1);
    EXPECT_THAT(statuses, ElementsAre(0, 0));
    ASSERT_EQ(central.results().size(), 2u);
    EXPECT_THAT(central.results()[0].data, ElementsAre('b', 'c'));
    EXPECT_EQ(central.results()[1].error, 0x0D);
    const auto command = record_of<rsi_ble_event_write_t>(last(NwpBleGroupGatt, NwpBleGattWrite));
    EXPECT_EQ(command.pkt_type, 1);
    EXPECT_EQ(command.length, 1);
    // The body ends with the arrival of this write, so it is the last event. handle[0] is the low
    // byte of s + 2 = 3.
    const auto request = record_of<rsi_ble_event_write_t>(&events[events.size() - 1]);
    EXPECT_EQ(request.handle[0], 3);
}

// Answers a write that the central never sent. The host records this as a violation and halts the
// board with a reason that names the broken rule.
TEST(NwpBleGatt, AResponseWithoutAPendingRequestFailsTheTest) {
    ble::Central central;
    boot([&] {
        start_with_bluetooth();
        add_test_service(0x2A19, 0x12);
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        const ble::Address peer = central.address();
        rsi_ble_gatt_write_response(peer.data(), 0);
    });
    // The halt can keep the body from finishing, so this test doesn't use run_body: it gives the
    // board 10 s and then checks the halt instead of done.
    sim::testing::run_until_set(done, 10 * sim::kSecond);
    ASSERT_TRUE(sim::Board::get().halted());
    EXPECT_NE(sim::Board::get().halt_reason().find("ATT rule broken"), std::string::npos);
    EXPECT_EQ(host::att_violations().size(), 1u);
}

// Covers the two ways in which the board is held back: notifications by the number of free
// buffers, indications by the one confirmation still missing.
TEST(NwpBleValues, NotifyBuffersFillAndReturnAndIndicationsWaitForTheirConfirmation) {
    ble::Central central;
    std::vector<int32_t> notify;
    std::vector<int32_t> indicate;
    uint64_t confirmed_us = 0;
    boot([&] {
        start_with_bluetooth();
        const uint16_t s = add_test_service(0x2A19, 0x32);
        advertise();
        // Turned off before connecting, so that the first indication stays open and the second one
        // meets it in progress.
        central.set_auto_confirm(false);
        central.connect();
        wait_for([&] { return central.connected(); });
        // The MTU is raised after the connection is up; a 200-byte value doesn't fit the 23 bytes
        // that ATT starts with.
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattMtu) == 1; });
        const ble::Address peer = central.address();
        // Ten buffers, so the eleventh call below is the one that finds them full.
        rsi_ble_set_wo_resp_notify_buf_info(peer.data(), 1, 10);
        // At 1M and 27 octets a 200-byte value takes about 5 ms of air.
        const uint8_t value[200] = {};
        // With 7 bytes of headers a value is 207 bytes, or 8 packets. By the sums of the air time
        // test that is 7 * 676 + 604 = 5336 us, so calls made back to back fill the buffers faster
        // than the air empties them.
        for (int i = 0; i < 11; ++i) {
            notify.push_back(rsi_ble_notify_value(peer.data(), s + 2, sizeof(value), value));
        }
        // Raised when buffers come free after an overflow, the firmware's cue that it can send
        // again.
        wait_for([&] { return count(NwpBleGroupGapExtended, NwpBleGapExtMoreData) == 1; });
        // Three indications are tried: this one is accepted, the next is refused while this one is
        // unconfirmed, and the one after the confirmation is accepted again.
        indicate.push_back(rsi_ble_indicate_value(peer.data(), s + 2, 4, value));
        indicate.push_back(rsi_ble_indicate_value(peer.data(), s + 2, 4, value));
        // Gives the indication time to reach the central before it is confirmed.
        settle(50);
        central.confirm();
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattIndicateConfirm) == 1; });
        confirmed_us = now_us();
        indicate.push_back(rsi_ble_indicate_value(peer.data(), s + 2, 4, value));
    });
    run_body();
    ASSERT_EQ(notify.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(notify[i], 0) << i;
    }
    EXPECT_EQ(notify[10], RSI_ERROR_BLE_DEV_BUF_FULL);
    EXPECT_THAT(indicate, ElementsAre(0, RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS, 0));
    // Ten notifications and the first indication. The last indication may still be on its way when
    // the body ends, hence "at least".
    ASSERT_GE(central.received().size(), 11u);
    // Ten values, sent one after another over the air, in order of the calls.
    for (size_t i = 1; i < 10; ++i) {
        EXPECT_GT(central.received()[i].at, central.received()[i - 1].at);
    }
    EXPECT_TRUE(central.received()[10].indication);
    EXPECT_GT(confirmed_us, central.received()[10].at / sim::kMicrosecond);
}

// The board's requests meet a normal answer, a refusal and a late answer; then the central asks
// for two changes itself. A status of 0 says that a request was taken, and its outcome arrives
// later as an event.
TEST(NwpBleLink, PhyAndDataLengthAreAnsweredLaterRefusedOrLateAsTheTestSays) {
    ble::Central central;
    std::vector<int32_t> statuses;
    // Index 0 is the delay of the PHY answer, index 1 that of the data length answer.
    std::vector<uint64_t> phy_at;
    uint64_t asked_us = 0;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        const ble::Address peer = central.address();
        asked_us = now_us();
        statuses.push_back(rsi_ble_setphy(peer.data(), 2, 2, 0));
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapPhyUpdate) == 1; });
        phy_at.push_back(now_us() - asked_us);
        // A refusal shows in the status of the call and adds no PHY event, so the change that the
        // central asks for later is event number 2.
        host::set_phy_answer(host::Answer::Refuse);
        statuses.push_back(rsi_ble_setphy(peer.data(), 2, 2, 0));
        host::set_data_length_answer(host::Answer::Late, 3 * sim::kSecond);
        asked_us = now_us();
        statuses.push_back(rsi_ble_set_data_len(peer.data(), 251, 0x4290));
        // The answer is set to come after 3 s, past the default limit of wait_for, so this wait
        // gets 5 s.
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapDataLength) == 1; }, 5000);
        phy_at.push_back(now_us() - asked_us);
        // Asks for 1 where the board had asked for 2, so TxPhy == 1 at the end can be told from
        // the board's own change.
        central.request_phy(1, 1);
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapPhyUpdate) == 2; });
        // In the units of the Bluetooth standard: an interval of 12 * 1.25 ms = 15 ms and a
        // supervision time-out of 200 * 10 ms = 2 s.
        central.update_connection(12, 0, 200);
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapConnUpdate) == 1; });
    });
    run_body();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_NE(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    EXPECT_LT(phy_at[0], 200000u);
    EXPECT_GE(phy_at[1], 3000000u);
    const auto length = record_of<rsi_ble_event_data_length_update_t>(last(NwpBleGroupGap, NwpBleGapDataLength));
    EXPECT_EQ(length.MaxTxOctets, 251);
    const auto phy = record_of<rsi_ble_event_phy_update_t>(last(NwpBleGroupGap, NwpBleGapPhyUpdate));
    EXPECT_EQ(phy.TxPhy, 1);
    EXPECT_EQ(record_of<rsi_ble_event_conn_update_t>(last(NwpBleGroupGap, NwpBleGapConnUpdate)).conn_interval, 12);
}

// Three attempts give three connection events but two disconnections, since the refused attempt
// opened no link that could close.
TEST(NwpBleLink, AConnectionStatusOpensNothingAndDisconnectionsCarryTheirReason) {
    ble::Central central;
    bool refused_connected = true;
    boot([&] {
        start_with_bluetooth();
        advertise();
        // Applies to the next attempt: the firmware gets a connection event, yet the central stays
        // unconnected.
        host::set_next_connection_status(0x3E);
        central.connect();
        settle(50);
        refused_connected = central.connected();
        central.connect();  // advertising went on
        wait_for([&] { return central.connected(); });
        central.disconnect(0x13);
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapDisconnect) == 1; });
        // The connection ended the advertising, so it has to be started again; after the refused
        // attempt that wasn't needed.
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        rsi_ble_disconnect(central.address().data());
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapDisconnect) == 2; });
    });
    run_body();
    EXPECT_FALSE(refused_connected);
    EXPECT_EQ(count(NwpBleGroupGap, NwpBleGapEnhanceConnect), 3u);
    EXPECT_EQ(events.front().argument, 0);
    ASSERT_EQ(count(NwpBleGroupGap, NwpBleGapDisconnect), 2u);
    // From the board's own disconnect, the later of the two. The firmware's events below show the
    // central's 0x13 first.
    EXPECT_EQ(central.disconnect_reason(), 0x16);
    std::vector<uint16_t> reasons;
    for (const Event& e : events) {
        if (e.group == NwpBleGroupGap && e.slot == NwpBleGapDisconnect) {
            reasons.push_back(e.argument);
        }
    }
    EXPECT_THAT(reasons, ElementsAre(0x13, 0x16));
}

// The life of a bond as the firmware handles it: pair, keep the keys from two events, take the
// reconnection from a new address, and answer the LTK request with the stored key.
TEST(NwpBleSecurity, JustWorksPairingThenABondedReconnectionFromAFreshPrivateAddress) {
    ble::CentralOptions options;
    options.private_address = true;
    ble::Central central(options);
    rsi_bt_event_encryption_enabled_t bond = {};
    std::vector<int32_t> statuses;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        central.pair();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpResponse) == 1; });
        const ble::Address peer = central.address();
        statuses.push_back(rsi_ble_smp_pair_response(peer.data(), 3, 1));
        // By the time the keys arrive, the encryption event with the LTK has been recorded too, so
        // both can be read next.
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpSecurityKeys) == 1; });
        bond = record_of<rsi_bt_event_encryption_enabled_t>(last(NwpBleGroupSmp, NwpBleSmpEncryptStarted));
        const auto keys = record_of<rsi_bt_event_le_security_keys_t>(last(NwpBleGroupSmp, NwpBleSmpSecurityKeys));
        central.disconnect();
        wait_for([&] { return !central.connected(); });
        // Gives the board the central's IRK, so that the reconnection is reported under the
        // identity address and not the private one.
        rsi_ble_resolvlist(1, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk, keys.local_irk);
        rsi_ble_set_addr_resolution_enable(1, 900);
        advertise();
        // Changed between the two connections, so the board can't know the central by an address
        // it has already seen.
        central.fresh_private_address();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Uses the existing bond instead of pairing again. The board then asks the firmware for
        // the key, with a localediv that must be the one from the bond.
        central.encrypt();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpLtkRequest) == 1; });
        const auto request = record_of<rsi_bt_event_le_ltk_request_t>(last(NwpBleGroupSmp, NwpBleSmpLtkRequest));
        EXPECT_EQ(request.localediv, bond.localediv);
        statuses.push_back(rsi_ble_ltk_req_reply(request.dev_addr, 1, bond.localltk));
        // Pairing caused the first start of encryption; the second comes from the LTK reply.
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpEncryptStarted) == 2; });
    });
    run_body();
    EXPECT_THAT(statuses, ElementsAre(0, 0));
    EXPECT_EQ(bond.enabled, 1);
    EXPECT_TRUE(ble::key_present(ble::Key{}) == false);
    ble::Key ltk;
    std::memcpy(ltk.data(), bond.localltk, 16);
    EXPECT_TRUE(ble::key_present(ltk));
    ASSERT_TRUE(central.bond().has_value());
    // Both ends hold the same LTK: one copy from the firmware's event, one from the central's
    // bond.
    EXPECT_EQ(central.bond()->ltk, ltk);
    EXPECT_TRUE(central.encrypted());
    EXPECT_EQ(last(NwpBleGroupSmp, NwpBleSmpEncryptStarted)->argument, 0);
    const auto keys = record_of<rsi_bt_event_le_security_keys_t>(last(NwpBleGroupSmp, NwpBleSmpSecurityKeys));
    EXPECT_EQ(0, std::memcmp(keys.Identity_addr, central.identity().data(), 6));
    EXPECT_EQ(0, std::memcmp(keys.remote_irk, central.bond()->own_irk.data(), 16));
    // The reconnection came from a private address the board resolved.
    const auto connection = record_of<rsi_ble_event_enhance_conn_status_t>(last(NwpBleGroupGap, NwpBleGapEnhanceConnect));
    EXPECT_EQ(0, std::memcmp(connection.dev_addr, central.identity().data(), 6));
    // The event names the identity while the central is still on a private address, so the board
    // must have resolved it.
    EXPECT_TRUE(ble::rpa_is_resolvable(central.address()));
    // The central led the pairing, so the firmware made no request of its own.
    EXPECT_EQ(host::call_count("rsi_ble_smp_pair_request"), 0u);
}

// One way to answer the LTK request, with its expected outcome. If right_key is false, a bit of
// the stored key is flipped. forced_status is put on the next encryption, and 0 leaves that alone.
// name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct EncryptionCase {
    const char* name;
    uint8_t reply_type;
    bool right_key;
    uint16_t forced_status;
    bool encrypted;
};

class NwpBleEncryption : public ::testing::TestWithParam<EncryptionCase> {};

// Pairs, drops the link, reconnects and asks for encryption again; the cases differ in the reply
// and the forced status.
TEST_P(NwpBleEncryption, TheLtkReplyDecides) {
    const EncryptionCase& c = GetParam();
    ble::Central central;
    // Means that no second encryption event came, as opposed to an event that carries a status.
    uint16_t status = 0xFFFF;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        central.pair();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpResponse) == 1; });
        rsi_ble_smp_pair_response(central.address().data(), 3, 1);
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpSecurityKeys) == 1; });
        auto bond = record_of<rsi_bt_event_encryption_enabled_t>(last(NwpBleGroupSmp, NwpBleSmpEncryptStarted));
        central.disconnect();
        wait_for([&] { return !central.connected(); });
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Armed after pairing, because pairing starts encryption too and would use the status up.
        if (c.forced_status != 0) {
            host::set_next_encryption_status(c.forced_status);
        }
        central.encrypt();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpLtkRequest) == 1; });
        if (!c.right_key) {
            // One changed bit is enough for the two ends to hold different keys.
            bond.localltk[0] ^= 1;
        }
        rsi_ble_ltk_req_reply(central.address().data(), c.reply_type, c.reply_type ? bond.localltk : nullptr);
        // A negative reply raises no event to wait for, so the cases get the same fixed time.
        settle(200);
        // The first of the two events belongs to the pairing above.
        if (count(NwpBleGroupSmp, NwpBleSmpEncryptStarted) == 2) {
            status = last(NwpBleGroupSmp, NwpBleSmpEncryptStarted)->argument;
        }
    });
    run_body();
    EXPECT_EQ(central.encrypted(), c.encrypted);
    if (c.reply_type == 0) {
        EXPECT_EQ(status, 0xFFFF);  // a negative reply starts nothing
    } else {
        // A status of 0 and an encrypted link have to go together. BondedKey has both; WrongKey
        // and StatusSet have neither, although StatusSet replies with the right key.
        EXPECT_EQ(status == 0, c.encrypted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NwpBleEncryption,
    ::testing::Values(EncryptionCase{"BondedKey", 1, true, 0, true},
                      EncryptionCase{"WrongKey", 1, false, 0, false},
                      EncryptionCase{"Negative", 0, true, 0, false},
                      EncryptionCase{"StatusSet", 1, true, 0x3D, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the board asks first, unlike in the other pairing tests, and the central turns it down. The
// failure has to show on both sides, with no response event and no bond left behind.
TEST(NwpBleSecurity, ACentralThatRefusesToPairGivesPairingFailed) {
    ble::Central central;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.set_refuse_pairing(true);
        central.connect();
        wait_for([&] { return central.connected(); });
        rsi_ble_smp_pair_request(central.address().data(), 3, 1);
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpFailed) == 1; });
    });
    run_body();
    EXPECT_EQ(count(NwpBleGroupSmp, NwpBleSmpFailed), 1u);
    EXPECT_EQ(count(NwpBleGroupSmp, NwpBleSmpResponse), 0u);
    EXPECT_TRUE(central.pairing_failed());
    EXPECT_FALSE(central.bond().has_value());
}

// Imports the state into a new Central, whose own identity has to give way to the stored one.
// Exporting again must give the same bytes, which also covers what the single checks don't name.
TEST(NwpBleCentral, BondsSurviveExportAndImport) {
    ble::Central central;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        central.pair();
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpResponse) == 1; });
        rsi_ble_smp_pair_response(central.address().data(), 3, 1);
        wait_for([&] { return count(NwpBleGroupSmp, NwpBleSmpSecurityKeys) == 1; });
    });
    run_body();
    const std::vector<uint8_t> state = central.export_state();
    ble::Central restored;
    ASSERT_TRUE(restored.import_state(state));
    EXPECT_EQ(restored.identity(), central.identity());
    ASSERT_TRUE(restored.bond().has_value());
    EXPECT_EQ(restored.bond()->ltk, central.bond()->ltk);
    EXPECT_EQ(restored.bond()->ediv, central.bond()->ediv);
    EXPECT_EQ(restored.export_state(), state);
    // One byte short: import has to notice a truncated state and return false.
    std::vector<uint8_t> cut(state.begin(), state.end() - 1);
    EXPECT_FALSE(restored.import_state(cut));
}

TEST(NwpBleRpa, TheAddressHashMatchesThePublishedSample) {
    // IRK ec0234a357c8ad05341010a60a397d9b, prand 708194: hash 0dfbaa.
    ble::Key irk = {0x9b, 0x7d, 0x39, 0x0a, 0xa6, 0x10, 0x10, 0x34,
                    0x05, 0xad, 0xc8, 0x57, 0xa3, 0x34, 0x02, 0xec};
    // The sample is printed most significant byte first, while the array holds it reversed, in air
    // order.
    EXPECT_EQ(ble::rpa_hash(irk, 0x708194), 0x0dfbaau);
    // rpa_make sets the marker bits itself: 0x308194 becomes 0x708194, the prand of the sample.
    const ble::Address address = ble::rpa_make(irk, 0x308194);
    EXPECT_TRUE(ble::rpa_is_resolvable(address));
    EXPECT_TRUE(ble::rpa_matches(irk, address));
    // One flipped key bit changes the hash, so the same address no longer matches.
    irk[0] ^= 1;
    EXPECT_FALSE(ble::rpa_matches(irk, address));
}

// A connected board can't be found by others: the scan comes back empty, and connect returns false
// at once. The flags start as true, so a body that doesn't get this far fails the checks.
TEST(NwpBleCentral, ASecondCentralFindsNoConnectableBoardWhileTheFirstIsConnected) {
    ble::Central first;
    ble::Central second;
    bool second_started = true;
    bool second_connected = true;
    bool scanned = true;
    boot([&] {
        start_with_bluetooth();
        advertise();
        first.connect();
        wait_for([&] { return first.connected(); });
        scanned = second.scan().has_value();
        second_started = second.connect();
        settle(50);
        second_connected = second.connected();
    });
    run_body();
    EXPECT_TRUE(first.connected());
    EXPECT_FALSE(scanned);
    EXPECT_FALSE(second_started);
    EXPECT_FALSE(second_connected);
    // Two centrals made with default options still get different identities.
    EXPECT_NE(first.identity(), second.identity());
}

// Covers the central's less common traffic, and an event posted by the test itself; each has to
// reach the callback that the vendor provides for it.
TEST(NwpBleCentral, PreparedWritesAndTheCentralsOwnValuesReachTheFirmwareAsTheirEvents) {
    ble::Central central;
    boot([&] {
        start_with_bluetooth();
        const uint16_t s = add_test_service(0x2A19, 0x0A);
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // The event has to repeat the offset 4 and the length 2. execute_write commits by default,
        // which arrives as exeflag 1.
        central.prepare_write(s + 2, 4, {1, 2});
        central.execute_write();
        // The central's own values arrive through the write event and are told apart by pkt_type:
        // false gives 3 and true gives 4.
        central.send_value(s + 2, {5}, false);
        central.send_value(s + 2, {6}, true);
        wait_for([&] { return count(NwpBleGroupGatt, NwpBleGattWrite) == 2; });
        // An event for a connection that is not there, made by hand.
        host::post_event(NwpBleGroupGap, NwpBleGapPhyUpdate, 0, std::vector<uint8_t>(8, 0));
        // The posted record goes through the registered callback, so note records it like one that
        // the link caused.
        wait_for([&] { return count(NwpBleGroupGap, NwpBleGapPhyUpdate) == 1; });
    });
    run_body();
    const auto prepared = record_of<rsi_ble_event_prepare_write_t>(last(NwpBleGroupGatt, NwpBleGattPrepareWrite));
    EXPECT_EQ(prepared.offset[0], 4);
    EXPECT_EQ(prepared.length, 2);
    EXPECT_EQ(record_of<rsi_ble_execute_write_t>(last(NwpBleGroupGatt, NwpBleGattExecuteWrite)).exeflag, 1);
    std::vector<uint8_t> packet_types;
    for (const Event& e : events) {
        if (e.group == NwpBleGroupGatt && e.slot == NwpBleGattWrite) {
            packet_types.push_back(record_of<rsi_ble_event_write_t>(&e).pkt_type);
        }
    }
    EXPECT_THAT(packet_types, ElementsAre(3, 4));
    EXPECT_EQ(count(NwpBleGroupGap, NwpBleGapPhyUpdate), 1u);
}

TEST(NwpBleLink, TheAirTimeOfAValueFollowsPhyAndDataLength) {
    ble::Central central;
    sim::Time at_1m_27 = 0;
    sim::Time at_2m_251 = 0;
    boot([&] {
        start_with_bluetooth();
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Measured before the requests, on the link's starting values of 1M and 27 octets.
        at_1m_27 = host::value_air_time(237);
        central.request_phy(2, 2);
        central.request_data_length(251);
        // Both requests need a moment to take effect before the second measurement.
        settle(10);
        at_2m_251 = host::value_air_time(237);
    });
    run_body();
    // 244 bytes in 10 packets of at most 27 octets at 1M; in one at 2M.
    EXPECT_EQ(at_1m_27, 9 * ((27 + 10) * 8 + 150 + 10 * 8 + 150) * sim::kMicrosecond +
                            ((244 - 9 * 27 + 10) * 8 + 150 + 10 * 8 + 150) * sim::kMicrosecond);
    // At 2M a byte takes 4 us and the framing is one byte longer: 1020 + 150 + 44 + 150 = 1364 us.
    EXPECT_EQ(at_2m_251, ((244 + 11) * 4 + 150 + 11 * 4 + 150) * sim::kMicrosecond);
    // 1 s / 1364 us is 733 values a second.
    EXPECT_GT(sim::kSecond / at_2m_251, 549u);  // the air is not the relay's limit
}
