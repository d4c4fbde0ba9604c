// The worker, device and bond on the board with the network processor's
// Bluetooth LE host and a simulated central, in board time: the callback
// slots the host holds, a central that scans, connects and pairs until the
// front end hears of it, and a stop while it is connected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ble_device.h"
#include "ble_characteristic.h"
#include "ble_service.h"
#include "intercom.h"
#include "ble_worker.h"
#include "ble_worker_i.h"
#include "nvm.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_net.h"
#include "testing/ble_nvm_board.h"
#include "testing/ble_pack_builder.h"

namespace ble = sim::nwp::ble;
namespace host = sim::nwp::ble::host;
using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

// One call of the connection callback. The address is a std::string because the worker frees its
// text once the callback returns.
struct Report {
    bool connected;
    std::string address;
    sim::Time at;
};

std::vector<Report>& reports() {
    static std::vector<Report> instance;
    return instance;
}

// Only its address matters: it is the context given to ble_worker_init and expected back in the
// callback.
int front_end;

void on_connection_changed(void* context, bool connected, const uint8_t* address) {
    EXPECT_EQ(context, &front_end);
    reports().push_back({connected, connected ? reinterpret_cast<const char*>(address) : "",
                         sim::Board::get().now()});
}

// Polls every 5 ms of board time, so the default limit allows 2000 delays. The condition is tested
// once more at the end, so one that comes true during the last delay still counts.
bool wait_for(const std::function<bool()>& done, uint32_t within_ms = 10000) {
    for (uint32_t waited = 0; waited < within_ms && !done(); waited += 5) {
        qoro_delay_ms(5);
    }
    return done();
}

std::string address_text(const ble::Address& address) {
    // The address is stored lowest byte first and printed from the highest: bytes 01 02 03 04 05
    // 06 give "06:05:04:03:02:01". That is 17 characters, plus the NUL.
    char text[18];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
             address[3], address[2], address[1], address[0]);
    return text;
}

void start_processor_with_bluetooth() {
    sl_wifi_device_configuration_t config = {};
    config.boot_config.coex_mode = 13;
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr), SL_STATUS_OK);
}

// Boots the board, brings up the worker and runs the body there. The boot function captures
// nothing, so the body reaches it through a static; the tests keep their central static for the
// same reason, as their wait conditions capture nothing either.
void with_worker(std::function<void()> body) {
    static std::function<void()> stored;
    reports().clear();
    stored = std::move(body);
    const bool ran = ble_testing::boot_with_nvm(
        [] {
            ble_worker_init(on_connection_changed, &front_end);
            ble_worker_start();
            stored();
        },
        120 * sim::kSecond, start_processor_with_bluetooth);
    ASSERT_TRUE(ran) << log_text();
}

}  // namespace

// Channel 5's send: the frames the service objects would give the other side.
std::vector<std::vector<uint8_t>>& frames() {
    static std::vector<std::vector<uint8_t>> instance;
    return instance;
}

// Takes the place of the real channel send and records a copy of the frame. Returning the full
// size tells the sender that all of it was accepted.
size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t) {
    auto* bytes = static_cast<const uint8_t*>(data);
    frames().emplace_back(bytes, bytes + data_size);
    return data_size;
}

// The Nordic UART service as the other side's Init leaves it, registered
// through the worker (alone here, so from handle 1 on).
BleServiceObject* nordic_uart() {
    // Stands in for the channel. Only its address is passed around, as intercom_tx ignores that
    // argument.
    static int channel;
    QoroMessageQueue* queue = qoro_message_queue_alloc(6, sizeof(void*));
    BleServiceObject* service =
        ble_service_alloc(&service_config[BleServiceIndexNordicUart], queue,
                          reinterpret_cast<IntercomChannel*>(&channel));
    // The first characteristic gets the value "rx", which the encrypted read at the end of the
    // serial test expects back.
    std::vector<uint8_t> pack = ble_testing::PackBuilder()
                                    .request(0, {'r', 'x'})
                                    .request(1, {'t', 'x'})
                                    .request(2, {1})
                                    .bytes();
    std::vector<uint8_t> frame =
        ble_testing::service_frame(BleServiceCommandInit, BleServiceIndexNordicUart, 0, pack);
    ble_service_process_mailbox(service, reinterpret_cast<const BleIntercomFrameHeader*>(frame.data()));
    BleServiceObjectMessage* message = nullptr;
    // A zero timeout is enough, because processing the mailbox must already have queued the
    // message. It is then handled here, on the test's own thread.
    EXPECT_EQ(qoro_message_queue_get(queue, &message, 0), QoroStatusOk);
    EXPECT_TRUE(ble_service_process(message).result);
    // Drops what registration itself sent, so that a later check for no frames sees only the
    // traffic of the test.
    frames().clear();
    return service;
}

TEST(BleWorkerBoard, TheHostHoldsEverySlotButThePlainConnection) {
    with_worker([] {
        EXPECT_EQ(host::registered_slots(NwpBleGroupGap), 9u);
        EXPECT_FALSE(host::slot_registered(NwpBleGroupGap, NwpBleGapConnect));
        EXPECT_EQ(host::registered_slots(NwpBleGroupGapExtended), 2u);
        EXPECT_EQ(host::registered_slots(NwpBleGroupGatt), 23u);
        EXPECT_EQ(host::registered_slots(NwpBleGroupSmp), 11u);
        // No wait is needed: ble_worker_start returns only after the worker thread has started the
        // device.
        EXPECT_TRUE(ble_worker_is_advertising());
        ble_worker_stop();
    });
}

TEST(BleWorkerBoard, ACentralThatPairsIsReportedAndAStopDisconnectsItFirst) {
    with_worker([] {
        static ble::Central central;
        ASSERT_TRUE(central.scan().has_value());
        central.connect();
        ASSERT_TRUE(wait_for([] { return central.connected(); }));
        central.pair();
        // The report follows encryption, not the connection, so it is awaited only after pairing.
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        EXPECT_TRUE(central.encrypted());
        EXPECT_TRUE(reports()[0].connected);
        EXPECT_EQ(reports()[0].address, address_text(central.identity()));
        EXPECT_TRUE(ble_worker_pairing_exists());
        EXPECT_TRUE(log_contains("Security data saved"));

        ble_worker_stop();
        EXPECT_FALSE(central.connected());
        std::string log = log_text();
        size_t disconnected = log.find("Disconnect, address : ");
        ASSERT_NE(disconnected, std::string::npos);
        // The disconnect must be logged before the stop completes, which shows that the worker
        // waited for the link to close before its thread ended.
        EXPECT_LT(disconnected, log.find("BLE Stopped"));
        // Still just the connect report: a disconnect caused by a stop is not passed to the front
        // end.
        EXPECT_EQ(reports().size(), 1u);
        EXPECT_TRUE(host::att_violations().empty());
        // Stopped: the processor's events are discarded.
        EXPECT_FALSE(host::advertising().enabled);
    });
}

TEST(BleWorkerBoard, TheSerialServiceStaysClosedUntilEncryption) {
    with_worker([] {
        // Static so that the wait conditions and later steps can use it without a capture.
        static uint16_t rx;
        rx = ble_characteristic_get_handle(ble_service_get_char(nordic_uart(), 0));
        static ble::Central central;
        central.connect();
        ASSERT_TRUE(wait_for([] { return central.connected(); }));
        // Before pairing: refused at once, nothing for the other side.
        ASSERT_TRUE(central.read(rx));
        ASSERT_TRUE(wait_for([] { return central.result().has_value(); }));
        EXPECT_EQ(central.result()->error, 0x05);
        ASSERT_TRUE(central.write(rx, {'h', 'i'}));
        // Results add up over the test, so each request waits for the count to grow by one before
        // its error is read.
        ASSERT_TRUE(wait_for([] { return central.results().size() == 2; }));
        EXPECT_EQ(central.result()->error, 0x05);
        // A handle nobody registered: invalid, encrypted or not.
        ASSERT_TRUE(central.read(0x40));
        ASSERT_TRUE(wait_for([] { return central.results().size() == 3; }));
        // Error 0x01 and not 0x05: no service owns handle 0x40, so the encryption check lets the
        // read through and the device rejects the handle.
        EXPECT_EQ(central.result()->error, 0x01);
        EXPECT_TRUE(frames().empty());

        central.pair();
        // The worker marks the link encrypted before it asks for the update that leads to this
        // report, so the read that follows can no longer be refused for lack of encryption.
        ASSERT_TRUE(wait_for([] { return !reports().empty(); }));
        ASSERT_TRUE(central.read(rx));
        ASSERT_TRUE(wait_for([] { return central.results().size() == 4; }));
        EXPECT_EQ(central.result()->error, 0);
        EXPECT_EQ(central.result()->data, (std::vector<uint8_t>{'r', 'x'}));
        EXPECT_TRUE(host::att_violations().empty());
        ble_worker_stop();
    });
}
