// The transport on the board: a peer's writes through the receiver and the
// service object, values to the peer as indications with retries or as
// notifications through the worker loop's queue, against recording vendor calls.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ble_receiver.h"
#include "ble_service.h"
#include "ble_transmitter.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_thread.h"
#include "rsi_ble_apis.h"
#include "sim/testing/core_support.h"
#include "testing/ble_pack_builder.h"
#include "testing/ble_service_fakes.h"

using ble_testing::fakes;
using ble_testing::PackBuilder;
using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

using Bytes = std::vector<uint8_t>;

struct Notified {
    uint16_t handle;
    // A copy, because the transmitter frees its item soon after the notify call returns.
    Bytes data;
    uint32_t tick;
};

// The processor's side of the calls, recorded, with scripted statuses.
struct Radio {
    // Each call takes one status from the front, and an empty list means success. A test thus
    // scripts only the failures it needs.
    std::deque<int32_t> indicate_statuses;
    std::deque<int32_t> notify_statuses;
    // When true, the confirmation comes from inside the indicate call itself, the earliest moment
    // it can arrive.
    bool confirm_indications = true;
    int indicate_calls = 0;
    int write_responses = 0;
    int indicate_confirms = 0;
    std::vector<std::pair<uint16_t, uint8_t>> att_errors;
    std::vector<Notified> notified;
    // Must be set before a test sends an indication, since the vendor call below confirms through
    // it.
    BleTransmitter* transmitter = nullptr;
};

Radio& radio() {
    static Radio instance;
    return instance;
}

const uint8_t kPeer[6] = {1, 2, 3, 4, 5, 6};

// Runs a test body on a thread of the simulated kernel, where delays and semaphore waits can
// block, for at most 60 simulated seconds.
void in_thread(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    radio() = {};
    fakes() = {};
    // Kept in a static because the lambda below captures nothing and can reach the body only this
    // way.
    stored = std::move(body);
    sim::testing::boot_threads([] {
        // A failed ASSERT returns from the body alone, so the line after this one still runs and
        // the simulation can stop.
        stored();
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Moves on by one character after each match, so overlapping matches count as well.
size_t count_of(const std::string& text) {
    size_t count = 0;
    for (size_t at = log_text().find(text); at != std::string::npos;
         at = log_text().find(text, at + 1)) {
        ++count;
    }
    return count;
}

// The Nordic UART service, initialised and registered.
struct NordicRig {
    NordicRig() {
        // Only its address matters, as a non-null channel pointer. An int lies behind it, so it
        // must not be read as a channel.
        static int channel;
        queue = qoro_message_queue_alloc(6, sizeof(void*));
        service = ble_service_alloc(&service_config[BleServiceIndexNordicUart], queue,
                                    reinterpret_cast<IntercomChannel*>(&channel));
        // Gives characteristics 0 and 1 values of 237 bytes and characteristic 2 one of 4 bytes.
        // The refused-write test relies on that last length.
        deliver(BleServiceCommandInit, PackBuilder()
                                           .request(0, Bytes(237, 1))
                                           .request(1, Bytes(237, 2))
                                           .request(2, {3, 3, 3, 3})
                                           .bytes());
        // Drops the frames sent during initialisation, so tests count only those they cause.
        fakes().frames.clear();
    }
    // Plays the other side: wraps the pack in a service frame, passes it to the mailbox code and
    // then processes the message this leaves on the queue, all on the test's own thread.
    bool deliver(uint8_t command, const Bytes& pack) {
        Bytes frame = ble_testing::service_frame(command, BleServiceIndexNordicUart, 0, pack);
        ble_service_process_mailbox(service,
                                    reinterpret_cast<const BleIntercomFrameHeader*>(frame.data()));
        return process_next();
    }
    bool process_next() {
        BleServiceObjectMessage* message = nullptr;
        // With no wait, the message must already be queued. If it is not, the expectation fails
        // and the null check below keeps the test from crashing.
        EXPECT_EQ(qoro_message_queue_get(queue, &message, 0), QoroStatusOk);
        return message != nullptr && ble_service_process(message).result;
    }
    uint16_t handle(uint16_t index) {
        return ble_characteristic_get_handle(ble_service_get_char(service, index));
    }

    QoroMessageQueue* queue;
    BleServiceObject* service;
};

// What the worker does with the service's confirm: hand it to the receiver.
void route_confirms(BleReceiverContext* receiver) {
    for (const ble_testing::Confirm& confirm : fakes().confirms) {
        ble_receiver_transfer_confirm(receiver, confirm.handle, confirm.cccd_value);
    }
    // Each confirm is handed over once, so a second call without new confirms does nothing.
    fakes().confirms.clear();
}

TEST(BleTransport, DescriptorWriteIsAnsweredAtOnceAndStaysHere) {
    in_thread([] {
        NordicRig rig;
        BleReceiverContext* receiver = ble_receiver_alloc(kPeer);
        ble_receiver_enable(receiver);
        // The CCCD is little-endian, so these bytes read as 2, the indication bit.
        Bytes cccd = {0x02, 0x00};
        // The descriptor sits directly after its value in the attribute table, hence the handle
        // plus one.
        uint16_t cccd_handle = rig.handle(1) + 1;
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 1, cccd_handle, 2,
                                                       cccd.data()));
        EXPECT_EQ(radio().write_responses, 1);
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(rig.service, 1)), 2);
        // An empty queue and no frames show that the write was settled locally, without asking the
        // other side.
        EXPECT_EQ(qoro_message_queue_get_count(rig.queue), 0u);
        EXPECT_TRUE(fakes().frames.empty());
        // Writing the same value again changes nothing but must still be answered, or the peer
        // would wait for its response.
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 1, cccd_handle, 2,
                                                       cccd.data()));
        EXPECT_EQ(radio().write_responses, 2);
    });
}

TEST(BleTransport, ValueWriteIsAnsweredAfterTheOtherSideAcknowledges) {
    in_thread([] {
        NordicRig rig;
        BleReceiverContext* receiver = ble_receiver_alloc(kPeer);
        ble_receiver_enable(receiver);
        Bytes value(20, 0x42);
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 0, rig.handle(0),
                                                       value.size(), value.data()));
        // The handle stays pending until the other side acknowledges, which is what delays the
        // write response.
        EXPECT_EQ(ble_receiver_pending_handle(receiver), rig.handle(0));
        rig.process_next();  // the Run: the Update Request goes out
        EXPECT_EQ(fakes().frames.size(), 1u);
        route_confirms(receiver);
        EXPECT_EQ(radio().write_responses, 0);
        // The acknowledgement arrives as an Update response for characteristic 0; only the confirm
        // it produces may trigger the answer to the peer.
        rig.deliver(BleServiceCommandUpdate, PackBuilder().response(0, 1).bytes());
        route_confirms(receiver);
        EXPECT_EQ(radio().write_responses, 1);
        EXPECT_EQ(ble_receiver_pending_handle(receiver), 0);
        route_confirms(receiver);
        EXPECT_EQ(radio().write_responses, 1);
    });
}

TEST(BleTransport, AcknowledgementBeforeEnablingIsAnsweredAtEnabling) {
    in_thread([] {
        NordicRig rig;
        BleReceiverContext* receiver = ble_receiver_alloc(kPeer);
        Bytes value = {1, 2};
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 2, rig.handle(2), 2,
                                                       value.data()));
        rig.process_next();
        rig.deliver(BleServiceCommandUpdate, PackBuilder().response(2, 1).bytes());
        route_confirms(receiver);
        // The acknowledgement has come, but the receiver is not enabled yet and must remember it
        // instead of answering.
        EXPECT_EQ(radio().write_responses, 0);
        ble_receiver_enable(receiver);
        EXPECT_EQ(radio().write_responses, 1);
        // A late acknowledgement for it finds nothing waiting.
        ble_receiver_transfer_confirm(receiver, rig.handle(2), 0);
        EXPECT_EQ(radio().write_responses, 1);
    });
}

TEST(BleTransport, RefusedWriteGetsAnErrorAndFreesTheReceiver) {
    in_thread([] {
        NordicRig rig;
        BleReceiverContext* receiver = ble_receiver_alloc(kPeer);
        ble_receiver_enable(receiver);
        // One byte more than the 4 bytes NordicRig set up for characteristic 2.
        Bytes too_long(5, 9);
        uint32_t before = qoro_get_tick();
        // The call returns true even for a refused write, because it was dealt with: the peer got
        // an ATT error in place of a response.
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 2, rig.handle(2),
                                                       too_long.size(), too_long.data()));
        ASSERT_EQ(radio().att_errors.size(), 1u);
        EXPECT_EQ(radio().att_errors[0].first, rig.handle(2));
        // The ATT code for an invalid attribute value length. The 0x03 expected further down is
        // the one for a write that is not permitted.
        EXPECT_EQ(radio().att_errors[0].second, 0x0D);
        Bytes one = {1};
        ASSERT_TRUE(ble_receiver_process_write_request(receiver, rig.service, 1, rig.handle(1), 1,
                                                       one.data()));
        EXPECT_EQ(radio().att_errors.at(1).second, 0x03);
        // Both refusals finish within 100 ticks, so the first left nothing pending for the second
        // to wait on.
        EXPECT_LT(qoro_get_tick() - before, 100u);
        EXPECT_EQ(radio().write_responses, 0);
    });
}

TEST(BleTransport, IndicationRetriesLogOncePerConnection) {
    in_thread([] {
        BleTransmitter* transmitter = ble_transmitter_alloc();
        radio().transmitter = transmitter;
        Bytes value = {7};
        for (int connection = 0; connection < 2; ++connection) {
            // Three busy answers and then success use all four attempts, with three pauses of 100
            // ms, hence the 300 ticks checked below.
            radio().indicate_statuses = {-39, -39, -39, 0};
            uint32_t start = qoro_get_tick();
            EXPECT_TRUE(
                ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
            EXPECT_GE(qoro_get_tick() - start, 300u);
            // This send retries too but adds no log line, as the canary has already fired on this
            // connection.
            radio().indicate_statuses = {-39, 0};
            EXPECT_TRUE(
                ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
            EXPECT_EQ(count_of("Indicate retry: 001C"), static_cast<size_t>(connection + 1));
            // Rearms the canary, so the second round logs once more and the count goes from 1 to
            // 2.
            ble_transmitter_reset(transmitter);
        }
        radio().indicate_statuses = {-39, -39, -39, -39};
        EXPECT_FALSE(ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
        // The status -39 printed as an unsigned 32-bit number.
        EXPECT_TRUE(log_contains("Indication failed: FFFFFFD9"));
        // Each round makes 4 + 2 calls, so two rounds give 12, and the 4 failed attempts bring it
        // to 16.
        EXPECT_EQ(radio().indicate_calls, 16);
    });
}

TEST(BleTransport, LateConfirmationNeverConfirmsTheNextIndication) {
    in_thread([] {
        BleTransmitter* transmitter = ble_transmitter_alloc();
        radio().transmitter = transmitter;
        // Sends still succeed at the radio, but no confirmation follows, so each one waits the
        // full 1000 ms.
        radio().confirm_indications = false;
        Bytes value = {7};
        EXPECT_FALSE(ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
        EXPECT_TRUE(log_contains("Indicate timeout expired"));
        ble_transmitter_indication_done(transmitter);  // the late one
        uint32_t start = qoro_get_tick();
        EXPECT_FALSE(ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
        // Had the late confirmation left a permit that counted, this send would have returned true
        // at once.
        EXPECT_GE(qoro_get_tick() - start, 1000u);
        // A failed send leaves nothing pending either.
        radio().indicate_statuses = {-5};
        EXPECT_FALSE(ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
        ble_transmitter_indication_done(transmitter);
        start = qoro_get_tick();
        EXPECT_FALSE(ble_transmitter_send_chunk(transmitter, kPeer, 0x1C, 1, value.data(), 0x02));
        EXPECT_GE(qoro_get_tick() - start, 1000u);
    });
}

// The worker: its loop runs the notification queue; custom event 1 is the
// end of connection set-up, 2 the processor's more-data event, 4 the close.
struct Worker {
    QoroEventLoop* loop = nullptr;
    BleTransmitter* transmitter = nullptr;
    bool running = false;
};

Worker& worker() {
    static Worker instance;
    return instance;
}

void start_worker() {
    // Allocated before the thread starts, because the thread's first steps subscribe it.
    worker().transmitter = ble_transmitter_alloc();
    radio().transmitter = worker().transmitter;
    QoroThread* thread = qoro_thread_alloc_ex(
        "BleWorker", 2048,
        [](void*) -> int32_t {
            worker().loop = qoro_event_loop_alloc();
            ble_transmitter_subscribe(worker().transmitter, worker().loop, nullptr);
            qoro_event_loop_set_custom_event_callback(
                worker().loop,
                [](uint32_t events, void*) {
                    // Events are bits, so one callback may carry several, handled in this order.
                    // With 1 and 4 together the reset comes last and notifications end up off.
                    if (events & 1)
                        ble_transmitter_enable_notifications(worker().transmitter);
                    if (events & 2)
                        ble_transmitter_need_more_data(worker().transmitter);
                    if (events & 4)
                        ble_transmitter_reset(worker().transmitter);
                },
                nullptr);
            // Set only after the subscription and the callback are in place. The loop at the end
            // of start_worker waits for it, so tests can use the loop pointer afterwards.
            worker().running = true;
            qoro_event_loop_run(worker().loop);
            return 0;
        },
        nullptr);
    qoro_thread_set_priority(thread, QoroThreadPriorityHigh);
    qoro_thread_start(thread);
    while (!worker().running) {
        qoro_delay_ms(1);
    }
}

void notify(uint16_t handle, uint8_t value) {
    // The CCCD value 0x01 lacks the indication bit, so this takes the queue. Passing the address
    // of a parameter is fine because the transmitter copies the byte before returning.
    EXPECT_TRUE(ble_transmitter_send_chunk(worker().transmitter, kPeer, handle, 1, &value, 0x01));
}

// The first byte of each accepted notification in sending order, which lets tests check both loss
// and order.
std::vector<uint8_t> notified_values() {
    std::vector<uint8_t> values;
    for (const Notified& n : radio().notified) values.push_back(n.data.at(0));
    return values;
}

TEST(BleTransport, NotificationsWaitUntilEnabled) {
    in_thread([] {
        start_worker();
        for (uint8_t i = 0; i < 3; ++i) notify(0x2A, i);
        qoro_delay_ms(100);
        EXPECT_TRUE(radio().notified.empty());
        EXPECT_EQ(ble_transmitter_queued_notifications(worker().transmitter), 3u);
        // The three items raised their edges while notifications were off, so only the drain
        // posted by enabling can send them.
        qoro_event_loop_set_custom_event(worker().loop, 1);
        qoro_delay_ms(10);
        EXPECT_EQ(notified_values(), (std::vector<uint8_t>{0, 1, 2}));
        notify(0x2A, 3);
        qoro_delay_ms(10);
        EXPECT_EQ(notified_values().size(), 4u);
        // A close discards what waits and turns notifications off again.
        qoro_event_loop_set_custom_event(worker().loop, 4);
        qoro_delay_ms(10);
        // Queued while notifications are off. The second close must discard it, so enabling again
        // sends nothing and the total stays at 4.
        notify(0x2A, 4);
        qoro_event_loop_set_custom_event(worker().loop, 4);
        qoro_delay_ms(10);
        EXPECT_EQ(ble_transmitter_queued_notifications(worker().transmitter), 0u);
        qoro_event_loop_set_custom_event(worker().loop, 1);
        qoro_delay_ms(10);
        EXPECT_EQ(notified_values().size(), 4u);
    });
}

TEST(BleTransport, FullBuffersTimeOutOnceThenDropUntilMoreData) {
    in_thread([] {
        start_worker();
        qoro_event_loop_set_custom_event(worker().loop, 1);
        qoro_delay_ms(10);
        // Only the first call is refused. Any later item offered to the radio would be accepted,
        // so an empty record proves that items were dropped without being offered.
        radio().notify_statuses = {-31};
        notify(0x2A, 1);
        qoro_delay_ms(10);
        notify(0x2A, 2);
        notify(0x2A, 3);
        // Value 1 waits 500 ms and times out. Values 2 and 3, queued meanwhile, are then discarded
        // without waits of their own, which leaves one log line instead of three.
        qoro_delay_ms(600);
        EXPECT_EQ(count_of("Notify timeout"), 1u);
        EXPECT_TRUE(radio().notified.empty());
        notify(0x2A, 4);
        qoro_delay_ms(10);
        EXPECT_TRUE(radio().notified.empty());
        // The worker is no longer blocked, so its loop can handle this event. It ends the dropping
        // but does not bring back values 1 to 4.
        qoro_event_loop_set_custom_event(worker().loop, 2);
        qoro_delay_ms(10);
        EXPECT_TRUE(log_contains("Restore more data"));
        notify(0x2A, 5);
        qoro_delay_ms(10);
        EXPECT_EQ(notified_values(), (std::vector<uint8_t>{5}));
    });
}

TEST(BleTransport, FullBufferResendsOnMoreData) {
    in_thread([] {
        start_worker();
        qoro_event_loop_set_custom_event(worker().loop, 1);
        qoro_delay_ms(10);
        radio().notify_statuses = {-31};
        notify(0x2A, 1);
        notify(0x2A, 2);
        qoro_delay_ms(100);
        // The more-data event comes from the processor's event thread.
        ble_transmitter_need_more_data(worker().transmitter);
        qoro_delay_ms(10);
        // Value 1 is sent again before value 2 leaves the queue, so the order holds.
        EXPECT_EQ(notified_values(), (std::vector<uint8_t>{1, 2}));
        EXPECT_FALSE(log_contains("Notify timeout"));
    });
}

}  // namespace

// The vendor calls are defined here at global scope, so the receiver and transmitter link against
// them and every call lands in the shared Radio record.
int32_t rsi_ble_gatt_write_response(const uint8_t*, uint8_t) {
    ++radio().write_responses;
    return 0;
}

int32_t rsi_ble_indicate_confirm(const uint8_t*) {
    ++radio().indicate_confirms;
    return 0;
}

int32_t rsi_ble_att_error_response(const uint8_t*, uint16_t handle, uint8_t, uint8_t error) {
    radio().att_errors.emplace_back(handle, error);
    return 0;
}

int32_t rsi_ble_indicate_value(const uint8_t*, uint16_t, uint16_t, const uint8_t*) {
    ++radio().indicate_calls;
    int32_t status = 0;
    if (!radio().indicate_statuses.empty()) {
        status = radio().indicate_statuses.front();
        radio().indicate_statuses.pop_front();
    }
    // The central confirms at once.
    if (status == 0 && radio().confirm_indications) {
        // Runs before the status is returned, so the transmitter must have stored its pending
        // handle before calling; otherwise the confirmation would be lost and the send would time
        // out.
        ble_transmitter_indication_done(radio().transmitter);
    }
    return status;
}

int32_t rsi_ble_notify_value(const uint8_t*, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    int32_t status = 0;
    if (!radio().notify_statuses.empty()) {
        status = radio().notify_statuses.front();
        radio().notify_statuses.pop_front();
    }
    // Refused notifications are not recorded, so the list holds just what the radio accepted.
    if (status == 0) {
        radio().notified.push_back({handle, Bytes(data, data + data_len), qoro_get_tick()});
    }
    return status;
}
