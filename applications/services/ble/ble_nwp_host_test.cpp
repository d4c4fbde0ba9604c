// The registry, the receiver and the transmitter against the network
// processor's Bluetooth LE host and a simulated central, in board time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ble_receiver.h"
#include "ble_service.h"
#include "ble_service_registry.h"
#include "ble_transmitter.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "nwp_processor.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_thread.h"
#include "rsi_ble_apis.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_net.h"
#include "testing/ble_service_fakes.h"

using ble_testing::fakes;
using sim::testing::log_text;
using ::testing::ElementsAre;
namespace nwp_ble = sim::nwp::ble;
namespace host = sim::nwp::ble::host;

namespace {

using Bytes = std::vector<uint8_t>;

// What the processor's callbacks hand over, taken by the test's thread.
struct Radio {
    // Records are copied in by the write callback and taken out in order by Rig::take_write(), so
    // the test's thread does not rely on the callback's pointer.
    std::deque<rsi_ble_event_write_t> writes;
    // The callbacks forward to this transmitter when it is set; while it is null they only count.
    BleTransmitter* transmitter = nullptr;
    // Handle value confirmations from the central, one for each indication it acknowledged.
    int confirmations = 0;
    int more_data = 0;
};

Radio& radio() {
    static Radio instance;
    return instance;
}

// Registers just the three callbacks these tests need: more buffer space, a write, and a confirmed
// indication. The parameters are positional, so the number of nulls before each lambda decides
// which event it receives.
void register_callbacks() {
    rsi_ble_gap_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    rsi_ble_gap_extended_register_callbacks(nullptr, [](rsi_ble_event_le_dev_buf_ind_t*) {
        // Counted even without a transmitter, so a test can wait for the event itself.
        ++radio().more_data;
        if (radio().transmitter != nullptr) {
            ble_transmitter_need_more_data(radio().transmitter);
        }
    });
    rsi_ble_gatt_register_callbacks(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        [](uint16_t, rsi_ble_event_write_t* record) { radio().writes.push_back(*record); },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr,
        [](uint16_t, rsi_ble_set_att_resp_t*) {
            ++radio().confirmations;
            if (radio().transmitter != nullptr) {
                ble_transmitter_indication_done(radio().transmitter);
            }
        },
        nullptr);
}

// Polls once per millisecond. The delay is what gives the processor and other threads time to run,
// so the condition can change. On timeout it returns false, and callers that ignore the result
// rely on their later checks.
bool wait_for(const std::function<bool()>& done, uint32_t within_ms = 3000) {
    for (uint32_t waited = 0; waited < within_ms; ++waited) {
        if (done()) {
            return true;
        }
        qoro_delay_ms(1);
    }
    // One last look, because the condition may have come true during the final delay.
    return done();
}

void start_processor() {
    sl_wifi_device_configuration_t config = {};
    config.boot_config.coex_mode = 13;
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr), SL_STATUS_OK);
    // Registered once the processor is initialised and before advertising starts, so no connection
    // or write can precede them.
    register_callbacks();
}

// The advertising parameters must be in place before advertising is enabled, and both must precede
// the central's connect().
void advertise() {
    rsi_ble_ae_adv_params_t params = {};
    params.adv_event_prop = 0x13;
    params.adv_tx_power = 0x7F;
    int8_t power = 0;
    rsi_ble_set_ae_params(&params, &power);
    const rsi_ble_ae_adv_enable_t enable = {1, 1, 0, 0, 0};
    ASSERT_EQ(rsi_ble_start_ae_advertising(&enable), 0);
}

// The channel is merely the address of a static int cast to the expected type. It gives the
// service a pointer that is not null, and nothing may read through it.
BleServiceObject* make_service(BleServiceIndex index) {
    static int channel;
    return ble_service_alloc(&service_config[index], qoro_message_queue_alloc(6, sizeof(void*)),
                             reinterpret_cast<IntercomChannel*>(&channel));
}

// Clears the radio state and the service fakes, then runs the body on a board thread for at most
// 60 seconds of board time. Bodies capture the test's locals by reference, which works because
// this call waits for them and the results are checked afterwards.
void in_thread(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    radio() = {};
    fakes() = {};
    stored = std::move(body);
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Counts occurrences of a text in the whole log so far. Each search resumes one character after
// the last hit, so overlapping matches would count too.
size_t count_of(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

// The service's UUID in the form host::uuid_text() returns. Its three characteristics differ from
// it only in the first group: 6E400002, 6E400003 and 6E400004.
const char* const kNordic = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

}  // namespace

// Compares two views of the same attribute table: the handles the registry gave its objects, and
// those a central finds by discovery.
TEST(BleNwpRegistry, TheCentralDiscoversTheSixServicesWithTheRegistrysHandles) {
    nwp_ble::Central central;
    nwp_ble::GattTable table;
    std::vector<uint16_t> nordic_handles;
    in_thread([&] {
        start_processor();
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* nordic = nullptr;
        // Handles are handed out as services are added, so the order of this loop decides the
        // numbers checked below.
        for (int i = 0; i < BleServiceIndexCount; ++i) {
            BleServiceObject* service = make_service(static_cast<BleServiceIndex>(i));
            ASSERT_TRUE(ble_service_registry_add_service_entry(registry, service));
            if (i == BleServiceIndexNordicUart) {
                nordic = service;
            }
        }
        nordic_handles.push_back(ble_service_get_handle(nordic));
        // Adds the value handles of the three characteristics after the service handle, which
        // makes four numbers in all.
        for (uint16_t c = 0; c < 3; ++c) {
            nordic_handles.push_back(ble_characteristic_get_handle(ble_service_get_char(nordic, c)));
        }
        advertise();
        central.connect();
        wait_for([&] { return central.connected(); });
        // Discovery needs the link, hence the wait before it.
        table = central.discover();
    });
    // The service declaration is at 0x18. Each characteristic takes a declaration and then a
    // value, so the first uses 0x19 and 0x1A and the second 0x1B and 0x1C. The second also has a
    // descriptor at 0x1D, which moves the third to 0x1E and 0x1F.
    EXPECT_THAT(nordic_handles, ElementsAre(0x18, 0x1A, 0x1C, 0x1F));
    ASSERT_EQ(table.services.size(), 6u);
    const nwp_ble::GattService* nordic = nullptr;
    for (const nwp_ble::GattService& s : table.services) {
        if (host::uuid_text(s.uuid) == kNordic) {
            // Points into table.services, which must not change while the pointer is in use.
            nordic = &s;
        }
    }
    ASSERT_NE(nordic, nullptr);
    EXPECT_EQ(nordic->start, 0x18);
    std::vector<std::pair<uint16_t, uint16_t>> handles;
    std::vector<std::string> uuids;
    for (const nwp_ble::GattCharacteristic& c : table.characteristics) {
        // The table covers all six services, so the handle range of this one picks out its
        // characteristics.
        if (c.declaration > nordic->start && c.declaration <= nordic->end) {
            handles.emplace_back(c.declaration, c.value);
            uuids.push_back(host::uuid_text(c.uuid));
            // The value attribute carries the same UUID as its declaration.
            EXPECT_EQ(host::uuid_text(host::attribute(c.value)->type), uuids.back());
        }
    }
    EXPECT_THAT(handles, ElementsAre(std::pair<uint16_t, uint16_t>{0x19, 0x1A},
                                     std::pair<uint16_t, uint16_t>{0x1B, 0x1C},
                                     std::pair<uint16_t, uint16_t>{0x1E, 0x1F}));
    EXPECT_THAT(uuids, ElementsAre("6E400002-B5A3-F393-E0A9-E50E24DCCA9E",
                                   "6E400003-B5A3-F393-E0A9-E50E24DCCA9E",
                                   "6E400004-B5A3-F393-E0A9-E50E24DCCA9E"));
    std::vector<uint16_t> nordic_descriptors;
    for (const nwp_ble::GattDescriptor& d : table.descriptors) {
        if (d.handle > nordic->start && d.handle <= nordic->end) {
            nordic_descriptors.push_back(d.handle);
            // 2902 is the standard UUID of the Client Characteristic Configuration descriptor
            // (CCCD), through which a central turns notifications and indications on.
            EXPECT_EQ(host::uuid_text(d.uuid), "2902");
        }
    }
    EXPECT_THAT(nordic_descriptors, ElementsAre(0x1D));
}

namespace {

// The Nordic UART service registered with the host, a central connected
// and a receiver for it; the test's thread stands in for the worker.
struct Rig {
    // up() must run before take_write(), which needs the registry and the receiver.
    BleServiceRegistry* registry = nullptr;
    BleServiceObject* nordic = nullptr;
    BleReceiverContext* receiver = nullptr;
    nwp_ble::Central* central = nullptr;
    nwp_ble::Address peer{};

    void up(nwp_ble::Central& c) {
        central = &c;
        start_processor();
        registry = ble_service_registry_alloc();
        for (int i = 0; i < BleServiceIndexCount; ++i) {
            BleServiceObject* service = make_service(static_cast<BleServiceIndex>(i));
            ble_service_registry_add_service_entry(registry, service);
            if (i == BleServiceIndexNordicUart) {
                nordic = service;
            }
        }
        advertise();
        c.connect();
        // 23 is the default ATT MTU of Bluetooth LE, so a larger value shows that the MTU exchange
        // is over as well as the connection. The link is tested for null before it is read.
        wait_for([&] { return c.connected() && host::link() && host::link()->mtu > 23; });
        peer = c.address();
        receiver = ble_receiver_alloc(peer.data());
        // Without this a later transfer confirmation would be remembered but not answered.
        ble_receiver_enable(receiver);
    }
    // One write event taken on "the worker": through the registry to the receiver.
    bool take_write() {
        if (!wait_for([] { return !radio().writes.empty(); })) {
            return false;
        }
        // Copied before pop_front(), which destroys the element.
        const rsi_ble_event_write_t write = radio().writes.front();
        radio().writes.pop_front();
        // The handle arrives as two bytes, low byte first: 0x1D, 0x00 gives 0x001D.
        const uint16_t handle = static_cast<uint16_t>(write.handle[0] | write.handle[1] << 8);
        const BleServiceRegistryEntry* entry = ble_service_registry_get_service_entry(registry, handle);
        // A handle no service owns yields no entry, and the receiver is then not called.
        return entry != nullptr &&
               ble_receiver_process_write_request(receiver, entry->service, entry->char_index,
                                                  handle, write.length, write.att_value);
    }
};

// The transmitter's Set queue runs on this loop, as on the worker's.
struct Loop {
    QoroEventLoop* loop = nullptr;
    bool running = false;
};

Loop& loop() {
    static Loop instance;
    return instance;
}

// Runs the transmitter on a thread of its own, so that sending from the test's thread crosses
// threads. The transmitter is stored first because the thread's function captures nothing and
// reads it from radio().
void start_loop(BleTransmitter* transmitter) {
    radio().transmitter = transmitter;
    QoroThread* thread = qoro_thread_alloc_ex(
        "BleWorker", 3072,
        [](void*) -> int32_t {
            // The loop is created, subscribed and given its callback on the same thread that then
            // runs it.
            loop().loop = qoro_event_loop_alloc();
            ble_transmitter_subscribe(radio().transmitter, loop().loop, nullptr);
            qoro_event_loop_set_custom_event_callback(
                loop().loop,
                [](uint32_t events, void*) {
                    // Bit 0 is the request to enable notifications. Tests raise it with
                    // qoro_event_loop_set_custom_event(), so the enabling happens on the loop's
                    // thread.
                    if (events & 1) {
                        ble_transmitter_enable_notifications(radio().transmitter);
                    }
                },
                nullptr);
            loop().running = true;
            qoro_event_loop_run(loop().loop);
            return 0;
        },
        nullptr);
    qoro_thread_set_priority(thread, QoroThreadPriorityHigh);
    qoro_thread_start(thread);
    wait_for([] { return loop().running; });
}

}  // namespace

// Shows that a CCCD write finishes within the receiver, without waiting for a confirmation from
// elsewhere.
TEST(BleNwpTransport, ACccdWriteIsAnsweredAtOnceAndNothingGoesToTheOtherSide) {
    nwp_ble::Central central;
    bool taken = false;
    sim::Time asked = 0;
    in_thread([&] {
        Rig rig;
        rig.up(central);
        // Read on the board's clock, the same one that stamps the central's result, so the two can
        // be subtracted.
        asked = sim::Board::get().now();
        central.subscribe(0x1D, false, true);
        // The answer is sent within this call, and the central's result is only awaited after it.
        taken = rig.take_write();
        wait_for([&] { return central.result().has_value(); });
    });
    EXPECT_TRUE(taken);
    ASSERT_TRUE(central.result().has_value());
    EXPECT_EQ(central.result()->error, 0);
    EXPECT_LT(central.result()->at - asked, 50 * sim::kMillisecond);
    EXPECT_TRUE(fakes().frames.empty());
    // One plain write response means the receiver took its stored branch: a pending write would
    // have sent none yet, and a refused one an error response.
    EXPECT_EQ(host::call_count("rsi_ble_gatt_write_response"), 1u);
}

// A busy host makes the transmitter try again, but the retry is logged once until a reset allows
// it to be logged again.
TEST(BleNwpTransport, ThreeBusyIndicationsThenSuccessLogOneRetryAgainAfterAReset) {
    nwp_ble::Central central;
    bool sent = false;
    bool sent_again = false;
    size_t retries_before_reset = 0;
    in_thread([&] {
        Rig rig;
        rig.up(central);
        BleTransmitter* transmitter = ble_transmitter_alloc();
        // Lets the confirmation callback report each finished indication to the transmitter.
        radio().transmitter = transmitter;
        // The next three calls fail as busy and the fourth goes through, so one chunk costs four
        // calls.
        sim::nwp::Processor::get().fail_next("rsi_ble_indicate_value",
                                             static_cast<sl_status_t>(RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS), 3);
        const uint8_t value[4] = {1, 2, 3, 4};
        // 0x1C is the value handle of the second characteristic. The last argument, 0x02, sends
        // the chunk as an indication, while the tests below pass 0x01 for a notification.
        sent = ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, sizeof(value), value, 0x02);
        sim::nwp::Processor::get().fail_next("rsi_ble_indicate_value",
                                             static_cast<sl_status_t>(RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS), 3);
        ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, sizeof(value), value, 0x02);
        // Two chunks with three busy calls each have gone out by now, yet just one line is
        // expected.
        retries_before_reset = count_of("Indicate retry");
        ble_transmitter_reset(transmitter);  // a connection closed
        sim::nwp::Processor::get().fail_next("rsi_ble_indicate_value",
                                             static_cast<sl_status_t>(RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS), 3);
        sent_again = ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, sizeof(value), value, 0x02);
    });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(sent_again);
    EXPECT_EQ(retries_before_reset, 1u);
    EXPECT_EQ(count_of("Indicate retry"), 2u);
    // Three chunks at three failures and one success each make 12 calls.
    EXPECT_EQ(host::call_count("rsi_ble_indicate_value"), 12u);
    ASSERT_EQ(central.received().size(), 3u);
    EXPECT_TRUE(central.received()[0].indication);
    EXPECT_EQ(radio().confirmations, 3);
}

// Two chunks of value 7 meet a full buffer and are lost; the value 8, sent after space is
// reported, gets through.
TEST(BleNwpTransport, AFullBufferTimesOutOnceThenMoreDataRestoresIt) {
    nwp_ble::Central central;
    in_thread([&] {
        Rig rig;
        rig.up(central);
        BleTransmitter* transmitter = ble_transmitter_alloc();
        start_loop(transmitter);
        qoro_event_loop_set_custom_event(loop().loop, 1);
        // Gives the loop's thread time to enable notifications; otherwise the chunk would be held
        // for that reason and not for the full buffer.
        qoro_delay_ms(10);
        // A single failure is enough, since the transmitter then waits for the more-data event.
        sim::nwp::Processor::get().fail_next("rsi_ble_notify_value",
                                             static_cast<sl_status_t>(RSI_ERROR_BLE_DEV_BUF_FULL), 1);
        const uint8_t value[1] = {7};
        ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, 1, value, 0x01);
        // Leaves room for the timeout to pass and be logged before the second chunk is sent.
        qoro_delay_ms(600);
        ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, 1, value, 0x01);
        qoro_delay_ms(20);
        host::post_more_data();
        wait_for([] { return radio().more_data == 1; });
        // The count rises before the transmitter is told, so this pause lets it act on the news.
        qoro_delay_ms(10);
        const uint8_t after[1] = {8};
        ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, 1, after, 0x01);
        wait_for([&] { return !central.received().empty(); });
    });
    // The second chunk also finds the buffer full but must not log another timeout.
    EXPECT_EQ(count_of("Notify timeout"), 1u);
    EXPECT_EQ(count_of("Restore more data"), 1u);
    ASSERT_EQ(central.received().size(), 1u);
    EXPECT_THAT(central.received()[0].data, ElementsAre(8));
}

TEST(BleNwpTransport, NotificationsAreHeldUntilEnabled) {
    nwp_ble::Central central;
    // Starts at a value the test cannot produce, so the check for 0 passes only if the body really
    // measured it.
    size_t before_enable = 99;
    in_thread([&] {
        Rig rig;
        rig.up(central);
        BleTransmitter* transmitter = ble_transmitter_alloc();
        start_loop(transmitter);
        for (uint8_t i = 0; i < 3; ++i) {
            // The address of the loop variable is passed and the variable changes right after, so
            // the chunk's data must have been taken when the call returns. The values 0, 1 and 2
            // at the end confirm it.
            ble_transmitter_send_chunk(transmitter, rig.peer.data(), 0x1C, 1, &i, 0x01);
        }
        // Time enough for a chunk to arrive if it were not held.
        qoro_delay_ms(100);
        before_enable = central.received().size();
        qoro_event_loop_set_custom_event(loop().loop, 1);
        wait_for([&] { return central.received().size() == 3; });
    });
    EXPECT_EQ(before_enable, 0u);
    ASSERT_EQ(central.received().size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        // The held chunks come out in the order they were sent.
        EXPECT_THAT(central.received()[i].data, ElementsAre(i));
        EXPECT_FALSE(central.received()[i].indication);
    }
}
