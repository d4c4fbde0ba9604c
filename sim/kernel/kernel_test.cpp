// The kernel stand-in on the simulated core, in board time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FreeRTOS.h"
#include "compute_load.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/kernel_support.h"
#include "sim/testing/probe_device.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

using sim::kMillisecond;
using sim::kSecond;
using sim::testing::boot_scheduler;
using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;

namespace {

// Boots the kernel on the virtual board and checks scheduling, interrupts, notifications, timers,
// buffers, assertions and time. Tasks, timer callbacks and handlers append events to one shared
// trace; the test advances the board until enough entries exist or a limit in board time is
// reached, then compares them. Handlers run whatever body the test stored beforehand. Objects used
// inside tasks are static, because the capture-free lambdas can reach nothing else and the kernel
// keeps using their storage.
struct Event {
    std::string what;
    TickType_t tick;
    bool operator==(const Event& other) const { return what == other.what && tick == other.tick; }
};

// Lets GoogleTest print a mismatch in readable form, such as low gives@0.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << event.what << "@" << event.tick;
}

std::vector<Event> trace;

// Stamps the entry with the current tick. Steps within one tick share a number, so only their
// position in the vector shows which came first.
void note(const std::string& what) { trace.push_back({what, xTaskGetTickCount()}); }

// Tests for at least, not exactly, so a run still ends if several entries arrive between two
// checks.
bool traced(size_t count) { return trace.size() >= count; }

sim::Board& board() { return sim::Board::get(); }

// Interrupt handlers of the tests: two device interrupts of the chip.
std::function<void()> irq2_body;
// Calling an empty std::function throws, so a test must store a body before its interrupt can be
// taken.
std::function<void()> irq3_body;

}  // namespace

// C linkage keeps the plain handler name. TIMER0_IRQn arrives here and TIMER1_IRQn in the next
// one, as the tests below rely on.
extern "C" void IRQ002_Handler(void) { irq2_body(); }
extern "C" void IRQ003_Handler(void) { irq3_body(); }

// The more urgent task runs first and blocks on the empty semaphore, which lets the other one run.
// The give must then switch tasks before it returns, which puts the wake between the two notes of
// the giver. Nobody delays, so all three entries carry tick 0.
TEST(KernelScheduling, GiveRunsTheWokenHigherPriorityTaskBeforeTheGiversNextStatement) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    boot_scheduler([] {
        semaphore = xSemaphoreCreateBinaryStatic(&storage);
        create_task("high", 5, [] {
            xSemaphoreTake(semaphore, portMAX_DELAY);
            note("high woke");
            park();
        });
        create_task("low", 2, [] {
            note("low gives");
            xSemaphoreGive(semaphore);
            note("low after give");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(3); }, kSecond));
    EXPECT_THAT(trace, ElementsAre(Event{"low gives", 0}, Event{"high woke", 0},
                                   Event{"low after give", 0}));
}

// Neither task ever blocks or yields, so only the tick can pass the core from one to the other.
TEST(KernelScheduling, EqualPrioritiesTakeTurnsAtEachTick) {
    static const char* last = nullptr;
    auto spinner = [](const char* name) {
        // The inner lambda copies the pointer, so the task does not depend on this frame.
        return [name] {
            for (;;) {
                const TickType_t now = xTaskGetTickCount();
                // Logs only a change of running task, giving one entry per turn instead of one per
                // loop. Pointers are compared, which is enough as each task keeps its own literal.
                if (last != name) {
                    last = name;
                    trace.push_back({name, now});
                }
            }
        };
    };
    boot_scheduler([&] {
        create_task("a", 3, spinner("a"));
        create_task("b", 3, spinner("b"));
    });
    ASSERT_TRUE(board().run_until([] { return traced(6); }, kSecond));
    EXPECT_THAT(trace, ElementsAre(Event{"a", 0}, Event{"b", 1}, Event{"a", 2}, Event{"b", 3},
                                   Event{"a", 4}, Event{"b", 5}));
}

TEST(KernelScheduling, ABlockedTakeTimesOutExactlyAtItsTick) {
    static StaticSemaphore_t storage;
    static TickType_t start;
    static TickType_t end;
    // Starts as pdTRUE so that the expected pdFALSE can only come from the take.
    static BaseType_t result = pdTRUE;
    boot_scheduler([] {
        create_task("waiter", 4, [] {
            SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&storage);
            vTaskDelay(7);  // any phase of the tick
            start = xTaskGetTickCount();
            // Nobody gives this semaphore, so the take started at tick 7 must end at 107, neither
            // a tick early nor late.
            result = xSemaphoreTake(semaphore, 100);
            end = xTaskGetTickCount();
            note("done");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    EXPECT_EQ(result, pdFALSE);
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(end, start + 100);
}

// Both interrupts are raised inside a critical section. The one above the kernel's mask must run
// there and then, the other only when the section ends.
TEST(KernelInterrupts, AMaskedInterruptWaitsForTheMaskAndAnUnmaskedOneRunsAtOnce) {
    irq2_body = [] { note("masked irq"); };
    irq3_body = [] { note("unmasked irq"); };
    boot_scheduler([] {
        // 0x30 is held off by the kernel's BASEPRI of 0x14; 0x10 is not.
        NVIC_SetPriority(TIMER0_IRQn, 0x30 >> 2);
        // NVIC_SetPriority takes the unshifted level: 0x10 >> 2 is 4, stored as 0x10. A smaller
        // number is more urgent and BASEPRI holds off values from 0x14 up, so this one passes
        // while 0x30 waits.
        NVIC_SetPriority(TIMER1_IRQn, 0x10 >> 2);
        NVIC_EnableIRQ(TIMER0_IRQn);
        NVIC_EnableIRQ(TIMER1_IRQn);
        create_task("task", 4, [] {
            taskENTER_CRITICAL();
            // Raised first on purpose: it still comes third in the trace, after the unmasked
            // handler and the note below.
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            NVIC_SetPendingIRQ(TIMER1_IRQn);
            note("inside");
            // Lowering the mask lets the held interrupt in before the next note.
            taskEXIT_CRITICAL();
            note("after");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(4); }, kSecond));
    EXPECT_EQ(trace[0].what, "unmasked irq");
    EXPECT_EQ(trace[1].what, "inside");
    EXPECT_EQ(trace[2].what, "masked irq");
    EXPECT_EQ(trace[3].what, "after");
}

TEST(KernelInterrupts, AnInterruptWhileEveryTaskWaitsIsTakenAtItsTimeAndWakesTheTask) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    static sim::testing::ProbeDevice probe(2);
    static sim::Time woke_at;
    irq2_body = [] {
        // The give sets this if it readied a more urgent task than the interrupted one; the yield
        // then switches on leaving the handler instead of at a later tick.
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(semaphore, &woken);
        portYIELD_FROM_ISR(woken);
    };
    boot_scheduler([] {
        semaphore = xSemaphoreCreateBinaryStatic(&storage);
        NVIC_SetPriority(TIMER0_IRQn, 10);
        NVIC_EnableIRQ(TIMER0_IRQn);
        create_task("waiter", 4, [] {
            // Raised 25.5 ms from now, while the core idles.
            sim_bus_write(sim::testing::ProbeDevice::kBase + sim::testing::ProbeDevice::kTrigger,
                          25500, 4);
            xSemaphoreTake(semaphore, portMAX_DELAY);
            woke_at = board().now();
            note("woke");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    // 25.5 ms is 25 full ticks and a half. A wake at 26 would mean that the interrupt had been
    // held until the next tick.
    EXPECT_EQ(trace[0].tick, 25u);
    EXPECT_GE(woke_at, probe.raised_at());
    // Bounds the path from the raised interrupt through the handler to the running task at 50
    // microseconds.
    EXPECT_LT(woke_at, probe.raised_at() + 50 * sim::kMicrosecond);
}

// Runs without the scheduler. The handler stores how many reads the device has counted, and the
// loop keeps the value returned by the last read, so the two show on which side of that read the
// handler ran.
TEST(RegisterSeam, ARegisterReadTakesAPendingInterruptBeforeItReturns) {
    static sim::testing::ProbeDevice probe(2);
    static uint32_t reads_when_taken = 0;
    static uint32_t reads_done = 0;
    irq2_body = [] { reads_when_taken = probe.reads(); };
    sim::testing::boot([] {
        NVIC_SetPriority(TIMER0_IRQn, 10);
        NVIC_EnableIRQ(TIMER0_IRQn);
        __enable_irq();
        sim_bus_write(sim::testing::ProbeDevice::kBase + sim::testing::ProbeDevice::kTrigger, 10,
                      4);
        // Ends after the read during which the handler ran. Had it run only after that read was
        // counted, both numbers would be equal instead of one apart.
        while (reads_when_taken == 0) {
            reads_done = sim_bus_read(sim::testing::ProbeDevice::kBase, 4);
        }
        note("done");
        // Keeps reading instead of spinning empty, since register reads are where the core can be
        // preempted.
        for (;;) {
            sim_bus_read(sim::testing::ProbeDevice::kBase, 4);
        }
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    // The handler ran at the preemption point of the read that returned last.
    EXPECT_EQ(reads_when_taken + 1, reads_done);
    EXPECT_GT(reads_done, 50u);  // 10 us of 100 ns accesses
}

TEST(KernelNotifications, ANotificationSentBeforeTheWaitEndsTheWaitAtOnce) {
    static TaskHandle_t waiter;
    static uint32_t value = 0;
    static BaseType_t result = pdFALSE;
    boot_scheduler([] {
        waiter = create_task("waiter", 3, [] {
            vTaskDelay(5);
            // Slot 1 was notified at tick 2, three ticks before this call. The wait must return at
            // tick 5 with the stored value, not sleep until a new notification or the timeout at
            // 105; the exit mask then clears the slot.
            result = xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &value, 100);
            note("returned");
            park();
        });
        create_task("notifier", 4, [] {
            vTaskDelay(2);
            xTaskNotifyIndexed(waiter, 1, 0x5, eSetBits);
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    EXPECT_EQ(result, pdTRUE);
    EXPECT_EQ(value, 0x5u);
    EXPECT_EQ(trace[0].tick, 5u);
}

// Checks priority inheritance through three readings of the holder's priority: 2 when it takes the
// mutex, 6 while the other task waits, and 2 again after the give.
TEST(KernelMutexes, AWaitingHigherPriorityTaskRaisesTheHolderUntilItGivesTheMutexBack) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t mutex;
    static std::vector<UBaseType_t> low_priorities;
    boot_scheduler([] {
        mutex = xSemaphoreCreateMutexStatic(&storage);
        create_task("low", 2, [] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            low_priorities.push_back(uxTaskPriorityGet(nullptr));
            // The delay keeps the mutex held over tick 5, when the other task asks for it and
            // blocks.
            vTaskDelay(10);  // "high" starts waiting meanwhile
            low_priorities.push_back(uxTaskPriorityGet(nullptr));
            xSemaphoreGive(mutex);
            // By the time this runs, the other task has taken the mutex and parked: the give
            // switched to it at once. That is why its note comes first, although both fall in tick
            // 10.
            low_priorities.push_back(uxTaskPriorityGet(nullptr));
            note("low done");
            park();
        });
        create_task("high", 6, [] {
            vTaskDelay(5);
            xSemaphoreTake(mutex, portMAX_DELAY);
            // Naming the holder proves that ownership moved with the give, not merely that the
            // take returned.
            note(xSemaphoreGetMutexHolder(mutex) == xTaskGetCurrentTaskHandle() ? "high holds"
                                                                                : "?");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(2); }, kSecond));
    EXPECT_THAT(low_priorities, ElementsAre(2u, 6u, 2u));
    EXPECT_THAT(trace, ElementsAre(Event{"high holds", 10}, Event{"low done", 10}));
}

// Timers are started in the order 30, 10, 20 and must fire as 10, 20, 30.
TEST(KernelTimers, TimersFireInTheTimerTaskInExpiryOrder) {
    static StaticTimer_t storage[3];
    static const char* names[3] = {"30", "10", "20"};
    static const TickType_t periods[3] = {30, 10, 20};
    boot_scheduler([] {
        for (int i = 0; i < 3; ++i) {
            TimerHandle_t timer = xTimerCreateStatic(
                names[i], periods[i], pdFALSE, const_cast<char*>(names[i]),
                [](TimerHandle_t t) {
                    // The ID pointer carries the timer's name. A null task handle means the
                    // calling task, so the text also proves that the callback runs in the timer
                    // task.
                    note(std::string(static_cast<const char*>(pvTimerGetTimerID(t))) + " in " +
                         pcTaskGetName(nullptr));
                },
                &storage[i]);
            xTimerStart(timer, 0);
        }
    });
    ASSERT_TRUE(board().run_until([] { return traced(3); }, kSecond));
    EXPECT_THAT(trace, ElementsAre(Event{"10 in TimersSrv", 10}, Event{"20 in TimersSrv", 20},
                                   Event{"30 in TimersSrv", 30}));
}

TEST(KernelTimers, InterruptSideEventGroupSetsTakeEffectThroughTheTimerTask) {
    static StaticEventGroup_t storage;
    static EventGroupHandle_t group;
    // Starts non-zero so that the expected 0 must have been read by the handler.
    static EventBits_t seen_in_isr = 0xFFFF;
    irq2_body = [] {
        BaseType_t woken = pdFALSE;
        xEventGroupSetBitsFromISR(group, 0x3, &woken);
        seen_in_isr = xEventGroupGetBitsFromISR(group);
        portYIELD_FROM_ISR(woken);
    };
    boot_scheduler([] {
        group = xEventGroupCreateStatic(&storage);
        NVIC_SetPriority(TIMER0_IRQn, 10);
        NVIC_EnableIRQ(TIMER0_IRQn);
        create_task("waiter", 4, [] {
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            // Waits for both bits and clears them on leaving. The returned value is taken before
            // the clear, hence 3 returned and 0 left in the group.
            const EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, 50);
            note("bits " + std::to_string(bits) + " left " +
                 std::to_string(xEventGroupGetBits(group)));
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    EXPECT_EQ(seen_in_isr, 0u);  // not yet applied inside the handler
    EXPECT_THAT(trace, ElementsAre(Event{"bits 3 left 0", 0}));
}

TEST(KernelStreamBuffers, AWaitingReaderWakesWhenTheTriggerLevelIsReached) {
    static StaticStreamBuffer_t storage;
    static uint8_t bytes[65];
    static StreamBufferHandle_t stream;
    boot_scheduler([] {
        stream = xStreamBufferCreateStatic(sizeof(bytes), 10, bytes, &storage);
        create_task("reader", 5, [] {
            uint8_t buffer[64];
            // Asks for up to 64 bytes but wakes at the trigger level of 10. The first 6 bytes are
            // too few; the second chunk at tick 4 makes 12, and the read returns all of them, not
            // just 10.
            const size_t got = xStreamBufferReceive(stream, buffer, sizeof(buffer), 100);
            note("got " + std::to_string(got));
            park();
        });
        create_task("writer", 3, [] {
            const uint8_t chunk[6] = {};
            xStreamBufferSend(stream, chunk, sizeof(chunk), 0);
            vTaskDelay(4);
            xStreamBufferSend(stream, chunk, sizeof(chunk), 0);
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    EXPECT_THAT(trace, ElementsAre(Event{"got 12", 4}));
}

// A task that slept here would leave the kernel's mask raised, so the call must stop the board
// instead of switching tasks.
TEST(KernelAssertions, BlockingInsideACriticalSectionIsAKernelAssertion) {
    boot_scheduler([] {
        create_task("task", 4, [] {
            taskENTER_CRITICAL();
            vTaskDelay(1);
        });
    });
    // No entry is expected, so the run is given a fixed time rather than a trace length.
    board().run_for(kSecond);
    EXPECT_TRUE(board().halted());
    EXPECT_TRUE(sim::testing::kernel_assertion().fired);
}

TEST(KernelAssertions, AFromIsrCallAboveTheKernelMaskIsAKernelAssertion) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    // The woken flag is optional; null means that the handler does not ask for a switch.
    irq2_body = [] { xSemaphoreGiveFromISR(semaphore, nullptr); };
    boot_scheduler([] {
        semaphore = xSemaphoreCreateBinaryStatic(&storage);
        NVIC_SetPriority(TIMER0_IRQn, 4);  // 0x10: never masked, may not call the kernel
        NVIC_EnableIRQ(TIMER0_IRQn);
        create_task("task", 4, [] {
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            park();
        });
    });
    board().run_for(kSecond);
    EXPECT_TRUE(sim::testing::kernel_assertion().fired);
}

// The storage is opaque, so the kernel tells objects apart by what it
// created there: a deleted queue or a task's handle is no queue.
class KernelNotAQueue : public ::testing::TestWithParam<const char*> {};

TEST_P(KernelNotAQueue, IsAKernelAssertion) {
    static StaticQueue_t storage;
    static uint8_t items[4];
    static bool deleted_queue;
    // Copied into a static because the capture-free task body cannot call GetParam.
    deleted_queue = std::string(GetParam()) == "DeletedQueue";
    boot_scheduler([] {
        create_task("task", 4, [] {
            QueueHandle_t queue = xQueueCreateStatic(1, 4, items, &storage);
            if (deleted_queue) {
                vQueueDelete(queue);
            } else {
                // A live kernel object of the wrong kind: its address is valid, so the kernel has
                // to check the type and not only whether something exists there.
                queue = reinterpret_cast<QueueHandle_t>(xTaskGetCurrentTaskHandle());
            }
            uxQueueMessagesWaiting(queue);
            // Reached only if the call above returns, so an empty trace shows that the assertion
            // stopped the task.
            note("survived");
            park();
        });
    });
    board().run_for(kSecond);
    EXPECT_TRUE(sim::testing::kernel_assertion().fired);
    EXPECT_TRUE(trace.empty());
}

INSTANTIATE_TEST_SUITE_P(Handles, KernelNotAQueue, ::testing::Values("DeletedQueue", "TaskHandle"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Becomes part of the test name, so the parameters may hold only
                             // letters, digits and underscores.
                             return std::string(info.param);
                         });

TEST(KernelTime, A120SecondWaitTakesFarLessThanASecondOfHostTime) {
    boot_scheduler([] {
        create_task("sleeper", 4, [] {
            vTaskDelay(120000);
            note("woke");
            park();
        });
    });
    // Taken after booting, so only the run itself is measured against the host limit.
    const auto started = std::chrono::steady_clock::now();
    // The board limit lies above the 120 seconds slept. Finishing within 500 ms of host time
    // requires idle board time to be skipped, not waited out.
    ASSERT_TRUE(board().run_until([] { return traced(1); }, 200 * kSecond));
    const auto host = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(trace[0].tick, 120000u);
    EXPECT_LT(host, std::chrono::milliseconds(500));
}

// A workload mixing ticks, timers, queues and interrupts; its trace is
// printed so that two runs in separate processes can be compared.
TEST(KernelTrace, MixedWorkload) {
    static StaticQueue_t queue_storage;
    static uint32_t queue_items[4];
    static QueueHandle_t queue;
    static StaticTimer_t timer_storage;
    static sim::testing::ProbeDevice probe(2);
    irq2_body = [] {
        // A value that stands out from the producer's, which counts up from 0 and stays far below
        // 99 in this run.
        const uint32_t value = 99;
        BaseType_t woken = pdFALSE;
        xQueueSendFromISR(queue, &value, &woken);
        portYIELD_FROM_ISR(woken);
    };
    boot_scheduler([] {
        queue = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_items),
                                   &queue_storage);
        NVIC_SetPriority(TIMER0_IRQn, 10);
        NVIC_EnableIRQ(TIMER0_IRQn);
        TimerHandle_t timer = xTimerCreateStatic(
            "t", 7, pdTRUE, nullptr, [](TimerHandle_t) { note("timer"); }, &timer_storage);
        xTimerStart(timer, 0);
        create_task("consumer", 5, [] {
            for (;;) {
                uint32_t value = 0;
                xQueueReceive(queue, &value, portMAX_DELAY);
                // Board time is finer than a tick, so even a small shift between two runs changes
                // the text.
                note("got " + std::to_string(value) + " at " + std::to_string(board().now()));
            }
        });
        create_task("producer", 3, [] {
            for (uint32_t i = 0;; ++i) {
                xQueueSend(queue, &i, 10);
                // Every fifth item also schedules the interrupt i * 37 microseconds ahead: at once
                // for 0, 185 for 5, 370 for 10. It therefore lands at varying phases of the tick.
                if (i % 5 == 0) {
                    sim_bus_write(sim::testing::ProbeDevice::kBase +
                                      sim::testing::ProbeDevice::kTrigger,
                                  i * 37, 4);
                }
                vTaskDelay(3);
            }
        });
        create_task("spinner", 3, [] {
            // Never blocks, so it shares priority 3 with the producer and the compute task and
            // keeps the core from idling.
            for (;;) {
                xTaskGetTickCount();
            }
        });
        // Firmware compute beside them: preempted by the tick, the timer
        // task and the interrupt at its function entries.
        create_task("computer", 3, [] {
            for (uint32_t round = 0;; ++round) {
                // The amount of work cycles through seven sizes from 2000 to 3800; round 9, for
                // instance, gives 2000 + 2 * 300 = 2600. The rounds therefore do not settle into
                // step with the tick.
                compute_load_run(2000 + round % 7 * 300);
                if (round % 4 == 0) {
                    note("computed " + std::to_string(round) + " at " +
                         std::to_string(board().now()));
                }
            }
        });
    });
    // A fixed span of board time makes each run stop at the same point, which comparing whole
    // traces requires.
    board().run_for(100 * kMillisecond);
    for (const Event& event : trace) {
        // The prefix is what trace_of looks for when it picks these lines out of GoogleTest's own
        // output.
        std::printf("TRACE %s @%u\n", event.what.c_str(), event.tick);
    }
    EXPECT_GT(trace.size(), 40u);
}

namespace {

// Starts this same executable again with a filter for the workload alone, so the child has fresh
// globals and cannot reach the comparing test and start further children. The call returns while
// the child is still running; the caller must pass the stream to trace_of, which closes it.
FILE* start_traced_workload() {
    char self[4096] = {};
    // readlink adds no terminator. The zeroed array and the size less one guarantee it.
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return nullptr;
    }
    const std::string command =
        std::string(self) + " --gtest_filter=KernelTrace.MixedWorkload 2>/dev/null";
    return popen(command.c_str(), "r");
}

// Reads until the child closes its output, then reaps it. A child that could not be started gives
// an empty string, which the size check of the comparison rejects.
std::string trace_of(FILE* child) {
    std::string output;
    if (child == nullptr) {
        return output;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        // Keeps only lines that begin with the prefix. GoogleTest's lines contain host timings,
        // which differ between runs.
        if (std::string(line).rfind("TRACE ", 0) == 0) {
            output += line;
        }
    }
    pclose(child);
    return output;
}

}  // namespace

TEST(KernelTrace, RunsOneAfterTheOtherAndSideBySideGiveTheSameTrace) {
    // trace_of returns only after the child has ended, so the first two runs never overlap.
    const std::string first = trace_of(start_traced_workload());
    const std::string second = trace_of(start_traced_workload());
    // Two at once, competing for the host.
    FILE* third = start_traced_workload();
    // Opened before the third is read, so both children are alive together and their host
    // scheduling varies.
    FILE* fourth = start_traced_workload();
    const std::string third_trace = trace_of(third);
    const std::string fourth_trace = trace_of(fourth);
    // Without this, four empty traces would count as equal.
    EXPECT_GT(first.size(), 100u);
    // Shows that the compute task got through round 12, so preempted computation is part of what
    // is compared.
    EXPECT_THAT(first, ::testing::HasSubstr("computed 12 at "));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third_trace);
    EXPECT_EQ(first, fourth_trace);
}

// SysTick has one pending bit: while it cannot be taken, the wraps after the
// first are lost, as on the chip; taken ones each count.
namespace {

// Ways of keeping the tick from being taken during the spin, with None as the control case.
enum class TickMask { None, Primask, CriticalSection, InsideAHandler };

struct TickMaskCase {
    const char* name;
    TickMask mask;
    TickType_t gained;  // over a 5 ms spin that starts just after a tick
};

// Prints the case name in failure messages instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const TickMaskCase& c) { return out << c.name; }

class KernelTickWhileMasked : public ::testing::TestWithParam<TickMaskCase> {};

// Register reads are the spin's preemption points, as in a busy wait.
void spin_register_reads(sim::Time duration) {
    // The end is fixed in board time, so ticks and handlers taken during the spin do not lengthen
    // it.
    const sim::Time until = board().now() + duration;
    while (board().now() < until) {
        sim_bus_read(0xE0001004u, 4);  // the cycle counter
    }
}

}  // namespace

// Spins for 5 ms with the tick masked in one of several ways and compares how far the tick count
// moved. Unmasked, each of the five wraps counts; masked, the first stays pending, the other four
// are lost, and one tick is gained.
TEST_P(KernelTickWhileMasked, ASpinOfFiveTicksGains) {
    static TickMaskCase c;
    static TickType_t gained = 0;
    c = GetParam();
    // Used by the InsideAHandler case alone, where the spin takes place in the handler and holds
    // the tick off until it returns.
    irq2_body = [] { spin_register_reads(5 * kMillisecond); };
    boot_scheduler([] {
        NVIC_SetPriority(TIMER0_IRQn, 0x30 >> 2);
        NVIC_EnableIRQ(TIMER0_IRQn);
        create_task("spinner", 4, [] {
            // Lines the start up with a tick, so that 5 ms covers exactly five wraps; from an
            // arbitrary phase the count would be less certain.
            vTaskDelay(1);
            const TickType_t start = xTaskGetTickCount();
            switch (c.mask) {
                case TickMask::None:
                    spin_register_reads(5 * kMillisecond);
                    break;
                case TickMask::Primask:
                    __disable_irq();
                    spin_register_reads(5 * kMillisecond);
                    // The pending tick is taken here, before the count is read below, which is
                    // where the gain of 1 comes from.
                    __enable_irq();
                    break;
                case TickMask::CriticalSection:
                    taskENTER_CRITICAL();
                    spin_register_reads(5 * kMillisecond);
                    taskEXIT_CRITICAL();
                    break;
                case TickMask::InsideAHandler:
                    // Taken before the next statement, so the whole 5 ms passes inside the handler
                    // before the gain is computed.
                    NVIC_SetPendingIRQ(TIMER0_IRQn);
                    break;
            }
            gained = xTaskGetTickCount() - start;
            note("done");
            park();
        });
    });
    ASSERT_TRUE(board().run_until([] { return traced(1); }, kSecond));
    EXPECT_EQ(gained, c.gained);
}

// The expected gains are 5 for the control and 1 for each masked case; the case name becomes the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Masks, KernelTickWhileMasked,
    ::testing::Values(TickMaskCase{"Unmasked", TickMask::None, 5},
                      TickMaskCase{"Primask", TickMask::Primask, 1},
                      TickMaskCase{"CriticalSection", TickMask::CriticalSection, 1},
                      TickMaskCase{"InsideAHandler", TickMask::InsideAHandler, 1}),
    [](const ::testing::TestParamInfo<TickMaskCase>& info) { return info.param.name; });
