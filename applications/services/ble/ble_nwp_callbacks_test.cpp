// The callback layer against recording registrations: which slots are
// filled, what each forwarder hands to the worker's queue, what reaches the
// transmitter directly, and what is only logged.
#include "ble_nwp_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rsi_ble_apis.h"
#include "sim/testing/core_support.h"
#include "testing/ble_nwp_slots.h"

using sim::testing::log_contains;
using sim::testing::log_text;
using ble_testing::nwp_slot;

namespace {

// Holds the bytes and not a pointer, because the record passed in may be gone once the callback
// returns.
struct Spawned {
    BleIncomingNwpEventType type;
    std::vector<uint8_t> record;
};

using Slots = ble_testing::NwpSlots;

struct Recorder {
    std::vector<Spawned> spawned;
    int indications_done = 0;
    int more_data = 0;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Stand-ins for the targets; only their addresses matter.
int processor_token;
int transmitter_token;
auto* const kProcessor = reinterpret_cast<BleIncomingNwpEventProcessor*>(&processor_token);
auto* const kTransmitter = reinterpret_cast<BleTransmitter*>(&transmitter_token);

// Runs a test body on a simulated thread. The thread's lambda captures nothing, so the body is
// handed over in a static. Recorder and slots are cleared before the boot, so neither calls nor
// registrations of an earlier test are counted.
void in_thread(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    recorder() = {};
    ble_testing::nwp_slots() = {};
    stored = std::move(body);
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done, 10 * sim::kSecond);
}

// Takes the raw bytes, padding included. The comparison still holds because the forwarder copies
// from the same object, provided the test does not change the record between the call and this
// snapshot.
template <typename Record>
std::vector<uint8_t> bytes_of(const Record& record) {
    auto* begin = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(begin, begin + sizeof(record));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" {

// Takes the place of the real processor at link time. It has to copy at once: on a failed
// encryption the data is a local variable of the callback.
void ble_incoming_nwp_event_processor_spawn_event(BleIncomingNwpEventProcessor* processor,
                                                  BleIncomingNwpEventType type, size_t data_size,
                                                  const void* data) {
    EXPECT_EQ(processor, kProcessor);
    auto* bytes = static_cast<const uint8_t*>(data);
    recorder().spawned.push_back({type, std::vector<uint8_t>(bytes, bytes + data_size)});
}

void ble_transmitter_indication_done(BleTransmitter* transmitter) {
    EXPECT_EQ(transmitter, kTransmitter);
    ++recorder().indications_done;
}

void ble_transmitter_need_more_data(BleTransmitter* transmitter) {
    EXPECT_EQ(transmitter, kTransmitter);
    ++recorder().more_data;
}

}  // extern "C"

// The four lists hold 10 + 2 + 23 + 11 = 46 slots, and one of them is meant to be empty, which
// leaves 45.
TEST(BleNwpCallbacks, FillsEverySlotButThePlainConnection) {
    in_thread([] {
        ble_nwp_core_config_callbacks(kProcessor, kTransmitter);
        const Slots& slots = ble_testing::nwp_slots();
        // The exact sizes come first because the other tests pick slots by index; a shifted list
        // would make them call the wrong function.
        ASSERT_EQ(slots.gap.size(), 10u);
        ASSERT_EQ(slots.gap_ext.size(), 2u);
        ASSERT_EQ(slots.gatt.size(), 23u);
        ASSERT_EQ(slots.smp.size(), 11u);
        size_t filled = 0;
        for (const auto* list : {&slots.gap, &slots.gap_ext, &slots.gatt, &slots.smp}) {
            for (void* fn : *list) {
                // The comparison adds 1 for a filled slot and 0 for an empty one.
                filled += fn != nullptr;
            }
        }
        // Slot 1 is the plain connection event; filling it as well could report one connection
        // twice.
        EXPECT_EQ(slots.gap[1], nullptr);
        EXPECT_EQ(filled, 45u);
    });
}

TEST(BleNwpCallbacks, ForwardersCopyTheirWholeRecordUnderTheirType) {
    in_thread([] {
        ble_nwp_core_config_callbacks(kProcessor, kTransmitter);
        const Slots& s = ble_testing::nwp_slots();
        rsi_ble_event_disconnect_t disconnect = {{1, 2, 3, 4, 5, 6}, 1};
        rsi_ble_event_phy_update_t phy = {{1, 2, 3, 4, 5, 6}, 2, 2};
        rsi_ble_event_data_length_update_t length = {{6}, 251, 2120, 251, 2120};
        rsi_ble_event_enhance_conn_status_t connect = {};
        connect.dev_addr[0] = 9;
        connect.conn_interval = 24;
        rsi_ble_event_conn_update_t update = {{5}, 12, 0, 500};
        rsi_ble_event_remote_features_t features = {{4}, {0x21, 0x01}};
        // Length says 3 while the whole value array is filled with 0x5A, so a forwarder that
        // copied only the valid bytes would fail the comparison.
        rsi_ble_event_write_t write = {};
        write.pkt_type = 2;
        write.length = 3;
        std::memset(write.att_value, 0x5A, sizeof(write.att_value));
        rsi_ble_read_req_t read = {{3}, 0x1A, 1, 0, 4};
        rsi_ble_event_mtu_t mtu = {{2}, 247};
        rsi_bt_event_smp_resp_t smp_resp = {{1}, 3, 0, 1, 16, 3, 3};
        rsi_bt_event_smp_failed_t failed = {{7, 7, 7, 7, 7, 7}};
        rsi_bt_event_encryption_enabled_t encrypted = {};
        encrypted.localltk[0] = 0x42;
        rsi_bt_event_le_ltk_request_t ltk = {};
        rsi_bt_event_le_security_keys_t keys = {};
        // A mark in the last byte of the key shows a copy that stops early, which an all-zero
        // record would hide.
        keys.local_irk[15] = 0x99;

        // Slots are stored as untyped pointers, so the type named here must match the function
        // registered at that index; the compiler cannot check it. The extra arguments, such as
        // 0x13 here, must not show up in what is recorded.
        nwp_slot<rsi_ble_on_disconnect_t>(s.gap, 2)(&disconnect, 0x13);
        nwp_slot<rsi_ble_on_phy_update_complete_t>(s.gap, 4)(&phy);
        nwp_slot<rsi_ble_on_data_length_update_t>(s.gap, 5)(&length);
        nwp_slot<rsi_ble_on_enhance_connect_t>(s.gap, 6)(&connect);
        nwp_slot<rsi_ble_on_conn_update_complete_t>(s.gap, 8)(&update, 0);
        nwp_slot<rsi_ble_on_remote_features_t>(s.gap_ext, 0)(&features);
        nwp_slot<rsi_ble_on_gatt_write_event_t>(s.gatt, 7)(0x1000, &write);
        nwp_slot<rsi_ble_on_read_req_event_t>(s.gatt, 10)(0x1001, &read);
        nwp_slot<rsi_ble_on_mtu_event_t>(s.gatt, 11)(&mtu);
        nwp_slot<rsi_ble_on_smp_response_t>(s.smp, 1)(&smp_resp);
        nwp_slot<rsi_ble_on_smp_failed_t>(s.smp, 3)(0x4B, &failed);
        // Status 0 takes the success path; any other value would be recorded as a failed pairing.
        nwp_slot<rsi_ble_on_encrypt_started_t>(s.smp, 4)(0, &encrypted);
        nwp_slot<rsi_ble_on_le_ltk_req_event_t>(s.smp, 7)(&ltk);
        nwp_slot<rsi_ble_on_le_security_keys_t>(s.smp, 8)(&keys);

        // Listed in the order of the calls above, since the recorder appends and the comparison
        // goes by index.
        const std::vector<Spawned> expected = {
            {BleIncomingNwpEventTypeDisconnected, bytes_of(disconnect)},
            {BleIncomingNwpEventTypePhyUpdateComplete, bytes_of(phy)},
            {BleIncomingNwpEventTypeDataLengthChange, bytes_of(length)},
            {BleIncomingNwpEventTypeConnected, bytes_of(connect)},
            {BleIncomingNwpEventTypeConnUpdate, bytes_of(update)},
            {BleIncomingNwpEventTypeReceiveRemoteFeatures, bytes_of(features)},
            {BleIncomingNwpEventTypeWrite, bytes_of(write)},
            {BleIncomingNwpEventTypeReadRequest, bytes_of(read)},
            {BleIncomingNwpEventTypeMtu, bytes_of(mtu)},
            {BleIncomingNwpEventTypeSmpResponse, bytes_of(smp_resp)},
            {BleIncomingNwpEventTypeSmpPairingFailed, bytes_of(failed)},
            {BleIncomingNwpEventTypeSmpEncryptStarted, bytes_of(encrypted)},
            {BleIncomingNwpEventTypeSmpLtkRequest, bytes_of(ltk)},
            {BleIncomingNwpEventTypeSmpSecurityKeys, bytes_of(keys)},
        };
        // Written out as numbers because both sides of the byte comparison use sizeof and would
        // grow together. The disconnect record, for instance, is 6 address bytes plus 1, so 7.
        const std::vector<size_t> sizes = {7, 8, 14, 30, 12, 14, 251, 12, 8, 12, 6, 36, 18, 80};
        // Stops the body on a mismatch, so the loop cannot index past the recorded events.
        ASSERT_EQ(recorder().spawned.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(recorder().spawned[i].type, expected[i].type);
            EXPECT_EQ(recorder().spawned[i].record, expected[i].record);
            EXPECT_EQ(recorder().spawned[i].record.size(), sizes[i]);
        }
        // None of the fourteen events may also end in a stub that only logs.
        EXPECT_FALSE(log_contains("not implemented"));
    });
}

TEST(BleNwpCallbacks, FailedEncryptionReachesTheWorkerAsAFailedPairing) {
    in_thread([] {
        ble_nwp_core_config_callbacks(kProcessor, kTransmitter);
        rsi_bt_event_encryption_enabled_t encrypted = {};
        for (uint8_t i = 0; i < 6; ++i) {
            encrypted.dev_addr[i] = static_cast<uint8_t>(0xA0 + i);
        }
        // The key is filled with a visible pattern, so that any key byte reaching the worker would
        // break the exact six-byte comparison below.
        std::memset(encrypted.localltk, 0x42, sizeof(encrypted.localltk));
        // Any status but 0 means failure; 0x06 is printed in decimal as 6.
        nwp_slot<rsi_ble_on_encrypt_started_t>(ble_testing::nwp_slots().smp, 4)(0x06, &encrypted);
        ASSERT_EQ(recorder().spawned.size(), 1u);
        EXPECT_EQ(recorder().spawned[0].type, BleIncomingNwpEventTypeSmpPairingFailed);
        EXPECT_EQ(recorder().spawned[0].record,
                  (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
        EXPECT_TRUE(log_contains("Encryption failed: 6"));
    });
}

TEST(BleNwpCallbacks, ConfirmationAndMoreDataGoStraightToTheTransmitter) {
    in_thread([] {
        ble_nwp_core_config_callbacks(kProcessor, kTransmitter);
        const Slots& s = ble_testing::nwp_slots();
        rsi_ble_set_att_resp_t confirm = {};
        rsi_ble_event_le_dev_buf_ind_t buffers = {{0}, 5};
        auto indicate = nwp_slot<rsi_ble_on_event_indication_confirmation_t>(s.gatt, 21);
        indicate(0, &confirm);
        // Checked between the two calls, because success must leave no warning and the second call
        // writes one.
        EXPECT_FALSE(log_contains("Indicate_CB"));
        // 0x4A is 74 in decimal, the form the log uses. The failed confirmation must still reach
        // the transmitter, hence two indications done below.
        indicate(0x4A, &confirm);
        EXPECT_TRUE(log_contains("Indicate_CB: 74"));
        nwp_slot<rsi_ble_on_le_more_data_req_t>(s.gap_ext, 1)(&buffers);
        EXPECT_EQ(recorder().indications_done, 2);
        EXPECT_EQ(recorder().more_data, 1);
        // Neither event may pass through the worker's queue as well.
        EXPECT_TRUE(recorder().spawned.empty());
    });
}

TEST(BleNwpCallbacks, UnservedEventsOnlyLogTheirName) {
    in_thread([] {
        ble_nwp_core_config_callbacks(kProcessor, kTransmitter);
        const Slots& s = ble_testing::nwp_slots();
        rsi_ble_event_prepare_write_t prepare = {};
        rsi_ble_execute_write_t execute = {};
        rsi_bt_event_smp_req_t request = {};
        rsi_ble_event_gatt_resp_t response = {};
        rsi_ble_event_adv_report_t report = {};
        nwp_slot<rsi_ble_on_gatt_prepare_write_event_t>(s.gatt, 8)(0, &prepare);
        nwp_slot<rsi_ble_on_execute_write_event_t>(s.gatt, 9)(0, &execute);
        nwp_slot<rsi_ble_on_smp_request_t>(s.smp, 0)(&request);
        // One client response stands for all that the macro generates, as their bodies are
        // identical.
        nwp_slot<rsi_ble_on_gatt_client_resp_t>(s.gatt, 5)(0, &response);
        nwp_slot<rsi_ble_on_adv_report_event_t>(s.gap, 0)(&report);
        EXPECT_TRUE(recorder().spawned.empty());
        EXPECT_EQ(count_of("rsi_ble_gatt_on_prepare_write_event_dummy - not implemented!"), 1u);
        EXPECT_EQ(count_of("rsi_ble_gatt_on_execute_write_event_dummy - not implemented!"), 1u);
        EXPECT_EQ(count_of("rsi_ble_smp_on_request_dummy - not implemented!"), 1u);
        EXPECT_EQ(count_of("rsi_ble_gatt_read_resp_event_dummy - not implemented!"), 1u);
        EXPECT_EQ(count_of("rsi_ble_gap_on_adv_report_event - not implemented!"), 1u);
        // The total equals the five calls, so no handler warned twice or under another name.
        EXPECT_EQ(count_of("not implemented!"), 5u);
    });
}

// Boots its own thread because the body must never finish. Only the processor is null here, so it
// is the first of the two assertions that stops the thread.
TEST(BleNwpCallbacks, NullTargetsAreFatal) {
    static bool done = false;
    sim::testing::boot_threads([] {
        ble_nwp_core_config_callbacks(nullptr, kTransmitter);
        done = true;
    });
    EXPECT_TRUE(sim::testing::halted_with("qoro_assert failed"));
    // Still false, so the configuration call did not return and nothing after the assertion ran.
    EXPECT_FALSE(done);
}
