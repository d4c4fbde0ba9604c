// The event loop: turn-taking, subscription kinds, pended calls, custom
// events, stop, free and the owner rule. Every loop runs in thread "Loop".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_threads;
using ::testing::ElementsAre;

namespace {

// Shared between the host-side test body and the simulated threads. The tests compare the whole of
// `seen`, and stop_after counts its entries from zero, so each test needs these three in their
// initial state. They are globals because the thread bodies are lambdas without captures.
bool done = false;
std::vector<std::string> seen;
QoroEventLoop* loop = nullptr;

// Advances the simulated board until the thread body has returned, for at most `within` of
// simulated time. A body that crashes or blocks never sets `done`, so the first assertion catches
// it. A failed ASSERT leaves only this helper: the expectations after the call in the test still
// run.
void run(sim::Time within = 10 * sim::kSecond) {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, within));
    ASSERT_FALSE(sim::Board::get().halted()) << sim::testing::log_text();
}

// Used in place of run() by the tests that expect a crash, where the body does not reach its end
// and `done` stays false.
bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

// Passes `body` through the thread's context pointer, which leaves no room for other arguments.
// This is why the bodies are lambdas without captures, which convert to a plain function pointer,
// and why they share values with the tests through static locals.
QoroThread* start_thread(const char* name, void (*body)(),
                         QoroThreadPriority priority = QoroThreadPriorityNormal) {
    QoroThread* thread = qoro_thread_alloc_ex(
        name, 4096,
        [](void* context) -> int32_t {
            reinterpret_cast<void (*)()>(context)();
            return 0;
        },
        reinterpret_cast<void*>(body));
    // Set before the start, so that the body has the requested priority from its first line.
    qoro_thread_set_priority(thread, priority);
    qoro_thread_start(thread);
    return thread;
}

// Boots, then runs `body` in thread "Loop"; the test is done when it returns.
void in_loop_thread(void (*body)()) {
    // The boot and thread lambdas cannot capture `body`, so it travels through a static. A second
    // call would replace it, which allows one body at a time.
    static void (*stored)() = nullptr;
    stored = body;
    boot_threads([] {
        start_thread("Loop", [] {
            stored();
            done = true;
        });
    });
}

// Raises Timer0 with `isr` as its handler.
void raise_interrupt(void (*isr)()) {
    // Null only before the first call, so it also tells whether the handler is installed. Later
    // calls just swap the pointer that the installed handler calls.
    static void (*stored)() = nullptr;
    if (stored == nullptr) {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { stored(); }, nullptr);
    }
    // Must come before the interrupt is made pending: the handler may run at once and calls
    // whatever is stored.
    stored = isr;
    NVIC_SetPendingIRQ(TIMER0_IRQn);
}

std::string current_name() {
    return pcTaskGetName(xTaskGetCurrentTaskHandle());
}

// Returns a queue of four places holding the values 0 to items - 1. `items` must not exceed 4,
// since the puts do not wait for room. The items go in before any loop watches the queue, so a
// loop learns of them from the object's level, not from a notification.
QoroMessageQueue* queue_with(uint32_t items) {
    QoroMessageQueue* queue = qoro_message_queue_alloc(4, sizeof(uint32_t));
    for (uint32_t i = 0; i < items; ++i) {
        qoro_message_queue_put(queue, &i, 0);
    }
    return queue;
}

// A level callback that takes one item and records the context's text.
void take_one(QoroEventLoopObject* object, void* context) {
    // The timeout of 0 keeps the callback from blocking its loop. The text is recorded whether or
    // not an item came, so `seen` counts calls rather than items. `context` must point to a C
    // string.
    uint32_t item = 0;
    qoro_message_queue_get(static_cast<QoroMessageQueue*>(object), &item, 0);
    seen.push_back(static_cast<const char*>(context));
}

// Stops the loop once `count` things were seen.
void stop_after(size_t count) {
    // Called at the end of a callback, after its own entry was added, so that the call which
    // reaches `count` is the one that stops the loop.
    if (seen.size() >= count) {
        qoro_event_loop_stop(loop);
    }
}

}  // namespace

// All three objects are ready before the loop runs, so the order comes from the waiting list
// alone: A, B, C by subscription. After A's first call the list is B, C, A. Two more passes serve
// B and C, and then A is alone with its last two items.
TEST(EventLoopDispatch, ReadyObjectsTakeTurnsOneCallbackPerWake) {
    static QoroMessageQueue* a;
    static QoroMessageQueue* b;
    static QoroSemaphore* c;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        a = queue_with(3);
        b = queue_with(1);
        // One token of at most one: the semaphore is ready at the start and, once acquired, not
        // again.
        c = qoro_semaphore_alloc(1, 1);
        qoro_event_loop_subscribe_message_queue(
            loop, a, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void* context) {
                take_one(object, context);
                if (seen.size() == 1) {
                    // Runs in the next pass, after that pass's one object.
                    qoro_event_loop_pend_callback(
                        loop, [](void*) { seen.push_back("pended"); }, nullptr);
                }
                // Six entries are three from A and one each from B, C and the pended call. Only
                // A's callback checks the count, so the test relies on A making the last entry.
                stop_after(6);
            },
            const_cast<char*>("A"));
        qoro_event_loop_subscribe_message_queue(loop, b, QoroEventLoopEventIn, take_one,
                                                const_cast<char*>("B"));
        qoro_event_loop_subscribe_semaphore(
            loop, c, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void*) {
                // Takes the only token. Left in place, it would keep the level true and C would be
                // called again.
                qoro_semaphore_acquire(static_cast<QoroSemaphore*>(object), 0);
                seen.push_back("C");
            },
            nullptr);
        qoro_event_loop_run(loop);
        // Objects have to be unsubscribed before the loop is freed, because freeing it with one
        // still on the waiting list is fatal.
        qoro_event_loop_unsubscribe(loop, a);
        qoro_event_loop_unsubscribe(loop, b);
        qoro_event_loop_unsubscribe(loop, c);
        qoro_event_loop_free(loop);
    });
    run();
    // A, still ready after its first call, goes behind B and C; B and C
    // get a pass each.
    EXPECT_THAT(seen, ElementsAre("A", "B", "pended", "C", "A", "A"));
}

// Three items in each queue make six callbacks. A loop that emptied one queue before turning to
// the other would give A, A, A, B, B, B.
TEST(EventLoopDispatch, TwoBusyQueuesAreServedAlternately) {
    static QoroMessageQueue* a;
    static QoroMessageQueue* b;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        a = queue_with(3);
        b = queue_with(3);
        auto take_and_stop = [](QoroEventLoopObject* object, void* context) {
            take_one(object, context);
            stop_after(6);
        };
        qoro_event_loop_subscribe_message_queue(loop, a, QoroEventLoopEventIn, take_and_stop,
                                                const_cast<char*>("A"));
        qoro_event_loop_subscribe_message_queue(loop, b, QoroEventLoopEventIn, take_and_stop,
                                                const_cast<char*>("B"));
        qoro_event_loop_run(loop);
        // The items left in both queues together. Zero shows that the six calls took six items,
        // one per call.
        seen.push_back(
            std::to_string(qoro_message_queue_get_count(a) + qoro_message_queue_get_count(b)));
    });
    run();
    EXPECT_THAT(seen, ElementsAre("A", "B", "A", "B", "A", "B", "0"));
}

// Level runs at the first pass for an object already ready; Edge waits for a
// notification and makes one call however many came before the loop woke.
TEST(EventLoopDispatch, LevelRunsForAReadyObjectAndEdgeOnlyOnNotifications) {
    static QoroMessageQueue* level;
    static QoroMessageQueue* edge;
    static uint32_t start;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        // Both queues hold one item before the subscription, so the kind of subscription alone
        // explains why one is served at the start and the other is not.
        level = queue_with(1);
        edge = queue_with(1);
        qoro_event_loop_subscribe_message_queue(loop, level, QoroEventLoopEventIn, take_one,
                                                const_cast<char*>("level"));
        qoro_event_loop_subscribe_message_queue(
            loop, edge,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventFlagEdge),
            [](QoroEventLoopObject* object, void*) {
                // Takes nothing, so the count shows all that had gathered by the time of the call:
                // the item from the start plus two from Feeder, 3 in all, at tick 10.
                seen.push_back("edge " + std::to_string(qoro_get_tick() - start) + " with " +
                               std::to_string(qoro_message_queue_get_count(
                                   static_cast<QoroMessageQueue*>(object))));
            },
            nullptr);
        start = qoro_get_tick();
        start_thread("Feeder", [] {
            qoro_delay_tick(10);
            const uint32_t item = 7;
            qoro_message_queue_put(edge, &item, 0);
            // Feeder has the same priority as the loop's thread, so the first put does not hand
            // over the processor. Both notifications are in before the loop wakes, and they join
            // into one call because an item already on the waiting list is not added again.
            qoro_message_queue_put(edge, &item, 0);
            qoro_delay_tick(10);
            qoro_event_loop_stop(loop);
        });
        qoro_event_loop_run(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("level", "edge 10 with 3"));
}

// The notification is raised inside a critical section; the switch to the
// higher-priority owner comes when the section ends, before the put returns.
TEST(EventLoopDispatch, APutFromALowerPriorityThreadIsServedBeforeThePutReturns) {
    // Writer runs at low priority and the loop at normal, so each put is overtaken by the callback
    // it causes. "served" therefore comes before the "put returned" of the same put.
    static QoroMessageQueue* queue;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        queue = queue_with(0);
        qoro_event_loop_subscribe_message_queue(
            loop, queue, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void* context) {
                // Counts the calls by itself, because Writer also adds to `seen` and the size of
                // that list is not the number of items served.
                static int served = 0;
                take_one(object, context);
                if (++served == 3) {
                    qoro_event_loop_stop(loop);
                }
            },
            const_cast<char*>("served"));
        start_thread(
            "Writer",
            [] {
                for (uint32_t i = 0; i < 3; ++i) {
                    qoro_message_queue_put(queue, &i, 0);
                    seen.push_back("put returned");
                }
            },
            QoroThreadPriorityLow);
        // After the third item the loop's thread finishes its body and sets `done` while Writer is
        // still inside its third put. That is why the expected list ends in "served", with no
        // third "put returned".
        qoro_event_loop_run(loop);
        qoro_event_loop_unsubscribe(loop, queue);
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("served", "put returned", "served", "put returned", "served"));
}

TEST(EventLoopDispatch, OnceRunsOneTimeAndLeavesNoSubscription) {
    static QoroMessageQueue* level;
    static QoroMessageQueue* edge;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        // The level queue is ready before the run, so its single call needs no notification. The
        // edge queue starts empty and gets its call from Feeder's first put.
        level = queue_with(2);
        edge = queue_with(0);
        // Neither callback takes its item: the objects stay ready.
        auto record = [](QoroEventLoopObject*, void* context) {
            seen.push_back(static_cast<const char*>(context));
        };
        qoro_event_loop_subscribe_message_queue(
            loop, level,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventFlagOnce),
            record, const_cast<char*>("level once"));
        qoro_event_loop_subscribe_message_queue(
            loop, edge,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventFlagEdge |
                                            QoroEventLoopEventFlagOnce),
            record, const_cast<char*>("edge once"));
        start_thread("Feeder", [] {
            const uint32_t item = 7;
            // Three rounds, so that a subscription which outlived its first call would be called
            // again and add entries to `seen`.
            for (int i = 0; i < 3; ++i) {
                qoro_message_queue_put(edge, &item, 0);
                // This queue starts with two of its four places taken and is never emptied, so
                // three more items do not all fit. The timeout of 0 keeps Feeder from waiting for
                // room.
                qoro_message_queue_put(level, &item, 0);
                qoro_delay_tick(10);
            }
            qoro_event_loop_stop(loop);
        });
        // Measured after both subscriptions and the thread exist, so more free memory after the
        // run means that the run released the subscriptions.
        const size_t heap_before_run = memmgr_get_free_heap();
        qoro_event_loop_run(loop);
        seen.push_back(qoro_event_loop_is_subscribed(loop, level) ? "level subscribed"
                                                                  : "level gone");
        seen.push_back(qoro_event_loop_is_subscribed(loop, edge) ? "edge subscribed" : "edge gone");
        seen.push_back(memmgr_get_free_heap() > heap_before_run ? "released" : "kept");
        // No unsubscribe comes first: both subscriptions ended with their one call, and
        // unsubscribing an object that is not subscribed is fatal.
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen,
                ElementsAre("level once", "edge once", "level gone", "edge gone", "released"));
}

TEST(EventLoopSubscription, ACallbackThatUnsubscribesItselfIsReleasedAfterItReturns) {
    static QoroMessageQueue* queue;
    static size_t heap_before_subscribe;
    static size_t heap_in_callback;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        queue = queue_with(3);
        // Makes the loop's subscription map allocate its storage before the heap is measured;
        // otherwise that storage would look like a leak in the comparison below. It is removed
        // before the run, so "warm-up" does not reach `seen`.
        qoro_event_loop_subscribe_message_queue(loop, queue, QoroEventLoopEventIn, take_one,
                                                const_cast<char*>("warm-up"));
        qoro_event_loop_unsubscribe(loop, queue);  // the map keeps its storage
        // Started before the measurement, so that what the thread allocates is already part of the
        // baseline. The callback does not stop the loop itself, which leaves 20 ticks for an
        // unwanted second call to show.
        start_thread("Stopper", [] {
            qoro_delay_tick(20);
            qoro_event_loop_stop(loop);
        });
        heap_before_subscribe = memmgr_get_free_heap();
        // The queue stays ready: a level subscription would be called again.
        qoro_event_loop_subscribe_message_queue(
            loop, queue, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void*) {
                // The subscription being removed is the one whose callback is running, so its
                // memory has to last until the callback returns. The heap reading on the next
                // line, lower than the baseline, shows that it is still held.
                qoro_event_loop_unsubscribe(loop, object);
                heap_in_callback = memmgr_get_free_heap();
                seen.push_back("called");
            },
            nullptr);
        qoro_event_loop_run(loop);
        seen.push_back(heap_in_callback < heap_before_subscribe ? "held during the call"
                                                                : "freed too early");
        seen.push_back(memmgr_get_free_heap() == heap_before_subscribe ? "released" : "kept");
        // All three items are still there, because the callback took none. The queue was thus
        // ready throughout, and only the unsubscribe kept a second call away.
        seen.push_back(std::to_string(qoro_message_queue_get_count(queue)));
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("called", "held during the call", "released", "3"));
}

// Both queues are ready at the start, so B waits behind A while A's callback runs. Removing B
// there must unlink it from the waiting list as well as from the map, or the loop would be left
// with a pointer to a released item.
TEST(EventLoopSubscription, UnsubscribingAWaitingObjectTakesItOutOfTheWaitingList) {
    static QoroMessageQueue* a;
    static QoroMessageQueue* b;
    static size_t heap_before_loop;
    in_loop_thread([] {
        heap_before_loop = memmgr_get_free_heap();
        loop = qoro_event_loop_alloc();
        a = queue_with(1);
        b = queue_with(1);
        qoro_event_loop_subscribe_message_queue(
            loop, a, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void* context) {
                take_one(object, context);
                qoro_event_loop_unsubscribe(loop, b);
                // The stop goes through a pended call so that the loop makes one more pass. That
                // pass serves an object before it runs pended calls, so a B left on the list would
                // show up in `seen`.
                qoro_event_loop_pend_callback(
                    loop, [](void*) { qoro_event_loop_stop(loop); }, nullptr);
            },
            const_cast<char*>("A"));
        qoro_event_loop_subscribe_message_queue(loop, b, QoroEventLoopEventIn, take_one,
                                                const_cast<char*>("B"));
        qoro_event_loop_run(loop);
        qoro_event_loop_unsubscribe(loop, a);
        qoro_event_loop_free(loop);  // fatal with B still waiting
        qoro_message_queue_free(a);
        qoro_message_queue_free(b);
        // The baseline dates from before the loop was created, so equality covers the loop, both
        // queues and both subscriptions.
        seen.push_back(memmgr_get_free_heap() == heap_before_loop ? "all released" : "leak");
    });
    run();
    EXPECT_THAT(seen, ElementsAre("A", "all released"));
}

// The parameter is the direction of the second subscription. The first one is for In, so the cases
// cover the same direction and the opposite one.
class EventLoopSubscribeTwice : public ::testing::TestWithParam<QoroEventLoopEvent> {};

TEST_P(EventLoopSubscribeTwice, IsFatalWhateverTheDirection) {
    static QoroEventLoopEvent second;
    // Copied to a static because the thread body has no captures and cannot call GetParam()
    // itself.
    second = GetParam();
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        QoroStreamBuffer* stream = qoro_stream_buffer_alloc(16, 1);
        auto ignore = [](QoroEventLoopObject*, void*) {};
        qoro_event_loop_subscribe_stream_buffer(loop, stream, QoroEventLoopEventIn, ignore,
                                                nullptr);
        // Fatal even for Out, whose slot in the object's link is free: within one loop an object
        // can be subscribed only once, in whichever direction.
        qoro_event_loop_subscribe_stream_buffer(loop, stream, second, ignore, nullptr);
    });
    EXPECT_TRUE(halted_with("[Loop] qoro_check failed"));
}

INSTANTIATE_TEST_SUITE_P(Directions, EventLoopSubscribeTwice,
                         ::testing::Values(QoroEventLoopEventIn, QoroEventLoopEventOut));

// The trigger level is 100 bytes and the writer sends 50 at tick 10 and 50 at tick 20. The first
// send makes the level true but notifies nobody, so the loop sleeps on. The second reaches 100 and
// brings one call that reads everything.
TEST(EventLoopStreamBuffer, InNotifiesOnlyAtTheTriggerLevel) {
    static QoroStreamBuffer* stream;
    static uint32_t start;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        stream = qoro_stream_buffer_alloc(1024, 100);
        qoro_event_loop_subscribe_stream_buffer(
            loop, stream, QoroEventLoopEventIn,
            [](QoroEventLoopObject* object, void*) {
                static uint8_t data[200];
                const size_t read = qoro_stream_buffer_receive(
                    static_cast<QoroStreamBuffer*>(object), data, sizeof(data), 0);
                seen.push_back("read " + std::to_string(read) + " at " +
                               std::to_string(qoro_get_tick() - start));
                qoro_event_loop_stop(loop);
            },
            nullptr);
        start = qoro_get_tick();
        start_thread("Writer", [] {
            static const uint8_t data[50] = {};
            qoro_delay_tick(10);
            qoro_stream_buffer_send(stream, data, sizeof(data), 0);
            // Asks the object's contract directly, without the loop, to show that the level and
            // the notification follow different thresholds: 50 bytes are enough for the first and
            // not for the second.
            const bool level =
                qoro_stream_buffer_event_loop_contract.get_level(stream, QoroEventLoopEventIn);
            seen.push_back(std::string("level ") + (level ? "true" : "false"));
            qoro_delay_tick(10);
            qoro_stream_buffer_send(stream, data, sizeof(data), 0);
        });
        qoro_event_loop_run(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("level true", "read 100 at 20"));
}

// An empty buffer has free space from the start, so a level subscription for Out would be called
// at the first pass. With Edge, the call can only come from the notification that the reset sends.
TEST(EventLoopStreamBuffer, ResetNotifiesOutEvenWhenEmpty) {
    static QoroStreamBuffer* stream;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        stream = qoro_stream_buffer_alloc(64, 1);
        qoro_event_loop_subscribe_stream_buffer(
            loop, stream,
            static_cast<QoroEventLoopEvent>(QoroEventLoopEventOut | QoroEventLoopEventFlagEdge),
            [](QoroEventLoopObject*, void*) {
                seen.push_back("out");
                qoro_event_loop_stop(loop);
            },
            nullptr);
        start_thread("Resetter", [] {
            qoro_delay_tick(10);
            // Recorded before "out" although the notification is sent inside the reset: Resetter
            // and the loop have equal priority, so the loop runs only once Resetter gives up the
            // processor.
            seen.push_back(qoro_stream_buffer_reset(stream) == QoroStatusOk ? "reset" : "refused");
        });
        qoro_event_loop_run(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("reset", "out"));
}

// One stream buffer, a writer loop watching Out and a reader loop watching In:
// the bytes flow until the writer has sent them all.
TEST(EventLoopStreamBuffer, TwoLoopsMayWatchTheTwoDirectionsOfOneBuffer) {
    static QoroStreamBuffer* stream;
    static QoroEventLoop* reader;
    static size_t sent;
    static size_t received;
    // The lambdas can use it without a capture because they only read its value. Binding it to a
    // reference would need one.
    constexpr size_t kTotal = 1000;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        stream = qoro_stream_buffer_alloc(64, 1);
        start_thread("Reader", [] {
            // Allocated in the Reader thread because a loop belongs to the thread that creates it,
            // and subscribing from a different thread is fatal. The buffer can serve both loops
            // since its link has separate slots for In and Out.
            reader = qoro_event_loop_alloc();
            qoro_event_loop_subscribe_stream_buffer(
                reader, stream, QoroEventLoopEventIn,
                [](QoroEventLoopObject* object, void*) {
                    uint8_t data[16];
                    // At most 16 bytes a call, while the writer offers up to 40 for a buffer of
                    // 64. The two sides thus fill and drain at different rates, and each depends
                    // on the other to become ready again.
                    received += qoro_stream_buffer_receive(static_cast<QoroStreamBuffer*>(object),
                                                           data, sizeof(data), 0);
                    if (received == kTotal) {
                        qoro_event_loop_stop(reader);
                    }
                },
                nullptr);
            qoro_event_loop_run(reader);
            qoro_event_loop_unsubscribe(reader, stream);
            qoro_event_loop_free(reader);
            seen.push_back("reader got " + std::to_string(received));
        });
        qoro_event_loop_subscribe_stream_buffer(
            loop, stream, QoroEventLoopEventOut,
            [](QoroEventLoopObject* object, void*) {
                static const uint8_t data[40] = {};
                // The last chunk is cut to what remains: with 980 bytes sent it is 20. `sent`
                // cannot pass kTotal, so the unsigned subtraction does not wrap.
                const size_t chunk = kTotal - sent < sizeof(data) ? kTotal - sent : sizeof(data);
                // Adds what the buffer accepted, not what was offered. With a timeout of 0, a send
                // into a nearly full buffer may take only part of the chunk.
                sent +=
                    qoro_stream_buffer_send(static_cast<QoroStreamBuffer*>(object), data, chunk, 0);
                if (sent == kTotal) {
                    qoro_event_loop_stop(loop);
                }
            },
            nullptr);
        qoro_event_loop_run(loop);
        qoro_event_loop_unsubscribe(loop, stream);
        qoro_event_loop_free(loop);
        // The writer is finished while bytes may still lie in the buffer. The delay holds back
        // `done` until the reader has drained them and recorded its total.
        qoro_delay_tick(100);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("reader got 1000"));
}

// Custom bits wait for a callback; a thread's 0x1 and an interrupt's 0x4
// then arrive together.
TEST(EventLoopCustom, BitsFromAThreadAndAnInterruptArriveAsOneCall) {
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        start_thread("Raiser", [] {
            // Both events are raised well before tick 20, when the callback is installed. The bits
            // 0x1 and 0x4 gather meanwhile and reach it as 0x5.
            qoro_event_loop_set_custom_event(loop, 0x1);
            raise_interrupt([] { qoro_event_loop_set_custom_event(loop, 0x4); });
        });
        // A timer callback runs in the loop's own thread, which is the only one allowed to set the
        // custom event callback. It also lets the installation happen while the loop is already
        // running.
        QoroEventLoopTimer* install = qoro_event_loop_timer_alloc(
            loop,
            [](void*) {
                seen.push_back("install");
                qoro_event_loop_set_custom_event_callback(
                    loop,
                    [](uint32_t events, void* context) {
                        char text[32];
                        snprintf(text, sizeof(text), "%s 0x%x in %s",
                                 static_cast<const char*>(context), static_cast<unsigned>(events),
                                 current_name().c_str());
                        seen.push_back(text);
                        qoro_event_loop_stop(loop);
                    },
                    const_cast<char*>("custom"));
            },
            QoroEventLoopTimerTypeOnce, nullptr);
        qoro_event_loop_timer_start(install, 20);
        qoro_event_loop_run(loop);
        qoro_event_loop_timer_free(install);
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("install", "custom 0x5 in Loop"));
}

// The interrupt wakes a loop of higher priority than the task it interrupted
// at once, not at the next tick.
TEST(EventLoopCustom, AnInterruptSwitchesToTheLoopAtOnce) {
    // Both times are read from the simulated clock, one just before the interrupt is raised and
    // one inside the loop's callback, so their difference is the whole delay of the delivery.
    static sim::Time raised_at;
    static sim::Time delivered_at;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        qoro_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t, void*) {
                delivered_at = sim::Board::get().now();
                qoro_event_loop_stop(loop);
            },
            nullptr);
        start_thread(
            "Busy",
            [] {
                qoro_delay_us(300);
                raised_at = sim::Board::get().now();
                raise_interrupt([] { qoro_event_loop_set_custom_event(loop, 0x2); });
                // Busy carries on for much longer than the 100 microseconds allowed. If leaving
                // the interrupt did not switch to the loop, the wait for a later switch would show
                // in the measured delay.
                qoro_delay_us(5000);
            },
            QoroThreadPriorityLow);
        qoro_event_loop_run(loop);
    });
    run();
    EXPECT_LT(delivered_at - raised_at, 100 * sim::kMicrosecond);
}

// Everything is queued before the run. "second" pends another call while the list is being worked
// through; it goes behind "third" but still runs in the same pass, ahead of the custom event.
TEST(EventLoopPending, CallsRunInTheOwnerInOrderAllInOnePass) {
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        auto record = [](void* context) {
            seen.push_back(std::string(static_cast<const char*>(context)) + " in " +
                           current_name());
        };
        qoro_event_loop_pend_callback(loop, record, const_cast<char*>("first"));
        qoro_event_loop_pend_callback(
            loop,
            [](void*) {
                seen.push_back("second");
                qoro_event_loop_pend_callback(
                    loop, [](void*) { seen.push_back("pended by second"); }, nullptr);
            },
            nullptr);
        qoro_event_loop_pend_callback(loop, record, const_cast<char*>("third"));
        // Delivered after every pended call of the same pass.
        qoro_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t, void*) {
                seen.push_back("custom");
                qoro_event_loop_stop(loop);
            },
            nullptr);
        // Raised before the loop runs; the bit stays pending until the run picks it up. Stopping
        // from the custom callback, which comes last, leaves all pended calls time to run.
        qoro_event_loop_set_custom_event(loop, 0x1);
        qoro_event_loop_run(loop);
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("first in Loop", "second", "third in Loop", "pended by second",
                                  "custom"));
}

// The first run ends at tick 15 with the interrupt's item still in the queue. The second run gets
// Raiser's put at tick 25, serves both items in one call each, and ends with the stop at tick 35.
TEST(EventLoopStop, FromAnInterruptRunReturnsAtItsNextWakeAndWaitingItemsStay) {
    static QoroMessageQueue* queue;
    static uint32_t start;
    in_loop_thread([] {
        loop = qoro_event_loop_alloc();
        queue = queue_with(0);
        qoro_event_loop_subscribe_message_queue(loop, queue, QoroEventLoopEventIn, take_one,
                                                const_cast<char*>("item"));
        start = qoro_get_tick();
        start_thread("Raiser", [] {
            qoro_delay_tick(15);
            // The put and the stop reach the loop in one wake: the stop wins.
            raise_interrupt([] {
                const uint32_t item = 1;
                qoro_message_queue_put(queue, &item, 0);
                qoro_event_loop_stop(loop);
            });
            // Gives the loop's thread time to leave the first run and enter the second before the
            // next put.
            qoro_delay_tick(10);
            const uint32_t item = 2;
            qoro_message_queue_put(queue, &item, 0);
            qoro_delay_tick(10);
            qoro_event_loop_stop(loop);
        });
        qoro_event_loop_run(loop);
        seen.push_back("returned at " + std::to_string(qoro_get_tick() - start) + " with " +
                       std::to_string(qoro_message_queue_get_count(queue)));
        // The item still waits; the next notification serves both.
        qoro_event_loop_run(loop);
        qoro_event_loop_unsubscribe(loop, queue);
        qoro_event_loop_free(loop);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("returned at 15 with 1", "item", "item"));
}

TEST(EventLoopFree, UnprocessedWakeBitsAreLoggedAtDebugLevel) {
    static size_t heap_before;
    in_loop_thread([] {
        qoro_log_set_level(QoroLogLevelDebug);
        qoro_event_loop_free(qoro_event_loop_alloc());  // nothing pending: no line
        // Taken after one loop was created and freed, so that the comparison at the end covers
        // only the second loop and its timer.
        heap_before = memmgr_get_free_heap();
        loop = qoro_event_loop_alloc();
        QoroEventLoopTimer* timer = qoro_event_loop_timer_alloc(
            loop, [](void*) {}, QoroEventLoopTimerTypeOnce, nullptr);
        // The loop never runs, so the wake bit raised by these timer calls stays unprocessed and
        // the free has to report it. The timer's memory must also be back by the time the loop is
        // freed.
        qoro_event_loop_timer_start(timer, 10);
        qoro_event_loop_timer_free(timer);
        qoro_event_loop_free(loop);
        seen.push_back(memmgr_get_free_heap() == heap_before ? "timer released" : "leak");
    });
    run();
    EXPECT_THAT(seen, ElementsAre("timer released"));
    const std::string& log = sim::testing::log_text();
    const std::string line = "[D][QoroEventLoop] \x1b[0mSome events were not processed: 0x4\r\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Searches on from the end of the first match: the text may appear once only, which also shows
    // that the earlier free with nothing pending logged no line.
    EXPECT_EQ(log.find("Some events", first + line.size()), std::string::npos) << log;
}

// Misuse: each case ends in the crash routine with the given text.
struct FatalCase {
    // Becomes part of the GoogleTest test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    void (*body)();
    // The text that the crash must log. The name in brackets is the thread it happens in, so a
    // check that fails in the wrong thread does not pass.
    const char* crash;
};

// GoogleTest finds this through the namespace of FatalCase, so it has to stay beside that type.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const FatalCase& fatal, std::ostream* out) {
    *out << fatal.name;
}

class EventLoopMisuse : public ::testing::TestWithParam<FatalCase> {};

void ignore_event(QoroEventLoopObject*, void*) {}
void ignore_call(void*) {}

// The loop of "Loop", used from thread "Other".
void from_other_thread(void (*body)()) {
    // The calling thread, "Loop", creates the loop and so owns it, then blocks in the run while
    // "Other" makes the forbidden call. The run is not expected to return, because the crash halts
    // the board first.
    static void (*stored)() = nullptr;
    stored = body;
    loop = qoro_event_loop_alloc();
    start_thread("Other", [] { stored(); });
    qoro_event_loop_run(loop);
}

const FatalCase kEventLoopMisuse[] = {
    {"PendFromAnotherThread",
     [] { from_other_thread([] { qoro_event_loop_pend_callback(loop, ignore_call, nullptr); }); },
     "[Other] qoro_check failed"},
    {"PendFromAnInterrupt",
     [] {
         loop = qoro_event_loop_alloc();
         // Here the call comes from an interrupt handler rather than a thread, and the expected
         // text names no thread.
         raise_interrupt([] { qoro_event_loop_pend_callback(loop, ignore_call, nullptr); });
         qoro_event_loop_run(loop);
     },
     "qoro_check failed"},
    {"SubscribeFromAnotherThread",
     [] {
         from_other_thread([] {
             qoro_event_loop_subscribe_message_queue(loop, queue_with(0), QoroEventLoopEventIn,
                                                     ignore_event, nullptr);
         });
     },
     "[Other] qoro_check failed"},
    {"SetCustomCallbackFromAnotherThread",
     [] {
         from_other_thread([] {
             qoro_event_loop_set_custom_event_callback(
                 loop, [](uint32_t, void*) {}, nullptr);
         });
     },
     "[Other] qoro_check failed"},
    {"AllocInATaskThatIsNoThread",
     [] {
         // A bare FreeRTOS task, not created through qoro_thread_alloc_ex, so there is no thread
         // for the new loop to belong to.
         sim::testing::create_task("Plain", 16, [] { qoro_event_loop_alloc(); });
         qoro_delay_tick(10);
     },
     "[Plain] qoro_check failed"},
    {"FreeWhileRunning",
     [] {
         loop = qoro_event_loop_alloc();
         // The pended call runs in the owner, inside the run, so the owner rule is met and the
         // running loop is the only reason left for the check to fail.
         qoro_event_loop_pend_callback(
             loop, [](void*) { qoro_event_loop_free(loop); }, nullptr);
         qoro_event_loop_run(loop);
     },
     "[Loop] qoro_check failed"},
    {"FreeWithAnObjectWaiting",
     [] {
         loop = qoro_event_loop_alloc();
         // With an item already in the queue, subscribing puts it on the waiting list at once. The
         // free is therefore fatal although the loop has never run.
         qoro_event_loop_subscribe_message_queue(loop, queue_with(1), QoroEventLoopEventIn,
                                                 ignore_event, nullptr);
         qoro_event_loop_free(loop);
     },
     "[Loop] qoro_check failed"},
    {"UnsubscribeAnObjectNotSubscribed",
     [] {
         loop = qoro_event_loop_alloc();
         qoro_event_loop_unsubscribe(loop, queue_with(0));
     },
     "[Loop] qoro_check failed"},
    {"UnsubscribeFromAnotherLoop",
     [] {
         static QoroMessageQueue* queue = queue_with(0);
         loop = qoro_event_loop_alloc();
         qoro_event_loop_subscribe_message_queue(loop, queue, QoroEventLoopEventIn, ignore_event,
                                                 nullptr);
         // Other uses a loop of its own, so the owner rule holds. The check fails because the
         // queue is subscribed to a different loop.
         start_thread("Other", [] { qoro_event_loop_unsubscribe(qoro_event_loop_alloc(), queue); });
         qoro_delay_tick(10);
     },
     "[Other] qoro_check failed"},
    {"SubscribeWithBothDirections",
     [] {
         loop = qoro_event_loop_alloc();
         // A subscription takes exactly one direction. Here both bits are set, and in the next
         // case neither is, only the Edge flag; both end in "Fatal Error" rather than a failed
         // check.
         qoro_event_loop_subscribe_message_queue(
             loop, queue_with(0),
             static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventOut),
             ignore_event, nullptr);
     },
     "[Loop] Fatal Error"},
    {"SubscribeWithoutADirection",
     [] {
         loop = qoro_event_loop_alloc();
         qoro_event_loop_subscribe_message_queue(loop, queue_with(0), QoroEventLoopEventFlagEdge,
                                                 ignore_event, nullptr);
     },
     "[Loop] Fatal Error"},
    {"SubscribeWithoutACallback",
     [] {
         loop = qoro_event_loop_alloc();
         qoro_event_loop_subscribe_message_queue(loop, queue_with(0), QoroEventLoopEventIn, nullptr,
                                                 nullptr);
     },
     "[Loop] qoro_check failed"},
    {"WatchingADirectionThatAnotherLoopWatches",
     [] {
         // The queue's link holds one watcher per direction. Two loops may share an object by
         // taking In and Out, but a second watcher for Out finds the slot taken.
         static QoroMessageQueue* queue = queue_with(0);
         loop = qoro_event_loop_alloc();
         qoro_event_loop_subscribe_message_queue(loop, queue, QoroEventLoopEventOut, ignore_event,
                                                 nullptr);
         start_thread("Other", [] {
             qoro_event_loop_subscribe_message_queue(qoro_event_loop_alloc(), queue,
                                                     QoroEventLoopEventOut, ignore_event, nullptr);
         });
         // Keeps the body from returning before Other has had its turn to run and crash.
         qoro_delay_tick(10);
     },
     "[Other] qoro_check failed"},
};

TEST_P(EventLoopMisuse, IsFatal) {
    // Holds the case's function for the thread lambda, which cannot capture it. If the misuse went
    // unnoticed the body would return without a halt, and the expectation below would fail and
    // print the log.
    static void (*body)() = nullptr;
    body = GetParam().body;
    in_loop_thread([] { body(); });
    EXPECT_TRUE(halted_with(GetParam().crash)) << sim::testing::log_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopMisuse, ::testing::ValuesIn(kEventLoopMisuse),
                         [](const auto& info) { return std::string(info.param.name); });
