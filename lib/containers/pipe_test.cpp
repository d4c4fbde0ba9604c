// Pipes between threads: blocking transfer, breaking, callbacks and memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/pipe.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using ::testing::ElementsAre;

namespace {

// Set as the last step of a test's thread body and polled by run(). It and the pipe live at file
// level because the thread bodies capture nothing and can reach only statics.
bool done = false;
PipeSideBundle bundle;

// The limit is simulated time. A failed ASSERT returns from this helper only, so the calling test
// still goes on to its own expectations.
void run(sim::Time within = 10 * sim::kSecond) {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, within));
}

bool halted_with(const std::string& message) { return sim::testing::halted_with(message); }

// Bodies get a null context and find their pipe through `bundle`, which must therefore be filled
// before the thread starts.
QoroThread* start(const char* name, int32_t (*body)(void*)) {
    QoroThread* thread = qoro_thread_alloc_ex(name, 2048, body, nullptr);
    qoro_thread_start(thread);
    return thread;
}

}  // namespace

TEST(Pipe, FifteenHundredBytesPassAThousandBytePipeInOrderToASlowReader) {
    static std::vector<uint8_t> received;
    static size_t sent = 0;
    static uint32_t send_ticks = 0;
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(1024, 1);
        QoroThread* reader = start("reader", [](void*) -> int32_t {
            uint8_t chunk[100];
            // Fifteen reads of 100 bytes make exactly 1500. A chunk size that does not divide the
            // total would leave the last receive waiting for bytes that never come, since the pipe
            // stays open.
            while (received.size() < 1500) {
                qoro_delay_tick(50);
                const size_t got = pipe_receive(bundle.bobs_side, chunk, sizeof(chunk));
                received.insert(received.end(), chunk, chunk + got);
            }
            return 0;
        });
        std::vector<uint8_t> data(1500);
        for (size_t i = 0; i < data.size(); ++i) {
            // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a lost or
            // swapped byte shows up at its index; byte 37, for example, is 259 cut to 3.
            data[i] = static_cast<uint8_t>(i * 7);
        }
        const uint32_t start_tick = xTaskGetTickCount();
        sent = pipe_send(bundle.alices_side, data.data(), data.size());
        send_ticks = xTaskGetTickCount() - start_tick;
        // The send returns once its last bytes are in the buffer, with the reader still draining.
        // Joining first makes `received` complete before the checks look at it.
        qoro_thread_join(reader);
        qoro_thread_free(reader);
        done = true;
    });
    run();
    EXPECT_EQ(sent, 1500u);
    ASSERT_EQ(received.size(), 1500u);
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], static_cast<uint8_t>(i * 7)) << "at " << i;
    }
    // 1024 fit at once; the other 476 wait for the reader's 100-byte steps.
    EXPECT_GE(send_ticks, 200u);
}

TEST(Pipe, AfterTheOtherEndIsFreedItIsBrokenAndAReceiveDrainsThenStops) {
    static std::vector<int> seen;
    static QoroEventLoop* loop;
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(64, 1);
        // These bytes land in Alice's receive buffer, so they outlive the freeing of Bob's end.
        pipe_send(bundle.bobs_side, "hello", 5);
        seen.push_back(pipe_state(bundle.alices_side));
        pipe_free(bundle.bobs_side);
        seen.push_back(pipe_state(bundle.alices_side));
        char buffer[32] = {};
        const uint32_t start_tick = xTaskGetTickCount();
        seen.push_back(static_cast<int>(pipe_receive(bundle.alices_side, buffer, sizeof(buffer))));
        // Only 5 of the 32 bytes exist. The expected 100 ticks are the one wait for more that
        // stays empty before the receive gives up on the broken pipe.
        seen.push_back(static_cast<int>(xTaskGetTickCount() - start_tick));
        seen.push_back(std::string(buffer) == "hello");
        // A send still fits while there is room, then stops at the first empty step.
        const char filler[100] = {};
        // With nobody left to read, 64 of the 100 bytes fill the buffer and the count returned is
        // 64.
        seen.push_back(static_cast<int>(pipe_send(bundle.alices_side, filler, sizeof(filler))));
        // The broken callback of an end attached to a loop fires.
        loop = qoro_event_loop_alloc();
        pipe_attach_to_event_loop(bundle.alices_side, loop);
        // The pipe broke before this subscription, so the callback has to fire for a state that
        // already holds, not for a change.
        pipe_set_broken_callback(
            bundle.alices_side,
            [](PipeSide*, void*) {
                seen.push_back(42);
                qoro_event_loop_stop(loop);
            },
            static_cast<QoroEventLoopEvent>(0));
        qoro_event_loop_run(loop);
        // Detaching comes before both frees: an end that is freed while attached halts the
        // firmware.
        pipe_detach_from_event_loop(bundle.alices_side);
        pipe_free(bundle.alices_side);
        qoro_event_loop_free(loop);
        done = true;
    });
    run();
    EXPECT_THAT(seen, ElementsAre(PipeStateOpen, PipeStateBroken, 5, 100, 1, 64, 42));
}

TEST(Pipe, FreeingBothEndsInEitherOrderReleasesAllMemory) {
    static std::vector<size_t> leaks;
    sim::testing::boot_threads([] {
        for (bool alice_first : {true, false}) {
            const size_t before = memmgr_get_free_heap();
            PipeSideBundle pipe = pipe_alloc(1024, 1);
            // One byte stays unread, so the frees must also cope with a buffer that is not empty.
            pipe_send(pipe.alices_side, "x", 1);
            pipe_free(alice_first ? pipe.alices_side : pipe.bobs_side);
            pipe_free(alice_first ? pipe.bobs_side : pipe.alices_side);
            // Measured after the second free, because the first one only breaks the pipe and keeps
            // the memory.
            leaks.push_back(before - memmgr_get_free_heap());
        }
        done = true;
    });
    run();
    EXPECT_THAT(leaks, ElementsAre(0u, 0u));
}

TEST(Pipe, ADataArrivedCallbackWithoutModifiersIsLevelTriggered) {
    static std::vector<size_t> calls;
    static QoroEventLoop* loop;
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(64, 1);
        loop = qoro_event_loop_alloc();
        pipe_attach_to_event_loop(bundle.bobs_side, loop);
        pipe_set_data_arrived_callback(
            bundle.bobs_side,
            [](PipeSide* side, void*) {
                char byte = 0;
                pipe_receive(side, &byte, 1);  // one byte per call
                // One send of three bytes leads to three calls, leaving 2, 1 and 0 bytes. The last
                // call stops the loop, without which qoro_event_loop_run() would not return.
                calls.push_back(pipe_bytes_available(side));
                if (pipe_bytes_available(side) == 0) {
                    qoro_event_loop_stop(loop);
                }
            },
            static_cast<QoroEventLoopEvent>(0));
        // Sent before the loop runs, since the loop then occupies this same thread.
        pipe_send(bundle.alices_side, "abc", 3);
        qoro_event_loop_run(loop);
        pipe_detach_from_event_loop(bundle.bobs_side);
        qoro_event_loop_free(loop);
        done = true;
    });
    run();
    EXPECT_THAT(calls, ElementsAre(2u, 1u, 0u));
}

TEST(Pipe, ADirectionInTheCallbacksEventIsFatal) {
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(64, 1);
        pipe_attach_to_event_loop(bundle.bobs_side, qoro_event_loop_alloc());
        // The In direction is implied by the kind of callback; the caller may pass only modifiers.
        // The check halts the firmware here, so the body sets no `done` and the test does not call
        // run().
        pipe_set_data_arrived_callback(bundle.bobs_side, [](PipeSide*, void*) {},
                                       QoroEventLoopEventIn);
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

TEST(Pipe, FreeingAnEndStillAttachedToALoopIsFatal) {
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(64, 1);
        pipe_attach_to_event_loop(bundle.bobs_side, qoro_event_loop_alloc());
        // Even the first of the two frees is refused while the end is attached; the halt comes
        // before any cleanup could follow.
        pipe_free(bundle.bobs_side);
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
}

TEST(Pipe, InstalledAsStandardIoAThreadsPrintingReachesTheOtherEnd) {
    static std::string received;
    sim::testing::boot_threads([] {
        bundle = pipe_alloc(256, 1);
        QoroThread* printer = start("printer", [](void*) -> int32_t {
            pipe_install_as_stdio(bundle.alices_side);
            qoro_thread_stdout_write("line one\n", 9);
            char answer[3] = {};
            qoro_thread_stdin_read(answer, 2, 0);  // waits for both bytes whatever the limit
            qoro_thread_stdout_write(answer, 2);
            qoro_thread_stdout_write("\n", 1);
            return 0;
        });
        // Gives the printer time to install its end, print the first line and block in its read
        // before the answer is sent.
        qoro_delay_tick(10);
        pipe_send(bundle.bobs_side, "ok", 2);
        qoro_thread_join(printer);
        char buffer[64] = {};
        // Exactly 9 + 2 + 1 bytes are printed. Asking for more would block, because neither end is
        // freed and the pipe stays open.
        pipe_receive(bundle.bobs_side, buffer, 12);
        received = buffer;
        done = true;
    });
    run();
    EXPECT_EQ(received, "line one\nok\n");
}
