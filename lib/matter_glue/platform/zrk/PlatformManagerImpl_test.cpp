// The Matter event loop, its timers and its clock, in board time: the test's
// thread plays the Matter service thread (init, then the loop for good).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/PlatformManager.h"
#include "platform/zrk/PlatformManagerImpl.h"
#include "platform/zrk/SystemLayerImplQoro.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/kernel_initial_tick.h"
#include "sim/matter/log_capture.h"
#include "sim/matter/memory_configuration.h"
#include "sim/testing/core_support.h"
#include "system/SystemClock.h"

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::System::Clock::Milliseconds32;
using sim::testing::boot_threads;
using sim::testing::run_to;

namespace {

std::function<void()> on_loop_thread;

// Init on the test's thread, `setup` with the stack lock held, then the loop.
void boot_matter(std::function<void()> setup) {
    on_loop_thread = std::move(setup);
    boot_threads([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        PlatformMgr().LockChipStack();
        on_loop_thread();
        PlatformMgr().UnlockChipStack();
        PlatformMgr().RunEventLoop();
    });
}

// A thread of its own, as another service would be.
void start_thread(const char* name, std::function<void()>* body) {
    QoroThread* thread = qoro_thread_alloc_ex(
        name, 2048,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    qoro_thread_start(thread);
}

uint32_t fired_tick;
bool fired;
void record_fire(chip::System::Layer*, void*) {
    fired_tick = qoro_get_tick();
    fired = true;
}

TEST(MatterLoop, LockIsHeldByAnyoneBeforeTheStackExists) {
    static bool done = false;
    boot_threads([] {
        EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
        EXPECT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
        done = true;
    });
    run_to(done);
}

TEST(MatterLoop, TimerArmedFromAnotherThreadWhileTheLoopWaitsFiresOnTime) {
    static uint32_t armed_tick;
    static std::function<void()> other = [] {
        qoro_delay_ms(500);
        PlatformMgr().LockChipStack();
        armed_tick = qoro_get_tick();
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(100), record_fire, nullptr), CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
    };
    boot_matter([] { start_thread("other", &other); });
    run_to(fired, 5 * sim::kSecond);
    EXPECT_EQ(fired_tick - armed_tick, 100u);
}

struct DelayCase {
    uint32_t delay_ms;
};
class MatterLoopDelay : public ::testing::TestWithParam<DelayCase> {};

// 0 ms is handled on the loop's next turn; 5,000,000 ms is above 2^32 µs, yet
// counts 5,000,000 ticks.
TEST_P(MatterLoopDelay, TimerFiresAfterExactlyItsDelayInTicks) {
    static uint32_t armed_tick;
    static uint32_t delay;
    delay = GetParam().delay_ms;
    boot_matter([] {
        armed_tick = qoro_get_tick();
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(delay), record_fire, nullptr), CHIP_NO_ERROR);
    });
    run_to(fired, (static_cast<sim::Time>(delay) + 1000) * sim::kMillisecond);
    EXPECT_EQ(fired_tick - armed_tick, delay);
}
INSTANTIATE_TEST_SUITE_P(Delays, MatterLoopDelay,
                         ::testing::Values(DelayCase{0}, DelayCase{1}, DelayCase{5000000}),
                         [](const auto& info) { return "ms" + std::to_string(info.param.delay_ms); });

void no_op(chip::System::Layer*, void*) {}

TEST(MatterLoop, PoolOf32ServesTimersAndWork) {
    static bool done = false;
    static char contexts[40];
    boot_matter([] {
        // The operational-hours timer holds one node already.
        for (int i = 0; i < 31; ++i) {
            ASSERT_EQ(SystemLayer().StartTimer(Milliseconds32(1000), no_op, &contexts[i]),
                      CHIP_NO_ERROR);
        }
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(1000), no_op, &contexts[31]),
                  CHIP_ERROR_NO_MEMORY);
        EXPECT_EQ(SystemLayer().ScheduleWork(no_op, &contexts[31]), CHIP_ERROR_NO_MEMORY);
        // A second start of the same pair keeps one node.
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(2000), no_op, &contexts[0]), CHIP_NO_ERROR);
        EXPECT_EQ(SystemLayer().GetRemainingTime(no_op, &contexts[0]), Milliseconds32(2000));
        SystemLayer().CancelTimer(no_op, &contexts[1]);
        EXPECT_FALSE(SystemLayer().IsTimerActive(no_op, &contexts[1]));
        EXPECT_EQ(SystemLayer().ScheduleWork(no_op, &contexts[1]), CHIP_NO_ERROR);
        done = true;
    });
    run_to(done);
}

// Callbacks that arm more due timers: 40 due in one pass, 32 run in it, the
// other 8 on the next turn, at the same tick.
int ran;
int ran_before_marker = -1;
uint32_t first_tick;
uint32_t last_tick;
char chain_contexts[40];
void marker(intptr_t) { ran_before_marker = ran; }
void chained(chip::System::Layer* layer, void* context) {
    const int index = static_cast<int>(static_cast<char*>(context) - chain_contexts);
    if (ran == 0) {
        first_tick = qoro_get_tick();
        PlatformMgr().ScheduleWork(marker, 0);
    }
    ++ran;
    last_tick = qoro_get_tick();
    if (index < 20) {
        layer->StartTimer(Milliseconds32(0), chained, &chain_contexts[index + 20]);
    }
}

TEST(MatterLoop, FortyDueTimersRun32ThenEightOnTheNextTurn) {
    boot_matter([] {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(SystemLayer().StartTimer(Milliseconds32(50), chained, &chain_contexts[i]),
                      CHIP_NO_ERROR);
        }
    });
    sim::Board::get().run_until([] { return ran == 40; }, sim::kSecond);
    EXPECT_EQ(ran, 40);
    EXPECT_EQ(ran_before_marker, 32);
    EXPECT_EQ(last_tick, first_tick);
}

TEST(MatterLoop, SecondRunEventLoopLogsAndReturns) {
    static bool returned = false;
    static std::function<void()> other = [] {
        PlatformMgr().RunEventLoop();
        returned = true;
    };
    boot_matter([] { start_thread("other", &other); });
    run_to(returned);
    EXPECT_TRUE(sim::matter::logged("Error trying to run the event loop while it is already running",
                                    chip::Logging::kLogCategory_Error));
}

TEST(MatterLoop, FullQueueGivesThePlatformErrorThenPostEventOrDieStops) {
    static CHIP_ERROR overflow;
    boot_threads([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        chip::DeviceLayer::ChipDeviceEvent event{};
        event.Type = chip::DeviceLayer::DeviceEventType::kNoOp;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        }
        const uint32_t before = qoro_get_tick();
        overflow = PlatformMgr().PostEvent(&event);
        EXPECT_EQ(qoro_get_tick() - before, 1u);
        PlatformMgr().PostEventOrDie(&event);
    });
    EXPECT_TRUE(sim::testing::halted_with("AbortHandler"));
    EXPECT_EQ(overflow.AsInteger() & 0xFF000000, 0x01000000u);
    EXPECT_EQ(overflow, CHIP_ERROR_PLATFORM(0xFFFFFE));
    EXPECT_TRUE(sim::matter::logged("Failed to post event to CHIP Platform event queue",
                                    chip::Logging::kLogCategory_Error));
}

TEST(MatterLoop, PostingBeforeTheStackExistsIsAnInternalError) {
    static bool done = false;
    boot_threads([] {
        chip::DeviceLayer::ChipDeviceEvent event{};
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_ERROR_INTERNAL);
        done = true;
    });
    run_to(done);
}

TEST(MatterLoop, TimerCallWithoutTheLockStops) {
    static std::function<void()> other = [] {
        (void)SystemLayer().StartTimer(Milliseconds32(10), no_op, nullptr);
    };
    boot_matter([] { start_thread("other", &other); });
    EXPECT_TRUE(sim::testing::halted_with("AbortHandler"));
    EXPECT_TRUE(sim::matter::logged("Chip stack locking error at '"));
    EXPECT_TRUE(sim::matter::logged("'. Code is unsafe/racy"));
}

TEST(MatterLoop, OperationalHoursCountWholeHours) {
    boot_matter([] {});
    sim::testing::run_without_halt(3599 * sim::kSecond);
    EXPECT_FALSE(sim::matter::memory_operational_hours().has_value());
    sim::testing::run_without_halt(2 * sim::kSecond);
    EXPECT_EQ(sim::matter::memory_operational_hours(), 1u);
    sim::testing::run_without_halt(3600 * sim::kSecond);
    EXPECT_EQ(sim::matter::memory_operational_hours(), 2u);
}

TEST(MatterLoop, OperationalHoursReadFailureStoresNothingAndRearms) {
    sim::matter::fail_operational_hours_read(true);
    boot_matter([] {});
    sim::testing::run_without_halt(3601 * sim::kSecond);
    EXPECT_TRUE(sim::matter::logged("Failed to get total operational hours of the Node"));
    EXPECT_FALSE(sim::matter::memory_operational_hours().has_value());
    sim::matter::fail_operational_hours_read(false);
    sim::testing::run_without_halt(3600 * sim::kSecond);
    EXPECT_EQ(sim::matter::memory_operational_hours(), 1u);
}

}  // namespace
