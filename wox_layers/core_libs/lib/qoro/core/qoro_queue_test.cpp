// Message queues and stream buffers: capacity, timeouts and the interrupt paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_stream_buffer.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;

namespace {

bool done = false;
// Results from tasks and interrupt handlers in the order they happen. int64_t holds statuses, tick
// counts and 32-bit items alike, so one ElementsAre checks both values and order.
std::vector<int64_t> seen;

void in_task(std::function<void()> body) {
    sim::testing::boot_test_task(std::move(body), done);
}

void run() {
    // ASSERT_TRUE leaves only this function, so if `done` is not set within ten seconds the test
    // is marked failed but its own expectations still run.
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message);
}

}  // namespace

TEST(MessageQueue, AFullQueueOfOneRefusesThenTimesOutAndKeepsTheFirstItem) {
    in_task([] {
        QoroMessageQueue* queue = qoro_message_queue_alloc(1, 4);
        const uint32_t first = 0x11223344;
        const uint32_t second = 0x55667788;
        // The single slot is taken here. The next put does not wait and reports a resource error;
        // the one after it waits its 10 ticks and reports a timeout.
        seen.push_back(qoro_message_queue_put(queue, &first, 0));
        seen.push_back(qoro_message_queue_put(queue, &second, 0));
        const uint32_t start = xTaskGetTickCount();
        seen.push_back(qoro_message_queue_put(queue, &second, 10));
        seen.push_back(xTaskGetTickCount() - start);
        uint32_t item = 0;
        // Getting 0x11223344 shows that neither refused put touched the slot; the second get finds
        // the queue empty.
        seen.push_back(qoro_message_queue_get(queue, &item, 0));
        seen.push_back(item);
        seen.push_back(qoro_message_queue_get(queue, &item, 0));
        seen.push_back(qoro_message_queue_put(queue, nullptr, 0));
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusOk, QoroStatusErrorResource, QoroStatusErrorTimeout, 10,
                                  QoroStatusOk, 0x11223344, QoroStatusErrorResource,
                                  QoroStatusErrorParameter));
}

TEST(MessageQueue, InAnInterruptPutsDoNotWaitAndResetIsRefused) {
    // Static because the interrupt handler is a lambda without captures and can reach only statics
    // and globals.
    static QoroMessageQueue* queue;
    in_task([] {
        queue = qoro_message_queue_alloc(2, 4);
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0,
            [](void*) {
                const uint32_t value = 7;
                // A non-zero timeout is refused as a bad parameter in an interrupt even though
                // both slots are free, so the count stays 0. With timeout 0 the same item goes in
                // and leaves 2 - 1 = 1 space.
                seen.push_back(qoro_message_queue_put(queue, &value, 5));
                seen.push_back(qoro_message_queue_get_count(queue));
                seen.push_back(qoro_message_queue_put(queue, &value, 0));
                seen.push_back(qoro_message_queue_get_space(queue));
                seen.push_back(qoro_message_queue_reset(queue));
            },
            nullptr);
        NVIC_SetPendingIRQ(TIMER0_IRQn);
        vTaskDelay(1);
        // The handler's item is still there because the reset inside the interrupt was refused;
        // the same reset succeeds from the task and empties the queue.
        seen.push_back(qoro_message_queue_get_count(queue));
        seen.push_back(qoro_message_queue_reset(queue));
        seen.push_back(qoro_message_queue_get_count(queue));
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusErrorParameter, 0, QoroStatusOk, 1, QoroStatusErrorISR,
                                  1, QoroStatusOk, 0));
}

TEST(MessageQueue, AWaitingReaderGetsAnItemPutFromAnInterrupt) {
    static QoroMessageQueue* queue;
    in_task([] {
        queue = qoro_message_queue_alloc(4, 4);
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0,
            [](void*) {
                const uint32_t value = 42;
                qoro_message_queue_put(queue, &value, 0);
            },
            nullptr);
        // The reader is made before the interrupt is pended, so that it is already blocked on the
        // empty queue when the item arrives.
        create_task("reader", 6, [] {
            uint32_t value = 0;
            seen.push_back(qoro_message_queue_get(queue, &value, QoroWaitForever));
            seen.push_back(value);
            park();
        });
        NVIC_SetPendingIRQ(TIMER0_IRQn);
    });
    run();
    EXPECT_THAT(seen, ElementsAre(QoroStatusOk, 42));
}

TEST(StreamBuffer, ASendLargerThanTheBufferWritesWhatFits) {
    in_task([] {
        QoroStreamBuffer* stream = qoro_stream_buffer_alloc(1024, 1);
        static uint8_t data[2000];
        // The 2000 bytes do not fit and the timeout is 0, so 1024 are written, the other 976 are
        // not, and no space is left.
        seen.push_back(
            static_cast<int64_t>(qoro_stream_buffer_send(stream, data, sizeof(data), 0)));
        seen.push_back(static_cast<int64_t>(qoro_stream_buffer_spaces_available(stream)));
        uint8_t out[10];
        seen.push_back(
            static_cast<int64_t>(qoro_stream_buffer_receive(stream, out, sizeof(out), 0)));
        // After 10 bytes are read, 1014 are still stored; the reset discards them, so 0 are
        // available.
        seen.push_back(qoro_stream_buffer_reset(stream));
        seen.push_back(static_cast<int64_t>(qoro_stream_buffer_bytes_available(stream)));
    });
    run();
    EXPECT_THAT(seen, ElementsAre(1024, 0, 10, QoroStatusOk, 0));
}

TEST(StreamBuffer, TriggerLevelZeroWorksAsOne) {
    static QoroStreamBuffer* stream;
    in_task([] {
        stream = qoro_stream_buffer_alloc(4, 0);
        create_task("reader", 6, [] {
            uint8_t byte = 0;
            // One byte must be enough to wake the reader, well within its 100 ticks.
            seen.push_back(static_cast<int64_t>(qoro_stream_buffer_receive(stream, &byte, 1, 100)));
            seen.push_back(byte);
            park();
        });
        const uint8_t one = 9;
        qoro_stream_buffer_send(stream, &one, 1, 0);
    });
    run();
    EXPECT_THAT(seen, ElementsAre(1, 9));
}

TEST(StreamBuffer, UnderFourBytesIsAKernelAssertion) {
    // The test above allocates 4 bytes; 3 halt in the allocation itself. The body never finishes,
    // so halted_with() takes the place of run().
    in_task([] { qoro_stream_buffer_alloc(3, 1); });
    EXPECT_TRUE(halted_with("[test] FreeRTOS Assert"));
}
