// The worker's event queue on the board: what is queued and when it is
// discarded, dispatch in order through the handler table, a full queue
// (events dropped after 100 ms, a disconnection kept), and unsubscription.
#include "ble_nwp_event_processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread.h"
#include "sim/testing/core_support.h"

using sim::testing::log_contains;

namespace {

// The payload is copied while the handler runs, so checks made after the loop has stopped do not
// depend on the event's own buffer.
struct Handled {
    BleIncomingNwpEventType type;
    std::vector<uint8_t> data;
};

// State shared by the test bodies and the handlers. The handlers are plain function pointers in a
// constant table and cannot capture anything, so they reach it through recorder().
struct Recorder {
    std::vector<Handled> handled;
    // Has to be set before the loop runs, because record() stops this loop; tests that never run a
    // loop leave it null.
    QoroEventLoop* loop = nullptr;
    // The type whose handler ends qoro_event_loop_run(), which makes it the last event a test
    // expects.
    BleIncomingNwpEventType stop_on = BleIncomingNwpEventTypeExit;
    // Makes every handler report failure, though the event is still recorded.
    bool fail = false;
    // Runs inside the SmpResponse handler, which lets a test spawn an event in the middle of a
    // drain.
    void (*on_smp_response)() = nullptr;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Only its address counts: it is the context given to the processor, and record() checks that the
// same pointer comes back.
int worker_token;

// A handler is not told which event type it was called for, so each table entry is its own
// instantiation and the template argument supplies the type.
template <BleIncomingNwpEventType Type>
bool record(size_t data_size, void* data, void* context) {
    EXPECT_EQ(context, &worker_token);
    auto* bytes = static_cast<uint8_t*>(data);
    // An event without data arrives with size 0, which makes the range empty and stores an empty
    // vector. Recording comes before the hook and the stop, so both see the current event already
    // listed.
    recorder().handled.push_back({Type, std::vector<uint8_t>(bytes, bytes + data_size)});
    if (Type == BleIncomingNwpEventTypeSmpResponse && recorder().on_smp_response != nullptr) {
        recorder().on_smp_response();
    }
    if (Type == recorder().stop_on) {
        qoro_event_loop_stop(recorder().loop);
    }
    return !recorder().fail;
}

// Runs a test body on a thread of the simulated board, for at most 10 seconds of board time. The
// body is parked in a static because the lambda given to boot_threads captures nothing.
void in_thread(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    // One recorder serves the whole program, so leftovers of an earlier test are cleared here.
    // Bodies must therefore set its fields themselves, after this point.
    recorder() = {};
    stored = std::move(body);
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done, 10 * sim::kSecond);
}

// An empty payload is passed as a null pointer with size 0, as for an event that carries no data.
void spawn(BleIncomingNwpEventProcessor* processor, BleIncomingNwpEventType type,
           std::vector<uint8_t> data = {}) {
    ble_incoming_nwp_event_processor_spawn_event(processor, type, data.size(),
                                                 data.empty() ? nullptr : data.data());
}

// Reduces the record to the types in dispatch order, so a test can compare the whole sequence at
// once.
std::vector<BleIncomingNwpEventType> handled_types() {
    std::vector<BleIncomingNwpEventType> types;
    for (const Handled& handled : recorder().handled) {
        types.push_back(handled.type);
    }
    return types;
}

}  // namespace

// Defines the table the header leaves to the worker. Entries are found by enum value, so their
// order must follow BleIncomingNwpEventType: index 4 is Disconnected, index 12 is Mtu. Unknown (0)
// and DataTransmit (11) have no handler, so these tests must not dispatch them.
const BleWorkerEventHandler event_handlers[BleIncomingNwpEventTypeCount] = {
    nullptr,
    record<BleIncomingNwpEventTypeExit>,
    record<BleIncomingNwpEventTypeForgetPaired>,
    record<BleIncomingNwpEventTypeConnected>,
    record<BleIncomingNwpEventTypeDisconnected>,
    record<BleIncomingNwpEventTypePhyUpdateComplete>,
    record<BleIncomingNwpEventTypeConnUpdate>,
    record<BleIncomingNwpEventTypeDataLengthChange>,
    record<BleIncomingNwpEventTypeReceiveRemoteFeatures>,
    record<BleIncomingNwpEventTypeReadRequest>,
    record<BleIncomingNwpEventTypeWrite>,
    nullptr,
    record<BleIncomingNwpEventTypeMtu>,
    record<BleIncomingNwpEventTypeSmpResponse>,
    record<BleIncomingNwpEventTypeSmpEncryptStarted>,
    record<BleIncomingNwpEventTypeSmpLtkRequest>,
    record<BleIncomingNwpEventTypeSmpSecurityKeys>,
    record<BleIncomingNwpEventTypeSmpPairingFailed>,
};

// The loop is never run here, so whatever is queued stays queued and the counts show exactly what
// spawning and unsubscribing did.
TEST(BleNwpEventProcessor, DiscardsEventsUntilSubscribedAndAfterUnsubscribed) {
    in_thread([] {
        BleIncomingNwpEventProcessor* processor =
            ble_incoming_nwp_event_processor_alloc(&worker_token);
        spawn(processor, BleIncomingNwpEventTypeMtu, {1, 2});
        // The log gives the numeric type: 12 is Mtu, and 10 further down is Write.
        EXPECT_TRUE(log_contains("Processor stopped, discard event: 12"));
        EXPECT_EQ(ble_incoming_nwp_event_processor_queued(processor), 0u);

        QoroEventLoop* loop = qoro_event_loop_alloc();
        ble_incoming_nwp_event_processor_subscribe(processor, loop);
        spawn(processor, BleIncomingNwpEventTypeConnected, {9});
        spawn(processor, BleIncomingNwpEventTypeSmpSecurityKeys, {8});
        // Both events are accepted now that the processor is subscribed, and they stay because
        // nothing takes them.
        EXPECT_EQ(ble_incoming_nwp_event_processor_queued(processor), 2u);
        // Queued but never taken: freed unprocessed.
        ble_incoming_nwp_event_processor_unsubscribe(processor, loop);
        EXPECT_EQ(ble_incoming_nwp_event_processor_queued(processor), 0u);
        spawn(processor, BleIncomingNwpEventTypeWrite, {7});
        EXPECT_TRUE(log_contains("Processor stopped, discard event: 10"));
        // Neither the discarded events nor the two freed by unsubscribing reached a handler.
        EXPECT_TRUE(recorder().handled.empty());
        qoro_event_loop_free(loop);
    });
}

// Three events are queued before the loop starts, so their order and their data are fixed by the
// time the first handler runs.
TEST(BleNwpEventProcessor, DispatchesCopiesInOrderAndLogsFailedEvents) {
    in_thread([] {
        BleIncomingNwpEventProcessor* processor =
            ble_incoming_nwp_event_processor_alloc(&worker_token);
        QoroEventLoop* loop = qoro_event_loop_alloc();
        recorder().loop = loop;
        ble_incoming_nwp_event_processor_subscribe(processor, loop);
        std::vector<uint8_t> record = {1, 2, 3, 4, 5, 6, 7};
        spawn(processor, BleIncomingNwpEventTypeDisconnected, record);
        record.assign(record.size(), 0);  // the queue holds its own copy
        spawn(processor, BleIncomingNwpEventTypeReadRequest, {0x1A, 0});
        // Exit is the default stop_on, so its handler ends the run after the third event.
        spawn(processor, BleIncomingNwpEventTypeExit);
        // A failing handler must not end the dispatch: the first event already returns false, yet
        // the other two are still expected.
        recorder().fail = true;
        qoro_event_loop_run(loop);
        // Fatal on a mismatch, because the checks below index the vector.
        ASSERT_EQ(recorder().handled.size(), 3u);
        EXPECT_EQ(recorder().handled[0].type, BleIncomingNwpEventTypeDisconnected);
        EXPECT_EQ(recorder().handled[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(recorder().handled[1].type, BleIncomingNwpEventTypeReadRequest);
        EXPECT_TRUE(recorder().handled[2].data.empty());
        // The message holds type and payload size: Disconnected is 4 with 7 bytes, ReadRequest 9
        // with 2, Exit 1 with none.
        EXPECT_TRUE(log_contains("Failed event: 4, sz: 7"));
        EXPECT_TRUE(log_contains("Failed event: 9, sz: 2"));
        EXPECT_TRUE(log_contains("Failed event: 1, sz: 0"));
        ble_incoming_nwp_event_processor_unsubscribe(processor, loop);
        qoro_event_loop_free(loop);
    });
}

// Nobody drains the queue while it fills: the 21st event waits 100 ms and
// is dropped; a disconnection or a stop is kept and goes in once there is
// room, before anything spawned after it.
TEST(BleNwpEventProcessor, FullQueueDropsAfterATimeoutButKeepsDisconnectionsAndStops) {
    in_thread([] {
        BleIncomingNwpEventProcessor* processor =
            ble_incoming_nwp_event_processor_alloc(&worker_token);
        QoroEventLoop* loop = qoro_event_loop_alloc();
        recorder().loop = loop;
        recorder().stop_on = BleIncomingNwpEventTypeExit;
        ble_incoming_nwp_event_processor_subscribe(processor, loop);
        // Twenty events match BLE_INCOMING_NWP_EVENT_QUEUE_SIZE, so the queue is exactly full.
        // Each carries its index, which lets the check on the last one prove that none was lost or
        // moved.
        for (int i = 0; i < 20; ++i) {
            spawn(processor, BleIncomingNwpEventTypeConnUpdate, {static_cast<uint8_t>(i)});
        }
        uint32_t before = qoro_get_tick();
        spawn(processor, BleIncomingNwpEventTypeMtu, {23, 0});
        // Unsigned subtraction keeps the difference right even if the tick counter wraps between
        // the two readings.
        uint32_t waited = qoro_get_tick() - before;
        EXPECT_GE(waited, 100u);
        // The upper bound shows that the timeout was waited for once and not repeated.
        EXPECT_LT(waited, 110u);
        EXPECT_TRUE(log_contains("Queue full, drop event: 12"));

        spawn(processor, BleIncomingNwpEventTypeDisconnected, {6, 6, 6, 6, 6, 6, 0});
        // The disconnection takes one of the BLE_INCOMING_NWP_EVENT_HELD_MAX places, 4 in all,
        // instead of being dropped like the MTU event.
        EXPECT_EQ(ble_incoming_nwp_event_processor_held(processor), 1u);
        // Still no room: a later event cannot pass the kept disconnection.
        spawn(processor, BleIncomingNwpEventTypePhyUpdateComplete, {2, 2});
        EXPECT_TRUE(log_contains("Queue full, drop event: 5"));
        EXPECT_EQ(ble_incoming_nwp_event_processor_held(processor), 1u);

        // A stop is kept too: its caller waits for it.
        spawn(processor, BleIncomingNwpEventTypeExit);
        EXPECT_EQ(ble_incoming_nwp_event_processor_held(processor), 2u);

        // The loop drains; the kept events take the first free slots, in order.
        qoro_event_loop_run(loop);
        // Twenty-two events are handled: the 20 that filled the queue, then the two kept ones. Mtu
        // and PhyUpdateComplete are absent because they were dropped.
        std::vector<BleIncomingNwpEventType> expected(20, BleIncomingNwpEventTypeConnUpdate);
        expected.push_back(BleIncomingNwpEventTypeDisconnected);
        expected.push_back(BleIncomingNwpEventTypeExit);
        EXPECT_EQ(handled_types(), expected);
        EXPECT_EQ(recorder().handled[19].data, std::vector<uint8_t>{19});
        EXPECT_EQ(ble_incoming_nwp_event_processor_held(processor), 0u);
        ble_incoming_nwp_event_processor_unsubscribe(processor, loop);
        qoro_event_loop_free(loop);
    });
}

// An event spawned while the queue drains comes after the kept disconnection.
TEST(BleNwpEventProcessor, KeptDisconnectionStaysAheadOfLaterEvents) {
    in_thread([] {
        // Static so that the captureless lambda below can use it; only such a lambda converts to
        // the plain function pointer in the recorder.
        static BleIncomingNwpEventProcessor* processor;
        processor = ble_incoming_nwp_event_processor_alloc(&worker_token);
        QoroEventLoop* loop = qoro_event_loop_alloc();
        recorder().loop = loop;
        // The MTU event is expected last, so it ends the loop; stopping on an earlier type would
        // leave it unhandled.
        recorder().stop_on = BleIncomingNwpEventTypeMtu;
        ble_incoming_nwp_event_processor_subscribe(processor, loop);
        // Nineteen events plus the SmpResponse fill the 20 places, which forces the disconnection
        // that follows to be kept.
        for (int i = 0; i < 19; ++i) {
            spawn(processor, BleIncomingNwpEventTypeConnUpdate);
        }
        // Its handler spawns the MTU event, as the vendor thread would meanwhile.
        spawn(processor, BleIncomingNwpEventTypeSmpResponse);
        spawn(processor, BleIncomingNwpEventTypeDisconnected, {1, 1, 1, 1, 1, 1, 0});
        ASSERT_EQ(ble_incoming_nwp_event_processor_held(processor), 1u);
        static auto spawn_mtu = [] { spawn(processor, BleIncomingNwpEventTypeMtu, {0, 1}); };
        recorder().on_smp_response = spawn_mtu;
        qoro_event_loop_run(loop);
        // By the time the MTU event is spawned the queue has been draining for a while, yet the
        // disconnection must still come first.
        std::vector<BleIncomingNwpEventType> expected(19, BleIncomingNwpEventTypeConnUpdate);
        expected.push_back(BleIncomingNwpEventTypeSmpResponse);
        expected.push_back(BleIncomingNwpEventTypeDisconnected);
        expected.push_back(BleIncomingNwpEventTypeMtu);
        EXPECT_EQ(handled_types(), expected);
        ble_incoming_nwp_event_processor_unsubscribe(processor, loop);
        qoro_event_loop_free(loop);
    });
}

// Unsubscribing has to clear both stores, the full queue and the kept events, without calling a
// handler.
TEST(BleNwpEventProcessor, UnsubscribingFreesAKeptDisconnection) {
    in_thread([] {
        BleIncomingNwpEventProcessor* processor =
            ble_incoming_nwp_event_processor_alloc(&worker_token);
        QoroEventLoop* loop = qoro_event_loop_alloc();
        ble_incoming_nwp_event_processor_subscribe(processor, loop);
        for (int i = 0; i < 20; ++i) {
            spawn(processor, BleIncomingNwpEventTypeConnUpdate);
        }
        spawn(processor, BleIncomingNwpEventTypeDisconnected, {1, 1, 1, 1, 1, 1, 0});
        ASSERT_EQ(ble_incoming_nwp_event_processor_held(processor), 1u);
        ble_incoming_nwp_event_processor_unsubscribe(processor, loop);
        EXPECT_EQ(ble_incoming_nwp_event_processor_held(processor), 0u);
        EXPECT_EQ(ble_incoming_nwp_event_processor_queued(processor), 0u);
        EXPECT_TRUE(recorder().handled.empty());
        qoro_event_loop_free(loop);
    });
}

// Does not use in_thread(), since the body is expected never to finish.
TEST(BleNwpEventProcessor, UnknownEventTypesAreFatal) {
    static bool done = false;
    sim::testing::boot_threads([] {
        // BleIncomingNwpEventTypeCount is 18, one past the last real type, SmpPairingFailed at 17,
        // so it is the smallest value out of range.
        ble_incoming_nwp_event_free(
            ble_incoming_nwp_event_alloc(BleIncomingNwpEventTypeCount, 0, nullptr));
        done = true;
    });
    EXPECT_TRUE(sim::testing::halted_with("qoro_assert failed"));
    // Still false because the assert stops the thread before it gets past the allocation and
    // release.
    EXPECT_FALSE(done);
}
