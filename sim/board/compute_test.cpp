// Compute on the board: firmware code costs board time, is preempted by
// tasks and interrupts, shares the core at the tick, shows in the CPU load,
// has its stack measured, and a loop without preemption points is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "compute_load.h"
#include "qoro/core/qoro_thread.h"
#include "qoro/core/qoro_thread_list.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "sim/testing/probe_device.h"
#include "task.h"

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::testing::create_task;
using sim::testing::park;
using sim::testing::run_to;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The tests write this rate to SystemCoreClock and to the simulated core, and the expected times
// are derived from it, so the three must agree.
constexpr uint32_t kCoreClockHz = 180000000;
// One function entry at 180 MHz.
constexpr sim::Time kEntry = sim::kSecond * sim::compute::kCyclesPerFunctionEntry / kCoreClockHz;

// Set by firmware code as its last act and awaited by run_to(). Nothing here sets it back to
// false, so a test relies on starting with it unset.
bool done = false;

sim::Board& board() { return sim::Board::get(); }
TickType_t tick() { return xTaskGetTickCount(); }

// The scheduler on the core clock the firmware sets up, with `setup` run
// before it starts.
void boot_at_full_speed(void (*setup)()) {
    // Kept in a static because the lambda below captures nothing. It is assigned separately since
    // the initialiser would run only for the first call.
    static void (*stored)() = nullptr;
    stored = setup;
    sim::testing::boot_core_scheduler([] {
        SystemCoreClock = kCoreClockHz;
        sim::cpu::set_core_clock_hz(kCoreClockHz);
        stored();
    });
}

// Runs `body` in the thread "test" of a board booted as the firmware is.
void boot_threads_at_full_speed(void (*body)()) {
    static void (*stored)() = nullptr;
    stored = body;
    sim::testing::boot_threads([] {
        SystemCoreClock = kCoreClockHz;
        sim::cpu::set_core_clock_hz(kCoreClockHz);
        stored();
    });
}

// One change of the running task and the tick at which it was noticed.
struct Turn {
    std::string task;
    TickType_t tick;
    bool operator==(const Turn& other) const { return task == other.task && tick == other.tick; }
};

// GoogleTest prints a mismatch through this operator, as "a@0" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Turn& turn) {
    return out << turn.task << "@" << turn.tick;
}

}  // namespace

TEST(Compute, EachFunctionEntryCostsItsCyclesAndTheTicksGoOn) {
    static sim::Time took = 0;
    static TickType_t ticks = 0;
    boot_at_full_speed([] {
        create_task("work", 4, [] {
            const TickType_t first = tick();
            const sim::Time start = board().now();
            compute_load_run(100000);
            took = board().now() - start;
            ticks = tick() - first;
            done = true;
            park();
        });
    });
    run_to(done);
    // 100,001 entries (the call itself too), and the ticks taken meanwhile.
    EXPECT_GE(took, 100001 * kEntry);
    // The 100 us of slack is for the tick interrupts. At about 111 ns an entry the run takes some
    // 11.1 ms, so it meets 11 ticks.
    EXPECT_LT(took, 100001 * kEntry + 100 * kMicrosecond);
    // The integer division drops the part of a millisecond left at the end: 11.1 ms has to give 11
    // ticks.
    EXPECT_EQ(ticks, took / kMillisecond);
}

TEST(ComputePreemption, AHigherPriorityTaskRunsWhenItsDelayEndsMidComputation) {
    static bool computed = false;
    // Starts as true so that only the high task's own reading can turn it to false.
    static bool computed_when_woken = true;
    static TickType_t woke_tick = 0;
    static sim::Time woke_late = 0;
    boot_at_full_speed([] {
        create_task("high", 5, [] {
            const sim::Time start = board().now();
            // While this task is blocked, the lower-priority one gets the core and computes for
            // 111 ms. The wake-up at tick 5 therefore falls well inside the computation.
            vTaskDelay(5);
            woke_tick = tick();
            // Only the time beyond the requested 5 ms is kept, which is the delay caused by the
            // computation in progress.
            woke_late = board().now() - start - 5 * kMillisecond;
            computed_when_woken = computed;
            done = true;
            park();
        });
        create_task("compute", 3, [] {
            compute_load_run(1000000);  // 111 ms
            computed = true;
            park();
        });
    });
    run_to(done);
    EXPECT_EQ(woke_tick, 5u);
    EXPECT_FALSE(computed_when_woken);
    EXPECT_LT(woke_late, 20 * kMicrosecond);  // the tick's phase, and one entry
}

TEST(ComputePreemption, AnInterruptStopsAComputationPollingARamFlag) {
    static sim::testing::ProbeDevice probe(TIMER0_IRQn);
    // Volatile because the interrupt handler writes it while the task polls it.
    static volatile uint32_t flag = 0;
    static sim::Time raised_seen_after = 0;
    static uint32_t entries = 0;
    boot_at_full_speed([] {
        qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0, [](void*) { flag = 1; }, nullptr);
        create_task("poller", 4, [] {
            // Arms the probe to raise its interrupt 10 us from now, so the task is already polling
            // when the line goes up.
            sim_bus_write(sim::testing::ProbeDevice::kBase + sim::testing::ProbeDevice::kTrigger,
                          10, 4);
            entries = compute_load_until(&flag);
            raised_seen_after = board().now() - probe.raised_at();
            done = true;
            park();
        });
    });
    run_to(done);
    // 10 us of polling at 111 ns a round, seen one round after the handler.
    EXPECT_NEAR(entries, 10 * kMicrosecond / kEntry, 2);
    // The limit is two polling rounds, about 222 ns, plus 2 us for taking the interrupt and
    // running the handler.
    EXPECT_LT(raised_seen_after, 2 * kEntry + 2 * kMicrosecond);
}

// Neither task blocks or yields, so only the tick can move the core from one to the other.
TEST(ComputePreemption, TwoComputingTasksOfEqualPriorityTakeTurnsAtEachTick) {
    static std::vector<Turn> turns;
    // Compared by address, not by text. Each task keeps the one pointer it captured, so a
    // difference means that the other task ran in between.
    static const char* last = nullptr;
    auto computer = [](const char* name) {
        return [name] {
            for (;;) {
                // A round is 101 entries, about 11 us, which is short against the 1 ms tick. A
                // switch is thus noticed within the tick in which it happens.
                compute_load_run(100);
                if (last != name) {
                    last = name;
                    turns.push_back({name, tick()});
                }
            }
        };
    };
    // The closures hold a name, so they live in statics that the captureless set-up lambda can
    // reach.
    static std::function<void()> a = computer("a");
    static std::function<void()> b = computer("b");
    boot_at_full_speed([] {
        create_task("a", 3, a);
        create_task("b", 3, b);
    });
    // Six turns need only five ticks, so the one-second limit matters only when the tasks fail to
    // alternate.
    ASSERT_TRUE(board().run_until([] { return turns.size() >= 6; }, kSecond));
    EXPECT_THAT(turns, ElementsAre(Turn{"a", 0}, Turn{"b", 1}, Turn{"a", 2}, Turn{"b", 3},
                                   Turn{"a", 4}, Turn{"b", 5}));
}

namespace {

// A device whose register write raises its interrupt line at once.
class LineDevice final : public sim::BusDevice {
public:
    static constexpr uint32_t kBase = 0x5FFE0000u;
    // The bus is given a pointer to this object, so the device must stay at its address until the
    // destructor unmaps it.
    LineDevice() { sim::bus().map(kBase, 0x10, this); }
    ~LineDevice() override { sim::bus().unmap(kBase); }
    uint32_t bus_read(uint32_t, unsigned) override { return 0; }
    // The address and the value written make no difference: each write is one pulse.
    void bus_write(uint32_t, uint32_t, unsigned) override { sim::cpu::pulse_irq(TIMER1_IRQn); }
};

}  // namespace

TEST(InterruptRules, AnInterruptPendedByARegisterWriteIsTakenBeforeTheWritersNextStatement) {
    static LineDevice device;
    static volatile uint32_t taken = 0;
    static uint32_t after_set_pending = 0;
    static uint32_t after_device_write = 0;
    static uint32_t while_masked = 0;
    static uint32_t after_unmask = 0;
    boot_at_full_speed([] {
        // The handler only counts, so each reading of `taken` tells how many interrupts were
        // handled up to that statement.
        qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer1, [](void*) { taken = taken + 1; },
                                   nullptr);
        create_task("writer", 4, [] {
            NVIC_SetPendingIRQ(TIMER1_IRQn);
            // Read straight after the write, with nothing between that could give a late interrupt
            // another chance to run.
            after_set_pending = taken;
            sim_bus_write(LineDevice::kBase, 1, 4);
            after_device_write = taken;
            // With interrupts masked the third request stays pending, so the count remains 2. It
            // must reach 3 by the statement after the unmasking.
            __disable_irq();
            NVIC_SetPendingIRQ(TIMER1_IRQn);
            while_masked = taken;
            __enable_irq();
            after_unmask = taken;
            done = true;
            park();
        });
    });
    run_to(done);
    EXPECT_EQ(after_set_pending, 1u);
    EXPECT_EQ(after_device_write, 2u);
    EXPECT_EQ(while_masked, 2u);
    EXPECT_EQ(after_unmask, 3u);
}

TEST(ComputeLoad, TopShowsTheShareOfTwoComputingThreads) {
    static float share[2] = {};
    // Starts at 100 so that the test fails if the idle thread is not found in the list.
    static float idle_share = 100;
    boot_threads_at_full_speed([] {
        for (const char* name : {"crunch0", "crunch1"}) {
            QoroThread* thread = qoro_thread_alloc_ex(
                name, 1024,
                [](void*) -> int32_t {
                    for (;;) {
                        compute_load_run(1000);
                    }
                },
                nullptr);
            // Both threads get the same priority and never block, so they share the core by turns
            // and leave the idle thread next to nothing.
            qoro_thread_set_priority(thread, QoroThreadPriorityLow);
            qoro_thread_start(thread);
        }
        qoro_delay_ms(10);  // a task that never ran before the first snapshot shows 0 %
        QoroThreadList* list = qoro_thread_list_alloc();
        qoro_thread_enumerate(list);
        // The load is taken between the two enumerations into the same list, so this delay is the
        // measured interval. A fresh list for the second call would have no earlier snapshot to
        // compare with.
        qoro_delay_ms(1000);
        qoro_thread_enumerate(list);
        for (size_t i = 0; i < qoro_thread_list_size(list); ++i) {
            const QoroThreadListItem* item = qoro_thread_list_get_at(list, i);
            const std::string name = item->name;
            if (name == "crunch0" || name == "crunch1") {
                // The last character of the name is the index: "crunch1" goes to share[1].
                share[name.back() - '0'] = item->cpu;
            } else if (name == "(-_-)") {
                idle_share = item->cpu;
            }
        }
        qoro_thread_list_free(list);
        done = true;
    });
    run_to(done);
    EXPECT_NEAR(share[0], 50, 2);
    EXPECT_NEAR(share[1], 50, 2);
    EXPECT_LT(idle_share, 1);
}

namespace {

uint32_t stack_space_before = 0;
uint32_t stack_space_after = 0;

// Reads the free stack on both sides of the call. The frame is gone by the second reading, so only
// a record of the lowest level reached can show it.
int32_t measure_a_1k_frame(void*) {
    const QoroThreadId self = qoro_thread_get_current_id();
    stack_space_before = qoro_thread_get_stack_space(self);
    compute_load_frame_1k();
    stack_space_after = qoro_thread_get_stack_space(self);
    done = true;
    return 0;
}

// `done` is set only if the call returns. One test waits for that, and the overflow test requires
// that it never happens.
int32_t use_an_8k_frame(void*) {
    compute_load_frame_8k();
    done = true;
    return 0;
}

void start_thread(const char* name, size_t stack, QoroThreadCallback body) {
    QoroThread* thread = qoro_thread_alloc_ex(name, stack, body, nullptr);
    qoro_thread_start(thread);
}

}  // namespace

TEST(ComputeStack, TheWatermarkFollowsTheDeepestFrameSeen) {
    boot_threads_at_full_speed([] { start_thread("measured", 4096, measure_a_1k_frame); });
    run_to(done);
    // Some of the 4096 bytes are already in use when the thread body begins.
    EXPECT_LT(stack_space_before, 4096u);
    // Host frames are larger than the target's, so the 1024 bytes are scaled by the same factor
    // before the comparison.
    EXPECT_GE(stack_space_before - stack_space_after,
              1024 / sim::compute::kHostBytesPerTargetByte);
}

struct Overflow {
    const char* name;
    bool faults_enabled;  // the hardware layer's set-up enables MemManage
    const char* report;
};

class ComputeStackOverflow : public ::testing::TestWithParam<Overflow> {};

TEST_P(ComputeStackOverflow, AFrameLargerThanTheStackFaultsAsStackingWould) {
    // Carries the parameter into the captureless lambda, and is assigned anew for each case.
    static bool faults_enabled = false;
    faults_enabled = GetParam().faults_enabled;
    boot_threads_at_full_speed([] {
        // On a Cortex-M a MemManage fault that is not enabled escalates to a HardFault. The same
        // overflow is therefore reported under either name, depending on this call.
        if (faults_enabled) {
            qoro_hal_interrupt_init();
        }
        start_thread("small", 256, use_an_8k_frame);
    });
    ASSERT_TRUE(sim::testing::halted_with(GetParam().report)) << sim::testing::log_text();
    EXPECT_FALSE(done);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ComputeStackOverflow,
    ::testing::Values(
        Overflow{"mem_manage", true, "[ISR MemMgmt] MemManage fault, possibly stack overflow"},
        Overflow{"escalated_while_disabled", false, "[ISR HardFault] HardFault"}),
    [](const ::testing::TestParamInfo<Overflow>& info) { return std::string(info.param.name); });

TEST(ComputeStack, TheSameFrameInAStackWithRoomForItRunsOn) {
    boot_threads_at_full_speed([] {
        // The fault handling is on here too, so the difference from the mem_manage case is the
        // stack size.
        qoro_hal_interrupt_init();
        start_thread("roomy", 16384, use_an_8k_frame);
    });
    run_to(done);
}

// GoogleTest skips names that begin with DISABLED_ in a normal run. The test below starts this one
// in a child process, where the stall may end the whole process.
TEST(ComputeStall, DISABLED_SpinsWithoutAPreemptionPoint) {
    // The limit is host time, since a loop that never reaches a preemption point does not let
    // board time move on.
    board().set_stall_limit(std::chrono::milliseconds(200));
    boot_at_full_speed([] {
        create_task("spinner", 4, [] {
            // Volatile makes each round a visible side effect. Without it the compiler could
            // assume that the endless loop ends, and remove it.
            static volatile uint32_t rounds = 0;
            for (;;) {
                rounds = rounds + 1;  // no call, no kernel call, no register
            }
        });
    });
    board().run_for(kSecond);
}

TEST(ComputeStall, ALoopWithoutPreemptionPointsIsReportedRatherThanHangs) {
    char self[4096] = {};
    // readlink() does not terminate the text. Asking for one byte less than the zeroed buffer
    // holds keeps a final zero.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string command = std::string(self) +
                                " --gtest_also_run_disabled_tests"
                                " --gtest_filter=ComputeStall.DISABLED_SpinsWithoutAPreemptionPoint"
                                " 2>&1";
    // popen() passes on standard output only; the 2>&1 in the command adds what the child writes
    // to standard error.
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char line[512];
    // Reading to the end before pclose() keeps the child from blocking on a full pipe or losing
    // its reader.
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        output += line;
    }
    const int status = pclose(child);
    EXPECT_NE(status, 0);
    EXPECT_THAT(output, HasSubstr("virtual board: \"spinner\" has held the core"));
    EXPECT_THAT(output, HasSubstr("without a preemption point"));
}
