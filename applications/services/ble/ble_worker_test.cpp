// The worker on the board with the real callback layer and event queue,
// against a scripted stand-in of the device: the thread's life, which events
// reach which device operation, the front end's reports, and the guards for
// events without a connection, unencrypted serial traffic and odd writes.
#include "ble_worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ble_connection_update.h"
#include "ble_device.h"
#include "ble_service.h"
#include "ble_service_registry.h"
#include "ble_worker_i.h"
#include "qoro/core/qoro_kernel.h"
#include "rsi_ble_apis.h"
#include "sim/testing/core_support.h"
#include "testing/ble_nwp_slots.h"

using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

struct Report {
    bool connected;
    std::string address;
};

// One call of rsi_ble_att_error_response, kept in call order so that tests can check which request
// was refused and why.
struct AttError {
    uint16_t handle;
    uint8_t opcode;
    uint8_t error;
};

// Shared by the scripted device functions and the tests: a test sets the answers, the functions
// read them and record what the worker asked. in_worker assigns a fresh Stage before each boot, so
// every script starts from the defaults below.
struct Stage {
    // Scripted device answers.
    bool disconnect_accepted = true;
    // Returned by ble_device_forget_paired once the forget is complete; a forget that still waits
    // for its disconnection returns false whatever this says.
    bool forget_result = true;
    // Read by ble_device_is_paired and cleared by a completed forget.
    bool paired = false;
    bool rpa_enable_ok = true;
    // What the worker asked.
    std::vector<std::string> calls;
    // What the front end was told, in order, as opposed to calls, which holds what the device was
    // asked.
    std::vector<Report> reports;
    std::vector<AttError> att_errors;
    std::vector<uint16_t> mtus;
    // Handle and length of each write request that got past the worker's own checks.
    std::vector<std::pair<uint16_t, size_t>> writes;
    std::vector<uint16_t> reads;
    std::vector<std::string> names;
    // Serves as the peer and, through a cast, as the connection context. The scripted functions do
    // not look inside the context, so a non-null address is enough.
    BleDeviceBase peer = {};
    BleDevice device = {};
    BleServiceConfig uart_config = {};
    BleServiceConfig gap_config = {};
    // One entry for all lookups: its service pointer is rewritten by each
    // ble_service_registry_get_service_entry call that finds a service.
    BleServiceRegistryEntry entry = {};
};

// The object keeps its address for the whole process; a reset assigns into it, so pointers into it
// stay valid while their contents change.
Stage& stage() {
    static Stage instance;
    return instance;
}

void call(const std::string& name) {
    stage().calls.push_back(name);
}

size_t count_of(const std::vector<std::string>& list, const std::string& item) {
    size_t count = 0;
    for (const std::string& entry : list) {
        // The comparison adds 1 for an equal entry and 0 otherwise.
        count += entry == item;
    }
    return count;
}

size_t log_count(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

int front_end;

// Checks the callback's contract for both cases: a connection passes NUL-terminated text, an end
// passes a pointer to 18 readable zero bytes and not a null pointer.
void on_connection_changed(void* context, bool connected, const uint8_t* address) {
    EXPECT_EQ(context, &front_end);
    std::string text;
    if (connected) {
        text = reinterpret_cast<const char*>(address);
    } else {
        EXPECT_EQ(std::vector<uint8_t>(address, address + 18), std::vector<uint8_t>(18, 0));
    }
    stage().reports.push_back({connected, text});
}

template <typename Fn>
Fn slot(const std::vector<void*>& slots, size_t index) {
    return ble_testing::nwp_slot<Fn>(slots, index);
}

// The vendor's event thread, played by the test: call a slot, let the worker run.
void settle() {
    // Events are queued by the slot call and handled in the worker's thread, so a check made
    // without this delay could run before the worker has seen them.
    qoro_delay_ms(20);
}

const uint8_t kPeer[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// A non-zero status makes the scripted ble_device_connection_open_event refuse the connection.
void connect(uint16_t status = 0) {
    rsi_ble_event_enhance_conn_status_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    record.conn_interval = 24;
    record.status = status;
    slot<rsi_ble_on_enhance_connect_t>(ble_testing::nwp_slots().gap, 6)(&record);
    settle();
}

// The peer's side of a disconnection: the event arrives although the worker asked for nothing, so
// no "disconnect" is recorded in calls.
void disconnect() {
    rsi_ble_event_disconnect_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    slot<rsi_ble_on_disconnect_t>(ble_testing::nwp_slots().gap, 2)(&record, 0x13);
    settle();
}

void encrypt(uint16_t status = 0) {
    rsi_bt_event_encryption_enabled_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    slot<rsi_ble_on_encrypt_started_t>(ble_testing::nwp_slots().smp, 4)(status, &record);
    settle();
}

// Only the length is set; the data bytes stay zero because the scripted device records sizes, not
// contents. A pkt_type of 2 is a write request, the kind the worker passes on.
void write(uint8_t pkt_type, uint16_t handle, uint8_t length) {
    rsi_ble_event_write_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    record.pkt_type = pkt_type;
    // The handle is a two-byte field in this record, unlike the plain integer in the read request.
    rsi_uint16_to_2bytes(record.handle, handle);
    record.length = length;
    slot<rsi_ble_on_gatt_write_event_t>(ble_testing::nwp_slots().gatt, 7)(0, &record);
    settle();
}

// Type 0 is a plain read; type 1 is refused with a different opcode, as
// SerialReadsWaitForEncryption checks.
void read(uint16_t handle, uint8_t type = 0) {
    rsi_ble_read_req_t record = {};
    std::memcpy(record.dev_addr, kPeer, sizeof(kPeer));
    record.handle = handle;
    record.type = type;
    slot<rsi_ble_on_read_req_event_t>(ble_testing::nwp_slots().gatt, 10)(0, &record);
    settle();
}

// The UART service owns handles 0x18 to 0x1F, Generic Access 0x01 to 0x07.
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kUartRxCccd = 0x1D;
// Lies below 0x18, so the scripted registry answers with Generic Access and the worker lets it
// through before encryption.
constexpr uint16_t kDeviceName = 0x03;

// Runs body after ble_worker_init but before any start, so it begins with a stopped worker. Tests
// that want a running one use started().
void in_worker(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    stage() = Stage();
    ble_testing::nwp_slots() = {};
    // A repeated init reuses an existing worker; clearing the pointer makes each test build its
    // own.
    ble_worker_instance = nullptr;
    // Static storage, since the lambda given to boot_threads captures nothing.
    stored = std::move(body);
    sim::testing::boot_threads([] {
        ble_worker_init(on_connection_changed, &front_end);
        stored();
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Has its own static next to the one in in_worker: this one holds the test's body, that one the
// lambda which starts the worker and then calls it. Sharing one variable would overwrite the body.
void started(std::function<void()> body) {
    static std::function<void()> stored;
    stored = std::move(body);
    in_worker([] {
        ble_worker_start();
        stored();
    });
}

}  // namespace

// ---- The device, scripted.
extern "C" {

// Hands out the device inside the Stage, so nothing has to be freed. The registry pointer is a
// mere token, because the scripted lookup ignores its argument.
BleDevice* ble_device_alloc(BleTransmitter* transmitter) {
    EXPECT_NE(transmitter, nullptr);
    stage().device.state = BleDeviceStateIdle;
    stage().device.transmitter = transmitter;
    stage().device.registry = reinterpret_cast<BleServiceRegistry*>(&stage().entry);
    return &stage().device;
}
void ble_device_subscribe(BleDevice*, QoroEventLoop*) {}
void ble_device_unsubscribe(BleDevice*, QoroEventLoop*) {}
// Only an idle device changes state. One that already advertises returns true again; a connected
// one or one in error returns false and stays as it is.
bool ble_device_start(BleDevice* device) {
    call("start");
    if (device->state == BleDeviceStateIdle) {
        device->state = BleDeviceStateAdvertising;
    }
    return device->state == BleDeviceStateAdvertising;
}
// Without a connection there is nothing to do, and the answer is true except in the error state.
// With one, the state stays Connected here: the change comes later, when the worker handles the
// queued event and calls ble_device_connection_close.
bool ble_device_disconnect(BleDevice* device) {
    call("disconnect");
    if (device->state != BleDeviceStateConnected) {
        return device->state != BleDeviceStateError;
    }
    if (stage().disconnect_accepted) {
        // The processor answers with the disconnection event.
        rsi_ble_event_disconnect_t record = {};
        // The record's address stays zero. The stop test still expects 11:22:33:44:55:66 in the
        // log, so the worker must take the address from the stored peer and not from the event.
        slot<rsi_ble_on_disconnect_t>(ble_testing::nwp_slots().gap, 2)(&record, 0x16);
    }
    return stage().disconnect_accepted;
}
// Takes two calls for a connected device. The first requests the disconnection, moves to Stopping
// and returns false; after the close, the second sets Idle and returns true. A refused request
// leaves Error instead, from which another call also reaches Idle.
bool ble_device_stop(BleDevice* device) {
    call("stop");
    if (device->state == BleDeviceStateConnected) {
        bool accepted = ble_device_disconnect(device);
        // Stopping has to be in place before the worker handles the queued disconnection, or the
        // close would put the device back to Advertising.
        device->state = accepted ? BleDeviceStateStopping : BleDeviceStateError;
        return false;
    }
    device->state = BleDeviceStateIdle;
    return true;
}
BleDeviceState ble_device_get_state(BleDevice* device) {
    return device->state;
}
bool ble_device_register_service(BleDevice*, BleServiceObject*) {
    call("register");
    return true;
}
void ble_device_set_name(BleDevice*, const char* name) {
    stage().names.emplace_back(name);
}
void ble_device_set_mtu(BleDevice*, uint16_t mtu) {
    stage().mtus.push_back(mtu);
}
bool ble_device_is_paired(BleDevice*) {
    return stage().paired;
}
// Null is enough here, because the scripted security functions do not use their data argument.
BleSecurityData* ble_device_get_security_data(BleDevice*) {
    return nullptr;
}
BleConnectionContext* ble_device_get_connection_context(BleDevice* device) {
    return device->connection;
}
// The call is recorded before the checks, so calls shows refused attempts too. A failed status or
// a second connection returns false and leaves the device unchanged.
bool ble_device_connection_open_event(BleDevice* device,
                                      const rsi_ble_event_enhance_conn_status_t* event) {
    call("open");
    if (event->status != 0 || device->state == BleDeviceStateConnected) {
        return false;
    }
    ble_device_base_set_address(&stage().peer, BleDeviceAddressTypeOrigin, event->dev_addr);
    device->peer = &stage().peer;
    device->connection = reinterpret_cast<BleConnectionContext*>(&stage().peer);
    device->state = BleDeviceStateConnected;
    return true;
}
// Returns false when no connection is open, so a repeated close changes nothing.
bool ble_device_connection_close(BleDevice* device) {
    call("close");
    if (device->connection == nullptr) {
        return false;
    }
    device->connection = nullptr;
    device->peer = nullptr;
    // Stopping and Forgetting must survive the close: they tell the second ble_device_stop or
    // ble_device_forget_paired call that it is finishing earlier work. From any other state the
    // device goes back to advertising.
    if (device->state != BleDeviceStateStopping && device->state != BleDeviceStateForgetting) {
        device->state = BleDeviceStateAdvertising;
    }
    return true;
}
// Calls the callback before returning, so the connected report is made while the encryption event
// is still being handled and no upgrade time has to be waited for.
void ble_device_connection_update(BleDevice*, QoroEventLoop* event_loop,
                                  BleConnectionUpdateParametersDoneCallback update_done_cb,
                                  void* ctx) {
    call("upgrade");
    EXPECT_NE(event_loop, nullptr);
    // The upgrade finishes at once here.
    update_done_cb(ctx);
}
// Like the stop, this takes two calls when connected. The first moves to Forgetting, queues the
// disconnection and returns false; the second, after the close, goes to Advertising, clears the
// bond and returns the scripted result. It posts the event itself, so "disconnect" does not appear
// in calls.
bool ble_device_forget_paired(BleDevice* device) {
    call("forget");
    if (device->state == BleDeviceStateConnected && stage().disconnect_accepted) {
        device->state = BleDeviceStateForgetting;
        rsi_ble_event_disconnect_t record = {};
        slot<rsi_ble_on_disconnect_t>(ble_testing::nwp_slots().gap, 2)(&record, 0x16);
        return false;
    }
    if (device->state == BleDeviceStateForgetting) {
        device->state = BleDeviceStateAdvertising;
    }
    stage().paired = false;
    return stage().forget_result;
}
void ble_device_response_pairing_capabilities(BleDevice*) {
    call("pair response");
}
void ble_device_request_pairing(BleDevice*) {
    call("pair request");
}
bool ble_device_send_encryption_response(BleDevice*) {
    call("ltk reply");
    return true;
}
void ble_device_handle_encryption_start(BleDevice*, rsi_bt_event_encryption_enabled_t*) {
    call("encryption start");
}
void ble_device_send_data(BleDevice*, uint16_t, uint16_t, const uint8_t*, uint16_t) {
    call("send");
}
void ble_device_receive_confirm(BleDevice*, uint16_t, uint8_t) {
    call("confirm");
}
bool ble_device_process_write_request(BleDevice*, const uint8_t*, uint16_t handle,
                                      size_t data_size, const void*) {
    // Recorded before the result is decided, so a refused empty write is still seen to have
    // reached the device.
    stage().writes.push_back({handle, data_size});
    return data_size != 0;
}
bool ble_device_process_read_request(BleDevice*, uint8_t*, uint8_t, uint16_t handle, uint16_t) {
    stage().reads.push_back(handle);
    return true;
}

void ble_device_base_set_address(BleDeviceBase* base, BleDeviceAddressType,
                                 const uint8_t* addr) {
    std::memcpy(base->dev_addr, addr, 6);
}
// Prints the bytes from index 5 down to 0, turning kPeer {0x66, ..., 0x11} into
// "11:22:33:44:55:66". Six pairs and five colons make 17 characters, which with the NUL fill text
// exactly. The result is appended to output, not assigned.
void ble_device_base_format_address(const BleDeviceBase* base, BleDeviceAddressType,
                                    QoroString* output) {
    char text[18];
    const uint8_t* a = base->dev_addr;
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1],
             a[0]);
    qoro_string_cat_str(output, text);
}
void ble_device_base_set_features(BleDeviceBase*, const uint8_t*) {
    call("features");
}
// This and the next two functions note only that they were called; the values themselves are
// checked through the worker's log.
void ble_connection_set_timings(BleConnectionContext*, const BleConnectionTimings*) {
    call("timings");
}
void ble_connection_set_phy(BleConnectionContext*, uint8_t, uint8_t) {
    call("phy");
}
void ble_connection_set_data_length(BleConnectionContext*, const BleConnectionDataLength*) {
    call("data length");
}

void ble_security_set_rpa_data(BleSecurityData*, const rsi_bt_event_le_security_keys_t*) {
    call("rpa data");
}
// When the script says false, the worker must not go on to ble_security_save_data.
bool ble_security_rpa_enable(BleSecurityData*) {
    call("rpa enable");
    return stage().rpa_enable_ok;
}
bool ble_security_save_data(const BleSecurityData*) {
    call("save");
    return true;
}

// Handles below 0x18 are Generic Access, the rest the Nordic UART service.
const BleServiceRegistryEntry* ble_service_registry_get_service_entry(BleServiceRegistry*,
                                                                      uint16_t handle) {
    // Handle 0 and anything above 0x1F belong to no service.
    if (handle == 0 || handle > 0x1F) {
        return nullptr;
    }
    // The service pointer really is the address of a config, which lets ble_service_get_config
    // cast it straight back.
    stage().entry.service = reinterpret_cast<BleServiceObject*>(
        handle >= 0x18 ? &stage().uart_config : &stage().gap_config);
    return &stage().entry;
}
const BleServiceConfig* ble_service_get_config(const BleServiceObject* service) {
    // The indexes are written on each call because a fresh Stage zeroes both configs.
    stage().uart_config.index = BleServiceIndexNordicUart;
    stage().gap_config.index = BleServiceIndexGenericAccess;
    return reinterpret_cast<const BleServiceConfig*>(service);
}

// ---- The transmitter: only its identity matters here.
int transmitter_token;
BleTransmitter* ble_transmitter_alloc(void) {
    return reinterpret_cast<BleTransmitter*>(&transmitter_token);
}
void ble_transmitter_subscribe(BleTransmitter*, QoroEventLoop*, void*) {}
void ble_transmitter_unsubscribe(BleTransmitter*, QoroEventLoop*) {}
void ble_transmitter_indication_done(BleTransmitter*) {}
void ble_transmitter_need_more_data(BleTransmitter*) {}

// ---- The processor's calls.
int32_t rsi_ble_att_error_response(const uint8_t*, uint16_t handle, uint8_t opcode,
                                   uint8_t error) {
    // Returning 0 tells the worker that the error response was sent.
    stage().att_errors.push_back({handle, opcode, error});
    return 0;
}

}  // extern "C"

TEST(BleWorker, InitRegistersOnceAndARepeatedInitReusesTheWorker) {
    in_worker([] {
        BleWorker* first = ble_worker_instance;
        // The slot helpers index into these lists, so a change in the registration order or count
        // would make them call the wrong callback.
        EXPECT_EQ(ble_testing::nwp_slots().gap.size(), 10u);
        EXPECT_EQ(ble_testing::nwp_slots().gap_ext.size(), 2u);
        EXPECT_EQ(ble_testing::nwp_slots().gatt.size(), 23u);
        EXPECT_EQ(ble_testing::nwp_slots().smp.size(), 11u);
        EXPECT_EQ(ble_testing::nwp_slots().gap[1], nullptr);
        EXPECT_EQ(stage().names, std::vector<std::string>{"Zorvik"});
        EXPECT_EQ(qoro_thread_get_state(first->thread), QoroThreadStateStopped);
        // The second init returns the same worker without registering callbacks or setting the
        // default name again, as the two counts below show.
        EXPECT_EQ(ble_worker_init(on_connection_changed, &front_end), first);
        EXPECT_EQ(ble_testing::nwp_slots().registrations, 1);
        EXPECT_EQ(stage().names.size(), 1u);
    });
}

TEST(BleWorker, StartsOnceAndStopsOnce) {
    in_worker([] {
        // Stopping a worker that was never started does nothing and logs nothing.
        ble_worker_stop();
        EXPECT_FALSE(log_contains("BLE Stopped"));
        ble_worker_start();
        EXPECT_TRUE(log_contains("Worker Thread Start"));
        EXPECT_TRUE(ble_worker_is_advertising());
        // A second start while running neither starts the device nor creates another thread.
        ble_worker_start();
        EXPECT_EQ(count_of(stage().calls, "start"), 1u);
        EXPECT_EQ(log_count("Worker Thread Start"), 1u);
        ble_worker_stop();
        ble_worker_stop();
        EXPECT_EQ(log_count("BLE Stopped"), 1u);
        EXPECT_EQ(qoro_thread_get_state(ble_worker_instance->thread), QoroThreadStateStopped);
        // A fresh start makes a fresh loop.
        ble_worker_start();
        // Two start lines in one log show that the thread can run again after a stop.
        EXPECT_EQ(log_count("Worker Thread Start"), 2u);
        ble_worker_stop();
        EXPECT_TRUE(stage().reports.empty());
    });
}

// Covers both ways of being stopped: before the first start, and after a start and stop. In each
// case the processor drops the event instead of keeping it for the next start, so no connection is
// opened.
TEST(BleWorker, EventsWhileStoppedAreDiscarded) {
    in_worker([] {
        disconnect();
        EXPECT_TRUE(log_contains("Processor stopped, discard event: 4"));
        ble_worker_start();
        ble_worker_stop();
        connect();
        EXPECT_TRUE(log_contains("Processor stopped, discard event: 3"));
        EXPECT_EQ(count_of(stage().calls, "open"), 0u);
    });
}

TEST(BleWorker, StopWhileConnectedDisconnectsBeforeItEnds) {
    started([] {
        connect();
        ble_worker_stop();
        std::string log = log_text();
        size_t disconnected = log.find("Disconnect, address : 11:22:33:44:55:66");
        ASSERT_NE(disconnected, std::string::npos);
        EXPECT_LT(disconnected, log.find("BLE Stopped"));
        // One call asks for the disconnection, the other finishes the stop once the connection is
        // closed.
        EXPECT_EQ(count_of(stage().calls, "stop"), 2u);
        EXPECT_EQ(stage().device.state, BleDeviceStateIdle);
        // The connection was never encrypted, so the front end had not heard of it and does not
        // hear of its end.
        EXPECT_TRUE(stage().reports.empty());
    });
}

TEST(BleWorker, StopWhoseDisconnectIsRefusedStillEnds) {
    started([] {
        connect();
        // Set after connect(), so the request fails and no disconnection event is queued.
        stage().disconnect_accepted = false;
        ble_worker_stop();
        EXPECT_TRUE(log_contains("Disconnect refused, stopping anyway"));
        EXPECT_TRUE(log_contains("BLE Stopped"));
        // The scripted device drops its connection only in ble_device_connection_close, so the
        // worker must have called that without an event.
        EXPECT_EQ(stage().device.connection, nullptr);
        // A refused stop leaves Error; Idle here means the worker called ble_device_stop again.
        EXPECT_EQ(stage().device.state, BleDeviceStateIdle);
        EXPECT_TRUE(stage().reports.empty());
    });
}

TEST(BleWorker, TheFrontEndHearsOfAConnectionOnlyAfterItsUpgrade) {
    started([] {
        connect();
        EXPECT_TRUE(log_contains("Connected, address : 11:22:33:44:55:66"));
        EXPECT_TRUE(stage().reports.empty());
        encrypt();
        // Encryption is what starts the upgrade; the scripted one finishes at once, so the report
        // follows in the same step.
        EXPECT_EQ(count_of(stage().calls, "upgrade"), 1u);
        ASSERT_EQ(stage().reports.size(), 1u);
        EXPECT_TRUE(stage().reports[0].connected);
        EXPECT_EQ(stage().reports[0].address, "11:22:33:44:55:66");
        disconnect();
        ASSERT_EQ(stage().reports.size(), 2u);
        EXPECT_FALSE(stage().reports[1].connected);
        // Never upgraded: its end is no news to the front end.
        connect();
        disconnect();
        // Still two reports: the second connection was opened and closed without encryption, so
        // neither end of it was announced.
        EXPECT_EQ(stage().reports.size(), 2u);
        ble_worker_stop();
    });
}

TEST(BleWorker, AFailedConnectionOrEncryptionOpensNothingAndReportsNothing) {
    started([] {
        // The refused open leaves the device advertising, which lets the next connect() succeed.
        connect(0x3E);
        EXPECT_EQ(stage().device.connection, nullptr);
        EXPECT_TRUE(log_contains("Failed event: 3, sz: 30"));
        connect();
        encrypt(0x06);
        // A failed status must not reach the device's encryption handling; the worker asks for a
        // disconnection instead.
        EXPECT_EQ(count_of(stage().calls, "encryption start"), 0u);
        EXPECT_EQ(count_of(stage().calls, "disconnect"), 1u);
        EXPECT_TRUE(stage().reports.empty());
        // The disconnection event has closed the connection, and since neither a stop nor a forget
        // was under way the device advertises again.
        EXPECT_EQ(stage().device.state, BleDeviceStateAdvertising);
        ble_worker_stop();
    });
}

// Link and security events after the connection ended: logged, nothing acts.
TEST(BleWorker, LinkAndSecurityEventsWithoutAConnectionAreIgnored) {
    started([] {
        rsi_ble_event_phy_update_t phy = {};
        rsi_ble_event_conn_update_t update = {};
        rsi_ble_event_data_length_update_t length = {};
        rsi_ble_event_remote_features_t features = {};
        rsi_bt_event_smp_resp_t response = {};
        rsi_bt_event_encryption_enabled_t encrypted = {};
        rsi_bt_event_le_ltk_request_t ltk = {};
        rsi_bt_event_le_security_keys_t keys = {};
        rsi_bt_event_smp_failed_t failed = {};
        slot<rsi_ble_on_phy_update_complete_t>(ble_testing::nwp_slots().gap, 4)(&phy);
        slot<rsi_ble_on_conn_update_complete_t>(ble_testing::nwp_slots().gap, 8)(&update, 0);
        slot<rsi_ble_on_data_length_update_t>(ble_testing::nwp_slots().gap, 5)(&length);
        slot<rsi_ble_on_remote_features_t>(ble_testing::nwp_slots().gap_ext, 0)(&features);
        slot<rsi_ble_on_smp_response_t>(ble_testing::nwp_slots().smp, 1)(&response);
        slot<rsi_ble_on_encrypt_started_t>(ble_testing::nwp_slots().smp, 4)(0, &encrypted);
        slot<rsi_ble_on_le_ltk_req_event_t>(ble_testing::nwp_slots().smp, 7)(&ltk);
        slot<rsi_ble_on_le_security_keys_t>(ble_testing::nwp_slots().smp, 8)(&keys);
        slot<rsi_ble_on_smp_failed_t>(ble_testing::nwp_slots().smp, 3)(0, &failed);
        settle();
        // One line for each of the nine events posted above.
        EXPECT_EQ(log_count("- no connection, ignored"), 9u);
        // Comparing the whole list shows that no device, connection or security function ran after
        // the start.
        EXPECT_EQ(stage().calls, std::vector<std::string>{"start"});
        // An ignored event counts as handled, so it does not end up among the failed ones.
        EXPECT_FALSE(log_contains("Failed event"));
        ble_worker_stop();
    });
}

TEST(BleWorker, LinkEventsReachTheConnection) {
    started([] {
        connect();
        // All four events are queued before one settle(), so the test also checks that the worker
        // handles them in the order they came.
        rsi_ble_event_phy_update_t phy = {{0}, 2, 2};
        rsi_ble_event_conn_update_t update = {{0}, 12, 0, 500};
        rsi_ble_event_data_length_update_t length = {{0}, 251, 2120, 251, 2120};
        // The features event comes through the extended callback list, not the main GAP one.
        rsi_ble_event_remote_features_t features = {{0}, {0x20, 0x01}};
        slot<rsi_ble_on_phy_update_complete_t>(ble_testing::nwp_slots().gap, 4)(&phy);
        slot<rsi_ble_on_conn_update_complete_t>(ble_testing::nwp_slots().gap, 8)(&update, 0);
        slot<rsi_ble_on_data_length_update_t>(ble_testing::nwp_slots().gap, 5)(&length);
        slot<rsi_ble_on_remote_features_t>(ble_testing::nwp_slots().gap_ext, 0)(&features);
        settle();
        EXPECT_EQ(stage().calls, (std::vector<std::string>{"start", "open", "phy", "timings",
                                                          "data length", "features"}));
        EXPECT_TRUE(log_contains("Tx Phy rate = 0x2 and Rx Phy rate = 0x2"));
        EXPECT_TRUE(log_contains("Connection interval = 12, Latency = 0, Supervision Timeout = 500"));
        ble_worker_stop();
    });
}

TEST(BleWorker, WritesOtherThanRequestsAreFailedEvents) {
    started([] {
        connect();
        // Encryption comes first so that the writes below can be turned down only for their packet
        // type and not for an open link.
        encrypt();
        struct Case {
            uint8_t pkt_type;
            const char* warning;
        };
        for (const Case& c : {Case{1, "CMD event"}, Case{3, "Notification event"},
                              Case{4, "Indication event"}}) {
            SCOPED_TRACE(c.warning);
            write(c.pkt_type, kUartRx, 4);
            EXPECT_TRUE(log_contains(c.warning));
        }
        EXPECT_EQ(log_count("Failed event: 10, sz: 251"), 3u);
        // None of the three got as far as the device, and the failed events are counted by the
        // line above.
        EXPECT_TRUE(stage().writes.empty());
        ble_worker_stop();
    });
}

// Seven writes give three errors and four passes. Before encryption both serial handles are
// refused and the device name is taken; afterwards 241 bytes is one too many, while 240, 0 and the
// CCCD write go through.
TEST(BleWorker, WriteRequestsAreCheckedBeforeTheDeviceSeesThem) {
    started([] {
        connect();
        // Before encryption: the serial services refuse, the standard ones take it.
        write(2, kUartRx, 4);
        write(2, kUartRxCccd, 2);
        write(2, kDeviceName, 5);
        encrypt();
        write(2, kUartRx, 241);
        write(2, kUartRx, 240);
        write(2, kUartRx, 0);
        write(2, kUartRxCccd, 2);
        ASSERT_EQ(stage().att_errors.size(), 3u);
        EXPECT_EQ(stage().att_errors[0].handle, kUartRx);
        // In the Attribute Protocol 0x12 is the write request being answered, and 0x05 means
        // insufficient authentication.
        EXPECT_EQ(stage().att_errors[0].opcode, 0x12);
        EXPECT_EQ(stage().att_errors[0].error, 0x05);
        EXPECT_EQ(stage().att_errors[1].handle, kUartRxCccd);
        EXPECT_EQ(stage().att_errors[1].error, 0x05);
        EXPECT_EQ(stage().att_errors[2].handle, kUartRx);
        // 0x0D is the protocol's invalid attribute value length: encryption is on by now, so only
        // the size of 241 is at fault.
        EXPECT_EQ(stage().att_errors[2].error, 0x0D);
        // A zero length goes on to the receiver, which refuses it.
        EXPECT_EQ(stage().writes, (std::vector<std::pair<uint16_t, size_t>>{
                                      {kDeviceName, 5}, {kUartRx, 240}, {kUartRx, 0},
                                      {kUartRxCccd, 2}}));
        // The same CCCD write was refused before encryption, so only the later one counts as a
        // subscription.
        EXPECT_EQ(log_count("Subscribed!"), 1u);
        ble_worker_stop();
    });
}

TEST(BleWorker, SerialReadsWaitForEncryption) {
    started([] {
        connect();
        read(kUartRx);
        // Type 1 asks for a later part of a value, so its error must name opcode 0x0C, read blob,
        // instead of 0x0A, read.
        read(kUartRxCccd, 1);
        read(kDeviceName);
        encrypt();
        read(kUartRx);
        ASSERT_EQ(stage().att_errors.size(), 2u);
        EXPECT_EQ(stage().att_errors[0].opcode, 0x0A);
        EXPECT_EQ(stage().att_errors[0].error, 0x05);
        EXPECT_EQ(stage().att_errors[1].opcode, 0x0C);
        // kUartRx appears once: the read before encryption was answered with an error and never
        // reached the device.
        EXPECT_EQ(stage().reads, (std::vector<uint16_t>{kDeviceName, kUartRx}));
        // A new connection starts unencrypted again.
        disconnect();
        connect();
        read(kUartRx);
        // The same read passed on the earlier encrypted link; a third error shows that the worker
        // cleared link_encrypted between the two connections.
        EXPECT_EQ(stage().att_errors.size(), 3u);
        ble_worker_stop();
    });
}

TEST(BleWorker, AnMtuBelowTheAttMinimumCountsAsTheMinimum) {
    started([] {
        // With a minimum of 23, the value 10 is raised to 23, while 23 and 247 pass unchanged. No
        // connection is opened first, so the MTU event is handled without one.
        for (uint16_t mtu : {uint16_t{10}, uint16_t{23}, uint16_t{247}}) {
            rsi_ble_event_mtu_t record = {{0}, mtu};
            slot<rsi_ble_on_mtu_event_t>(ble_testing::nwp_slots().gatt, 11)(&record);
        }
        settle();
        EXPECT_EQ(stage().mtus, (std::vector<uint16_t>{23, 23, 247}));
        ble_worker_stop();
    });
}

TEST(BleWorker, PairingFollowsTheBond) {
    started([] {
        connect();
        rsi_bt_event_smp_resp_t response = {};
        rsi_bt_event_le_ltk_request_t ltk = {};
        slot<rsi_ble_on_smp_response_t>(ble_testing::nwp_slots().smp, 1)(&response);
        slot<rsi_ble_on_le_ltk_req_event_t>(ble_testing::nwp_slots().smp, 7)(&ltk);
        settle();
        // Without a bond, a pairing request is answered and a key request makes the worker ask for
        // pairing.
        EXPECT_EQ(count_of(stage().calls, "pair response"), 1u);
        EXPECT_EQ(count_of(stage().calls, "pair request"), 1u);
        stage().paired = true;
        // The key request goes in before the pairing request, because the latter ends the
        // connection and events without a connection are ignored.
        slot<rsi_ble_on_le_ltk_req_event_t>(ble_testing::nwp_slots().smp, 7)(&ltk);
        slot<rsi_ble_on_smp_response_t>(ble_testing::nwp_slots().smp, 1)(&response);
        settle();
        // The count stays at one, since a bonded peer's key request no longer leads to a new
        // pairing.
        EXPECT_EQ(count_of(stage().calls, "pair request"), 1u);
        EXPECT_TRUE(log_contains("Device is paired, remove previous pairing!"));
        // A pairing request from a peer that already has a bond is met with a disconnection, not
        // with a second pairing.
        EXPECT_EQ(count_of(stage().calls, "disconnect"), 1u);
        EXPECT_TRUE(stage().reports.empty());
        ble_worker_stop();
    });
}

TEST(BleWorker, SecurityKeysAreSavedOnlyWhenPrivacyIsOn) {
    started([] {
        connect();
        rsi_bt_event_le_security_keys_t keys = {};
        // The keys still arrive, but when privacy cannot be switched on nothing may be saved.
        stage().rpa_enable_ok = false;
        slot<rsi_ble_on_le_security_keys_t>(ble_testing::nwp_slots().smp, 8)(&keys);
        settle();
        EXPECT_EQ(count_of(stage().calls, "save"), 0u);
        stage().rpa_enable_ok = true;
        slot<rsi_ble_on_le_security_keys_t>(ble_testing::nwp_slots().smp, 8)(&keys);
        settle();
        // The count is one after two key events, so only the event with privacy enabled led to a
        // save.
        EXPECT_EQ(count_of(stage().calls, "save"), 1u);
        EXPECT_TRUE(log_contains("RPA keys saved"));
        ble_worker_stop();
    });
}

TEST(BleWorker, ForgetIsServedInEveryState) {
    in_worker([] {
        // Stopped: in the caller's thread, no report.
        stage().paired = true;
        // No worker thread is running, so the call goes straight to the device and returns its
        // answer.
        EXPECT_TRUE(ble_worker_forget_pairing());
        EXPECT_FALSE(ble_worker_pairing_exists());
        EXPECT_TRUE(stage().reports.empty());
        // Advertising: answered by the worker, one report.
        ble_worker_start();
        stage().forget_result = false;
        // A failed forget returns false to the caller and still makes one report, which the next
        // line counts.
        EXPECT_FALSE(ble_worker_forget_pairing());
        EXPECT_EQ(stage().reports.size(), 1u);
        // Connected: the disconnection first, then the answer and one report.
        connect();
        encrypt();
        stage().forget_result = true;
        EXPECT_TRUE(ble_worker_forget_pairing());
        // One call while stopped, one while advertising and two for the connected case, where the
        // first only starts the disconnection.
        EXPECT_EQ(count_of(stage().calls, "forget"), 4u);
        ASSERT_EQ(stage().reports.size(), 3u);
        // Report 0 belongs to the forget while advertising, report 1 to the encrypted connection
        // and report 2 to its end through the forget.
        EXPECT_TRUE(stage().reports[1].connected);
        EXPECT_FALSE(stage().reports[2].connected);
        // The command must be cleared once answered, or a later disconnection could be taken for
        // the end of this forget.
        EXPECT_EQ(ble_worker_instance->pending_command, nullptr);
        ble_worker_stop();
    });
}

// The worker is initialised but never started here, so these calls have to work without its
// thread.
TEST(BleWorker, FrontEndCallsReachTheDevice) {
    in_worker([] {
        uint8_t value[3] = {1, 2, 3};
        EXPECT_TRUE(ble_worker_exists());
        // The cast pointer is never looked into: the scripted registration ignores it and only
        // records the call.
        EXPECT_TRUE(ble_worker_register_service(reinterpret_cast<BleServiceObject*>(value)));
        ble_worker_send(0x1C, 3, value, 1);
        ble_worker_receive_confirm(0x1A, 0);
        ble_worker_set_name("Other");
        EXPECT_EQ(stage().calls, (std::vector<std::string>{"register", "send", "confirm"}));
        // The last name is checked because the default one was already set by ble_worker_init.
        EXPECT_EQ(stage().names.back(), "Other");
    });
}

// Boots by itself instead of through in_worker, since this run is meant to halt and never reach
// the end of its body.
TEST(BleWorker, AnEventOfTheUnusedTypeCrashes) {
    static bool done = false;
    stage() = Stage();
    sim::testing::boot_threads([] {
        ble_worker_init(on_connection_changed, &front_end);
        ble_worker_start();
        ble_incoming_nwp_event_processor_spawn_event(ble_worker_instance->event_proc,
                                                     BleIncomingNwpEventTypeDataTransmit, 0,
                                                     nullptr);
        settle();
        done = true;
    });
    EXPECT_TRUE(sim::testing::halted_with("Unknown event!"));
    // Still false because the halt comes while settle() lets the worker handle the event, before
    // the assignment after it.
    EXPECT_FALSE(done);
}
