// The device object on the board's NVM, against recording processor calls:
// creation, start and stop, connections, the bond and advertising mode,
// forget, name changes, sends, confirmations, reads and writes.
#include "ble_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ble_connection_update.h"
#include "ble_service.h"
#include "nvm.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "testing/ble_nvm_board.h"
#include "testing/ble_radio_fake.h"
#include "testing/ble_service_fakes.h"

using ble_testing::Bytes;
using ble_testing::radio;
using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

// Six different bytes, so a swapped or shifted address would fail the comparisons.
const uint8_t kPeer[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
const Bytes kPeerBytes(kPeer, kPeer + 6);

// Clears the recorded calls, planned failures and hooks before each boot, so that nothing set up
// by one test reaches the next.
void in_board(std::function<void()> body) {
    radio() = {};
    ble_testing::fakes() = {};
    ASSERT_TRUE(ble_testing::boot_with_nvm(std::move(body))) << log_text();
}

// For tests that start from a finished device: the calls made during creation are dropped, so the
// first recorded call is one the test caused. All devices made here share one transmitter.
BleDevice* make_device() {
    static BleTransmitter* transmitter = ble_transmitter_alloc();
    BleDevice* device = ble_device_alloc(transmitter);
    radio().calls.clear();
    return device;
}

// The key runs from 0xC0 to 0xCF, which makes a wrong offset visible and gives a pattern to search
// for in the log. Fields not set here stay zero.
rsi_bt_event_encryption_enabled_t encryption_record() {
    rsi_bt_event_encryption_enabled_t record = {};
    std::memcpy(record.dev_addr, kPeer, 6);
    record.dev_addr_type = 1;
    record.enabled = 1;
    record.sc_enable = 1;
    for (uint8_t i = 0; i < 16; ++i) {
        record.localltk[i] = static_cast<uint8_t>(0xC0 + i);
    }
    return record;
}

// Reads the filter policy out of the raw bytes of the latest parameters call. It is also false
// when no such call has been recorded since the list was last cleared.
bool advertising_bonded() {
    const ble_testing::RadioCall* params = radio().last("set_ae_params");
    return params != nullptr && params->bytes[offsetof(rsi_ble_ae_adv_params_t, adv_filter_policy)] == 3;
}

// Moves one character past each hit, so it counts every place where the text occurs in the log.
size_t count_of(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

TEST(BleDevice, CreationTakesTheLocalAddressAndStartsOpen) {
    in_board([] {
        // Allocated directly, because make_device would clear the address call that is checked
        // next.
        BleDevice* device = ble_device_alloc(ble_transmitter_alloc());
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateIdle);
        EXPECT_EQ(radio().last("set_random_address")->bytes,
                  Bytes(radio().local_address, radio().local_address + 6));
        QoroString* text = qoro_string_alloc();
        ble_device_base_format_address(device->base, BleDeviceAddressTypeOrigin, text);
        EXPECT_STREQ(qoro_string_get_cstr(text), "11:22:33:44:55:66");
        qoro_string_free(text);
        EXPECT_EQ(device->mtu_size, 240);
        // Three bytes of each packet go to the attribute opcode and handle, so 240 leaves 237 for
        // the value.
        EXPECT_EQ(device->max_payload_size, 237);
        EXPECT_FALSE(ble_device_is_paired(device));
        EXPECT_TRUE(ble_device_start(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateAdvertising);
        EXPECT_FALSE(advertising_bonded());
        // Already advertising: nothing asked, still advertising.
        radio().calls.clear();
        // The second start returns true because the wanted state is already reached; the empty
        // call list shows that advertising was not restarted.
        EXPECT_TRUE(ble_device_start(device));
        EXPECT_TRUE(radio().calls.empty());
        EXPECT_TRUE(log_contains("BLE not in Idle state, skip start"));
    });
    EXPECT_TRUE(log_contains("Device not paired"));
    EXPECT_TRUE(log_contains("MTU size: 240, max payload size: 237"));
}

TEST(BleDevice, AnAddressFailureAtCreationNeverAdvertises) {
    in_board([] {
        radio().fail("get_local_device_address", -5);
        BleDevice* device = ble_device_alloc(ble_transmitter_alloc());
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateError);
        // The failed read leaves six zero bytes and they are still passed on, so the Error state,
        // not a missing address, is what keeps the start from advertising.
        EXPECT_EQ(radio().last("set_random_address")->bytes, Bytes(6, 0));
        EXPECT_FALSE(ble_device_start(device));
        EXPECT_EQ(radio().last("start_ae_advertising"), nullptr);
        // A stop in Error still ends in Idle and reports done.
        EXPECT_TRUE(ble_device_stop(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateIdle);
    });
    // The code is printed as an unsigned 32-bit value, so -5 appears as 0xfffffffb.
    EXPECT_TRUE(log_contains("Get local device address failed = 0xfffffffb"));
}

TEST(BleDevice, ConnectionsOpenOnceAndCloseBackToAdvertising) {
    in_board([] {
        BleDevice* device = make_device();
        ASSERT_TRUE(ble_device_start(device));
        rsi_ble_event_enhance_conn_status_t event = {};
        std::memcpy(event.dev_addr, kPeer, 6);
        event.conn_interval = 24;
        event.supervision_timeout = 400;
        // Any non-zero status would stand for a failed connection here; it must leave the device
        // advertising and without a connection context.
        event.status = 0x3E;
        EXPECT_FALSE(ble_device_connection_open_event(device, &event));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateAdvertising);
        EXPECT_EQ(ble_device_get_connection_context(device), nullptr);

        event.status = 0;
        ASSERT_TRUE(ble_device_connection_open_event(device, &event));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateConnected);
        BleConnectionContext* connection = ble_device_get_connection_context(device);
        ASSERT_NE(connection, nullptr);
        // Interval and timeout are carried over from the event as they came, without conversion.
        EXPECT_EQ(connection->timings.interval, 24);
        EXPECT_EQ(connection->timings.timeout, 400);
        EXPECT_EQ(ble_connection_get_peer(connection)->role, BleDeviceRoleCentral);

        // A second open is refused and the first connection's context stays the same object, so
        // pointers taken from it remain usable.
        EXPECT_FALSE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        EXPECT_EQ(ble_device_get_connection_context(device), connection);

        radio().calls.clear();
        EXPECT_TRUE(ble_device_connection_close(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateAdvertising);
        EXPECT_EQ(ble_device_get_connection_context(device), nullptr);
        // The stop always reaches the processor, then a fresh start.
        auto enables = radio().named("start_ae_advertising");
        ASSERT_EQ(enables.size(), 2u);
        EXPECT_EQ(enables[0].args[0], 0);
        EXPECT_EQ(enables[1].args[0], 1);

        ASSERT_TRUE(ble_device_stop(device));
        // With the device stopped there is no connection left, so the close reports false instead
        // of starting to advertise again.
        EXPECT_FALSE(ble_device_connection_close(device));
    });
    EXPECT_TRUE(log_contains("Connection failed, status: 0x003E"));
    EXPECT_TRUE(log_contains("Already connected with remote"));
    EXPECT_TRUE(log_contains("Already disconnected"));
}

TEST(BleDevice, StopWhileConnectedAsksForADisconnection) {
    in_board([] {
        BleDevice* device = make_device();
        ASSERT_TRUE(ble_device_start(device));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        // False means not finished: the stop has only asked for the disconnection. The caller has
        // to call it again once the link has closed.
        EXPECT_FALSE(ble_device_stop(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateStopping);
        EXPECT_EQ(radio().last("disconnect")->bytes, kPeerBytes);
        // The disconnection leaves a stop to the worker.
        EXPECT_TRUE(ble_device_connection_close(device));
        // A close normally goes back to advertising, but in Stopping it must leave the state alone
        // or the pending stop would be undone.
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateStopping);
        EXPECT_TRUE(ble_device_stop(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateIdle);

        ble_device_set_mtu(device, 10);
        // 10 is below the protocol's minimum MTU of 23, so 23 is used, and less the three header
        // bytes that leaves a payload of 20.
        EXPECT_EQ(device->mtu_size, 23);
        EXPECT_EQ(device->max_payload_size, 20);
        ASSERT_TRUE(ble_device_start(device));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        radio().fail("disconnect", -4);
        EXPECT_FALSE(ble_device_stop(device));
        // A refused disconnection ends in Error and not in Stopping, where the device would wait
        // for a close that may not come.
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateError);
    });
    EXPECT_TRUE(log_contains("Failed to disconnect, error code : 0xfffffffc"));
}

TEST(BleDevice, TheFirstEncryptionMakesTheBondAndAdvertisingGoesBonded) {
    in_board([] {
        BleDevice* device = make_device();
        ASSERT_TRUE(ble_device_start(device));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        EXPECT_TRUE(ble_device_send_encryption_response(device));
        // Without a bond there is no key to offer, so the reply carries zero flags.
        EXPECT_EQ(radio().last("ltk_req_reply")->args[0], 0);
        rsi_bt_event_encryption_enabled_t record = encryption_record();
        ble_device_handle_encryption_start(device, &record);
        EXPECT_TRUE(ble_device_is_paired(device));

        // A second encryption with the bond keeps the stored one.
        rsi_bt_event_encryption_enabled_t other = encryption_record();
        // One changed byte is enough to tell the keys apart: the stored key begins with 0xC0, this
        // one with 0x01.
        other.localltk[0] = 0x01;
        ble_device_handle_encryption_start(device, &other);
        EXPECT_EQ(ble_device_get_security_data(device)->ltk.localltk[0], 0xC0);

        EXPECT_TRUE(ble_device_send_encryption_response(device));
        const ble_testing::RadioCall* reply = radio().last("ltk_req_reply");
        EXPECT_EQ(reply->args[0], 0x81);  // enabled | sc << 7 | 1
        // The recorded bytes hold the peer's address in the first six places and then the key,
        // which must still be that of the first encryption.
        EXPECT_EQ(Bytes(reply->bytes.begin() + 6, reply->bytes.end()),
                  Bytes(record.localltk, record.localltk + 16));

        // No keys event yet: the accept list names the encryption's peer.
        radio().calls.clear();
        // Closing restarts advertising, and this is the first start since the bond was made, so
        // its parameters show the change of mode.
        ASSERT_TRUE(ble_device_connection_close(device));
        EXPECT_TRUE(advertising_bonded());
        const ble_testing::RadioCall* accept = radio().last("addto_acceptlist");
        ASSERT_NE(accept, nullptr);
        EXPECT_EQ(accept->bytes, kPeerBytes);
        // The address type also comes from the encryption record, where it was set to 1.
        EXPECT_EQ(accept->args[0], 1);
        const Bytes& params = radio().last("set_ae_params")->bytes;
        // The slice is taken by field offset, so the check follows the structure's layout. The
        // peer must be named here as well as in the accept list.
        EXPECT_EQ(Bytes(params.begin() + offsetof(rsi_ble_ae_adv_params_t, peer_dev_addr),
                        params.begin() + offsetof(rsi_ble_ae_adv_params_t, peer_dev_addr) + 6),
                  kPeerBytes);
    });
    EXPECT_TRUE(log_contains("Not paired device"));
    EXPECT_TRUE(log_contains("Security data saved"));
    EXPECT_TRUE(log_contains("Encryption start with previously paired device"));
    // Looks for the start of the key in upper and lower case hex, so that printing it in either
    // form fails the test.
    EXPECT_FALSE(log_contains("C0C1C2C3"));
    EXPECT_FALSE(log_contains("c0c1c2c3"));
}

TEST(BleDevice, ForgetByState) {
    in_board([] {
        BleDevice* device = make_device();
        // Nothing stored: the deletion's false, advertising restarted open.
        ASSERT_TRUE(ble_device_start(device));
        radio().calls.clear();
        // False tells only that there was no bond to delete; advertising is still stopped and
        // started again, as the next checks show.
        EXPECT_FALSE(ble_device_forget_paired(device));
        auto enables = radio().named("start_ae_advertising");
        ASSERT_EQ(enables.size(), 2u);
        EXPECT_EQ(enables[0].args[0], 0);
        EXPECT_EQ(enables[1].args[0], 1);
        EXPECT_EQ(radio().last("set_addr_resolution_enable")->args[0], 0);
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateAdvertising);

        // Connected: a disconnection first, and the second call forgets.
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        rsi_bt_event_encryption_enabled_t record = encryption_record();
        ble_device_handle_encryption_start(device, &record);
        // With the link open nothing is deleted yet. The call asks for the disconnection, moves to
        // Forgetting and returns false, so the bond is still there two lines below.
        EXPECT_FALSE(ble_device_forget_paired(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateForgetting);
        EXPECT_TRUE(ble_device_is_paired(device));
        EXPECT_TRUE(ble_device_connection_close(device));
        // As with Stopping, the close must not start advertising here: it would do so with the
        // bond that is about to go.
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateForgetting);
        radio().calls.clear();
        EXPECT_TRUE(ble_device_forget_paired(device));
        EXPECT_FALSE(ble_device_is_paired(device));
        EXPECT_EQ(ble_device_get_state(device), BleDeviceStateAdvertising);
        // The call list was cleared just before the second forget, so parameters seen here can
        // only come from that call.
        EXPECT_FALSE(advertising_bonded());
    });
    EXPECT_TRUE(log_contains("Disconnect before forget"));
    EXPECT_TRUE(log_contains("Security data removed"));
}

TEST(BleDevice, ANameChangeWhileAdvertisingRestartsOnTheWorkersLoop) {
    in_board([] {
        static BleDevice* device = make_device();
        // Not subscribed: restarted in the caller's thread.
        ASSERT_TRUE(ble_device_start(device));
        radio().calls.clear();
        ble_device_set_name(device, "First");
        // Two calls, one to stop and one to start, made before the rename returns.
        EXPECT_EQ(radio().named("start_ae_advertising").size(), 2u);

        static QoroEventLoop* loop = qoro_event_loop_alloc();
        ble_device_subscribe(device, loop);
        radio().calls.clear();
        // Starts at a value the thread would not produce, so a thread that never ran cannot pass
        // for one that made no calls.
        static size_t calls_in_front_end = 99;
        QoroThread* front_end = qoro_thread_alloc_ex(
            "BleSrv", 2048,
            [](void*) -> int32_t {
                ble_device_set_name(device, "Second");
                // Counted on the renaming thread straight after the rename: zero shows that the
                // processor was not called from there.
                calls_in_front_end = radio().calls.size();
                return 0;
            },
            nullptr);
        qoro_thread_start(front_end);
        // Ends the loop after 100 ms; without it the run below would not return. A one-shot timer,
        // it is started again for the idle case.
        QoroEventLoopTimer* stop = qoro_event_loop_timer_alloc(
            loop, [](void*) { qoro_event_loop_stop(loop); }, QoroEventLoopTimerTypeOnce, nullptr);
        qoro_event_loop_timer_start(stop, 100);
        qoro_event_loop_run(loop);
        EXPECT_EQ(calls_in_front_end, 0u);
        auto enables = radio().named("start_ae_advertising");
        ASSERT_EQ(enables.size(), 2u);
        std::vector<uint8_t> name;
        for (const auto& call : radio().named("set_ae_data")) {
            // The first argument 3 picks out the data that carries the name. Later matches replace
            // earlier ones, so the last name sent is compared: 0x07 counts the type byte and six
            // letters.
            if (call.args[0] == 3) {
                name = call.bytes;
            }
        }
        EXPECT_EQ(name, (Bytes{0x07, 0x09, 'S', 'e', 'c', 'o', 'n', 'd'}));

        // Idle: the name waits for the next start.
        ASSERT_TRUE(ble_device_stop(device));
        radio().calls.clear();
        ble_device_set_name(device, "Third");
        qoro_event_loop_timer_start(stop, 100);
        qoro_event_loop_run(loop);
        // The loop has run for 100 ms, so a restart queued by the rename would have shown up; an
        // idle device must not begin to advertise because of it.
        EXPECT_TRUE(radio().calls.empty());
        ble_device_unsubscribe(device, loop);
    });
}

// A stop whose disconnection the processor refused still ends the worker's
// loop: the open connection's upgrade must not hold a timer on it.
TEST(BleDevice, TheWorkersLoopCanGoWhileAConnectionStaysOpen) {
    // Outside the body because it is checked after the board has finished; the callbacks of both
    // loops count into it.
    static int completions = 0;
    in_board([] {
        BleDevice* device = make_device();
        QoroEventLoop* loop = qoro_event_loop_alloc();
        ble_device_subscribe(device, loop);
        ASSERT_TRUE(ble_device_start(device));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        static int context;
        ble_device_connection_update(device, loop, [](void*) { ++completions; }, &context);
        QoroEventLoopTimer* stop = qoro_event_loop_timer_alloc(
            loop, [](void* l) { qoro_event_loop_stop(static_cast<QoroEventLoop*>(l)); },
            QoroEventLoopTimerTypeOnce, loop);
        // 700 ms leaves the upgrade begun but unfinished: setting the buffers is its third step,
        // due at about 1000 ms, which is why no such call is expected below.
        qoro_event_loop_timer_start(stop, 700);
        qoro_event_loop_run(loop);
        qoro_event_loop_timer_free(stop);
        // The device lets go of the loop before it is freed. This must also take away the
        // upgrade's timer, although the connection is still open.
        ble_device_unsubscribe(device, loop);
        qoro_event_loop_free(loop);
        EXPECT_EQ(radio().named("set_wo_resp_notify_buf_info").size(), 0u);
        // The next loop's disconnection closes it without a second upgrade.
        QoroEventLoop* next = qoro_event_loop_alloc();
        ble_device_subscribe(device, next);
        // Asks for an upgrade of the connection that the first loop left open; it must not be
        // completed on this loop either.
        ble_device_connection_update(device, next, [](void*) { ++completions; }, &context);
        EXPECT_TRUE(ble_device_connection_close(device));
        ble_device_unsubscribe(device, next);
        qoro_event_loop_free(next);
    });
    EXPECT_EQ(completions, 0);
    // Reached with both loops freed: letting them go under an open connection must not have halted
    // the board.
    EXPECT_FALSE(sim::Board::get().halted());
}

// The Nordic UART service registered through the device, its values set by
// the other side: 237 bytes on Rx, ten on Tx (notify and indicate).
struct Nordic {
    explicit Nordic(BleDevice* device) {
        // Only its address is used, as a recognisable channel pointer; there is no real channel
        // behind it.
        static int channel;
        service = ble_service_alloc(&service_config[BleServiceIndexNordicUart],
                                    qoro_message_queue_alloc(6, sizeof(void*)),
                                    reinterpret_cast<IntercomChannel*>(&channel));
        // Must be set before the registration, since it fixes the handles the tests name directly:
        // 0x18 for the service, 0x19 and 0x1A for Rx, 0x1B to 0x1D for the declaration, value and
        // descriptor of Tx.
        radio().next_start_handle = 0x18;
        // A constructor cannot use the ASSERT forms, which return from the function, so a failed
        // registration is only noted here.
        EXPECT_TRUE(ble_device_register_service(device, service));
        Bytes tx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ble_characteristic_set_data_from_remote(ble_service_get_char(service, 1), tx.data(),
                                                tx.size());
    }
    BleServiceObject* service;
};

// One read and its single expected answer. Type 0 is a plain read and type 1 a read from an
// offset; answer is looked at only when att_error is 0.
struct ReadCase {
    const char* what;
    uint16_t handle;
    uint8_t type;
    uint16_t offset;
    Bytes answer;   // a read response with these bytes...
    int att_error;  // ...or this ATT error (0: none)
};

TEST(BleDevice, EveryReadIsAnswered) {
    // The value has ten bytes, so offset 10 is still valid and gives an empty response, while 11
    // gives the invalid offset error. A declaration and an unknown handle both give invalid
    // handle.
    const ReadCase cases[] = {
        {"whole value", 0x1C, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"from offset 5", 0x1C, 1, 5, {5, 6, 7, 8, 9}, 0},
        {"at its end", 0x1C, 1, 10, {}, 0},
        {"beyond its end", 0x1C, 1, 11, {}, 0x07},
        {"a descriptor", 0x1D, 0, 0, {0x02, 0x00}, 0},
        {"a declaration", 0x1B, 0, 0, {}, 0x01},
        {"nothing registered", 0x90, 0, 0, {}, 0x01},
    };
    in_board([&cases] {
        BleDevice* device = make_device();
        Nordic nordic(device);
        // Gives the descriptor row something to find: 0x02 is read back as two bytes, low byte
        // first.
        ble_characteristic_set_cccd_value(ble_service_get_char(nordic.service, 1), 0x02);
        uint8_t address[6];
        std::memcpy(address, kPeer, 6);
        for (const ReadCase& read : cases) {
            SCOPED_TRACE(read.what);
            radio().calls.clear();
            bool answered =
                ble_device_process_read_request(device, address, read.type, read.handle, read.offset);
            // Exactly one call for each read: none would leave the central waiting and two would
            // break the protocol. It also guards the access to the first element below.
            ASSERT_EQ(radio().calls.size(), 1u);
            const ble_testing::RadioCall& call = radio().calls[0];
            if (read.att_error) {
                EXPECT_FALSE(answered);
                EXPECT_EQ(call.name, "att_error_response");
                EXPECT_EQ(call.args[0], read.handle);
                // The error names the request it answers: 0x0C for a read from an offset, 0x0A for
                // a plain read.
                EXPECT_EQ(call.args[1], read.type == 1 ? 0x0C : 0x0A);
                EXPECT_EQ(call.args[2], read.att_error);
            } else {
                EXPECT_TRUE(answered);
                EXPECT_EQ(call.name, "gatt_read_response");
                EXPECT_EQ(call.bytes, read.answer);
                EXPECT_EQ(call.args[0], read.type);
                EXPECT_EQ(call.args[2], read.offset);
            }
        }
    });
}

TEST(BleDevice, SendsGoOutInChunksOfThePayloadSize) {
    in_board([] {
        static BleDevice* device = make_device();
        Nordic nordic(device);
        uint16_t tx = ble_characteristic_get_handle(ble_service_get_char(nordic.service, 1));
        // Each byte is its index modulo 256, so the chunks start differently: 0x00, then 0xED at
        // 237 and 0xDA at 474. A repeated or skipped chunk would show.
        Bytes value(500);
        for (size_t i = 0; i < value.size(); ++i) {
            value[i] = static_cast<uint8_t>(i);
        }
        // Not connected: nothing goes out.
        ble_device_send_data(device, tx, 500, value.data(), 0x02);
        EXPECT_TRUE(radio().named("indicate_value").empty());

        ASSERT_TRUE(ble_device_start(device));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        // The central confirms each indication at once.
        radio().on_call["indicate_value"] = [] {
            // The protocol allows one unconfirmed indication at a time, so the next chunk depends
            // on this confirmation.
            ble_transmitter_indication_done(device->transmitter);
        };
        ble_device_send_data(device, tx, 500, value.data(), 0x02);
        auto sent = radio().named("indicate_value");
        ASSERT_EQ(sent.size(), 3u);
        size_t at = 0;
        for (size_t i = 0; i < 3; ++i) {
            // 500 bytes split as 237, 237 and 26; the last chunk carries only what remains and is
            // not padded.
            size_t size = i < 2 ? 237 : 26;
            EXPECT_EQ(sent[i].args[1], int(size));
            EXPECT_EQ(Bytes(sent[i].bytes.begin(), sent[i].bytes.begin() + 6), kPeerBytes);
            // The record starts with the six address bytes, so the payload is compared from the
            // seventh on.
            EXPECT_EQ(Bytes(sent[i].bytes.begin() + 6, sent[i].bytes.end()),
                      Bytes(value.begin() + at, value.begin() + at + size));
            at += size;
        }
        // A refused chunk drops the rest.
        radio().calls.clear();
        radio().on_call.clear();
        radio().fail("indicate_value", -1, 10);
        ble_device_send_data(device, tx, 500, value.data(), 0x02);
        // One message for the whole send: had the later chunks been tried after the refusal, there
        // would be more.
        EXPECT_EQ(count_of("] - Tx terminated!"), 1u);
        radio().calls.clear();
        // An empty value sends nothing at all, not one empty indication.
        ble_device_send_data(device, tx, 0, value.data(), 0x02);
        EXPECT_TRUE(radio().named("indicate_value").empty());
    });
}

TEST(BleDevice, PeerWritesReachTheServiceAndConfirmationsFollowTheConnection) {
    in_board([] {
        BleDevice* device = make_device();
        Nordic nordic(device);
        ASSERT_TRUE(ble_device_start(device));
        Bytes data = {'h', 'i'};
        // No characteristic has this handle, so the write is turned down; the log line checked at
        // the end names it in four hex digits.
        EXPECT_FALSE(ble_device_process_write_request(device, kPeer, 0x90, 2, data.data()));
        ASSERT_TRUE(ble_device_connection_open(device, BleDeviceAddressTypeOrigin, kPeer));
        // A descriptor write is stored and answered at once.
        Bytes subscribe = {0x01, 0x00};
        EXPECT_TRUE(ble_device_process_write_request(device, kPeer, 0x1D, 2, subscribe.data()));
        EXPECT_EQ(radio().named("gatt_write_response").size(), 1u);
        // The two bytes are read low byte first, so 01 00 becomes 1.
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(nordic.service, 1)), 1);
        ASSERT_TRUE(ble_device_connection_close(device));
        // After the close: no receiver to confirm through, and subscriptions reset.
        ble_device_receive_confirm(device, 0x1A, 0);
        // Subscriptions last only as long as the connection, so the next central does not inherit
        // the value 1 written above.
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(nordic.service, 1)), 0);
        // Still the one response from the descriptor write: the late confirmation must not produce
        // another for a link that is gone.
        EXPECT_EQ(radio().named("gatt_write_response").size(), 1u);
    });
    EXPECT_TRUE(log_contains("Not found: 0090"));
}

}  // namespace
