// The Matter event loop, its timers and its clock, in board time: the test's
// thread plays the Matter service thread (init, then the loop for good).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/PlatformManager.h"
#include "platform/zrk/PlatformManagerImpl.h"
#include "platform/zrk/SystemLayerImplQoro.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/kernel_initial_tick.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/core_support.h"
#include "platform/zrk/SilabsConfig.h"
#include "system/SystemClock.h"
#include "tinycrypt/ecc.h"
#include "testing/matter_test_board.h"

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::System::Clock::Milliseconds32;
using sim::testing::run_to;

namespace {

using matter_test::boot_matter;
using matter_test::start_thread;

// Kept at file scope because record_fire is passed as a plain function pointer and can capture
// nothing. The tick is stored before the flag, so whoever sees `fired` set finds the matching
// tick.
uint32_t fired_tick;
bool fired;
void record_fire(chip::System::Layer*, void*) {
    fired_tick = qoro_get_tick();
    fired = true;
}

TEST(MatterLoop, LockIsHeldByAnyoneBeforeTheStackExists) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        // With no lock yet, the check answers true for any caller. After the init the lock is real
        // and this thread does not hold it, so the same check turns false.
        EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
        EXPECT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
        // The P-256 library draws from the hardware generator through the start.
        uECC_RNG_Function rng = uECC_get_rng();
        ASSERT_NE(rng, nullptr);
        uint8_t bytes[40] = {};
        EXPECT_EQ(rng(bytes, sizeof(bytes)), 40);
        // Asks only that not all 40 bytes are zero; single zero bytes are normal in random data.
        EXPECT_NE(std::count(std::begin(bytes), std::end(bytes), 0), 40);
        done = true;
    });
    run_to(done);
}

TEST(MatterLoop, TimerArmedFromAnotherThreadWhileTheLoopWaitsFiresOnTime) {
    static uint32_t armed_tick;
    static std::function<void()> other = [] {
        // Half a second lets the loop settle into its wait with only the hourly timer ahead. The
        // new timer has to shorten that wait, or it would fire far too late.
        qoro_delay_ms(500);
        PlatformMgr().LockChipStack();
        armed_tick = qoro_get_tick();
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(100), record_fire, nullptr), CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
    };
    boot_matter([] { start_thread("other", &other); });
    run_to(fired, 5 * sim::kSecond);
    // One tick is one millisecond, and the delay has to match to the tick.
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
    // Copied to a static because the lambda that runs on the board captures nothing.
    delay = GetParam().delay_ms;
    boot_matter([] {
        armed_tick = qoro_get_tick();
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(delay), record_fire, nullptr), CHIP_NO_ERROR);
    });
    // The limit is the delay plus one second, so the longest case may take 5,001,000 ms of board
    // time. The delay is widened before the arithmetic.
    run_to(fired, (static_cast<sim::Time>(delay) + 1000) * sim::kMillisecond);
    // Unsigned subtraction gives the right distance even if the tick counter wraps between the two
    // readings.
    EXPECT_EQ(fired_tick - armed_tick, delay);
}
// The cases are named after their delay: ms0, ms1 and ms5000000.
INSTANTIATE_TEST_SUITE_P(Delays, MatterLoopDelay,
                         ::testing::Values(DelayCase{0}, DelayCase{1}, DelayCase{5000000}),
                         [](const auto& info) { return "ms" + std::to_string(info.param.delay_ms); });

void no_op(chip::System::Layer*, void*) {}

TEST(MatterLoop, PoolOf32ServesTimersAndWork) {
    static bool done = false;
    // Only the addresses matter. A timer is identified by its callback and context together, so
    // each element makes another timer of the same no_op.
    static char contexts[40];
    boot_matter([] {
        // The operational-hours timer holds one node already.
        for (int i = 0; i < 31; ++i) {
            ASSERT_EQ(SystemLayer().StartTimer(Milliseconds32(1000), no_op, &contexts[i]),
                      CHIP_NO_ERROR);
        }
        // The hourly timer and the 31 above fill the 32 nodes, so one more fails, and so does the
        // posted work that draws on the same pool.
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(1000), no_op, &contexts[31]),
                  CHIP_ERROR_NO_MEMORY);
        EXPECT_EQ(SystemLayer().ScheduleWork(no_op, &contexts[31]), CHIP_ERROR_NO_MEMORY);
        // A second start of the same pair keeps one node.
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(2000), no_op, &contexts[0]), CHIP_NO_ERROR);
        // The restart replaced the deadline of 1000 ms; a second node would have failed in the
        // full pool.
        EXPECT_EQ(SystemLayer().GetRemainingTime(no_op, &contexts[0]), Milliseconds32(2000));
        // Cancelling gives the node back, which the ScheduleWork below shows by succeeding.
        SystemLayer().CancelTimer(no_op, &contexts[1]);
        EXPECT_FALSE(SystemLayer().IsTimerActive(no_op, &contexts[1]));
        EXPECT_EQ(SystemLayer().ScheduleWork(no_op, &contexts[1]), CHIP_NO_ERROR);
        done = true;
    });
    run_to(done);
}

// Callbacks that arm more due timers: 40 due in one pass, 32 run in it, the
// other 8 on the next turn, straight after the posted work, without waiting
// for a tick.
int ran;
// -1 means that the marker has not run; 0 would be a possible count.
int ran_before_marker = -1;
sim::Time ran_32nd_at;
sim::Time ran_33rd_at;
char chain_contexts[40];
void marker(intptr_t) { ran_before_marker = ran; }
// The context's position in the array is the timer's index. Timers 0 to 19 each arm the one 20
// places further with no delay, and 20 to 39 arm nothing, which makes 40 runs in all.
void chained(chip::System::Layer* layer, void* context) {
    const int index = static_cast<int>(static_cast<char*>(context) - chain_contexts);
    // The first callback posts the marker to the event queue, so the count it records tells how
    // many timers ran before the loop came to posted work.
    if (ran == 0) {
        PlatformMgr().ScheduleWork(marker, 0);
    }
    ++ran;
    if (ran == 32) {
        ran_32nd_at = sim::clock().now();
    } else if (ran == 33) {
        ran_33rd_at = sim::clock().now();
    }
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
    // Exactly 32 means that the pass stopped at its limit and the posted work had its turn before
    // the last eight.
    EXPECT_EQ(ran_before_marker, 32);
    // A quarter of a millisecond is shorter than a tick, so the loop cannot have slept between the
    // two passes.
    EXPECT_LT(ran_33rd_at - ran_32nd_at, sim::kMillisecond / 4);
}

// What other threads post runs on the loop's thread with the lock held.
struct Ran {
    // Filled in by note() from inside the callback. The defaults count as failure, so a callback
    // that never ran fails the checks too.
    bool on_loop_thread = false;
    bool locked = false;
    intptr_t arg = 0;
};
Ran handler_ran, work_ran, lambda_ran, layer_work_ran;
QoroThread* loop_thread;
void note(Ran& ran, intptr_t arg) {
    ran.on_loop_thread = qoro_thread_get_current() == loop_thread;
    ran.locked = PlatformMgr().IsChipStackLockedByCurrentThread();
    ran.arg = arg;
}

TEST(MatterLoop, EventsWorkAndLambdasRunOnTheLoopThreadWithTheLockHeld) {
    static std::function<void()> other = [] {
        chip::DeviceLayer::ChipDeviceEvent event{};
        event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
        PlatformMgr().PostEventOrDie(&event);
        // Each route passes its own number, so a mixed-up argument would show in the checks at the
        // end.
        EXPECT_EQ(PlatformMgr().ScheduleWork([](intptr_t arg) { note(work_ran, arg); }, 7), CHIP_NO_ERROR);
        const intptr_t captured = 9;
        EXPECT_EQ(PlatformMgr().ScheduleLambda([captured] { note(lambda_ran, captured); }), CHIP_NO_ERROR);
        // Calls into the system layer need the stack lock, whereas the posts through the platform
        // manager above are made without it.
        PlatformMgr().LockChipStack();
        EXPECT_EQ(SystemLayer().ScheduleWork([](chip::System::Layer*, void*) { note(layer_work_ran, 3); },
                                             nullptr),
                  CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
    };
    boot_matter([] {
        // The body runs on the thread that later runs the loop. Its handle is stored before the
        // other thread starts, so note() has it to compare with.
        loop_thread = qoro_thread_get_current();
        PlatformMgr().AddEventHandler(
            [](const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t) { note(handler_ran, event->Type); }, 0);
        start_thread("other", &other);
    });
    // This work is posted last, so the test waits for it and expects the other three to have run
    // by then.
    sim::Board::get().run_until([] { return layer_work_ran.arg == 3; }, sim::kSecond);
    for (const Ran* ran : {&handler_ran, &work_ran, &lambda_ran, &layer_work_ran}) {
        EXPECT_TRUE(ran->on_loop_thread);
        EXPECT_TRUE(ran->locked);
    }
    EXPECT_EQ(handler_ran.arg, chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded);
    EXPECT_EQ(work_ran.arg, 7);
    EXPECT_EQ(lambda_ran.arg, 9);
}

TEST(MatterLoop, SecondRunEventLoopLogsAndReturns) {
    static bool returned = false;
    static std::function<void()> other = [] {
        PlatformMgr().RunEventLoop();
        // Reached only if the second call returns; a call that entered the loop would leave the
        // flag unset and time the test out.
        returned = true;
    };
    boot_matter([] { start_thread("other", &other); });
    run_to(returned);
    EXPECT_TRUE(sim::matter::logged("Error trying to run the event loop while it is already running",
                                    chip::Logging::kLogCategory_Error));
}

TEST(MatterLoop, FullQueueGivesThePlatformErrorThenPostEventOrDieStops) {
    static CHIP_ERROR overflow;
    matter_test::boot_with_nvm([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        chip::DeviceLayer::ChipDeviceEvent event{};
        event.Type = chip::DeviceLayer::DeviceEventType::kNoOp;
        // This thread never runs the loop, so nothing drains the queue and the 64 events fill it.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        }
        const uint32_t before = qoro_get_tick();
        overflow = PlatformMgr().PostEvent(&event);
        // A post to a full queue waits one tick for room before it fails.
        EXPECT_EQ(qoro_get_tick() - before, 1u);
        // The queue is still full, so this call halts the firmware. The earlier result is held in
        // a static for the checks after the halt.
        PlatformMgr().PostEventOrDie(&event);
    });
    EXPECT_TRUE(sim::testing::halted_with("AbortHandler"));
    // The top byte of the integer form gives the error's range and the low 24 bits its value,
    // together 0x01FFFFFE.
    EXPECT_EQ(overflow.AsInteger() & 0xFF000000, 0x01000000u);
    EXPECT_EQ(overflow, CHIP_ERROR_PLATFORM(0xFFFFFE));
    EXPECT_TRUE(sim::matter::logged("Failed to post event to CHIP Platform event queue",
                                    chip::Logging::kLogCategory_Error));
}

TEST(MatterLoop, PostingBeforeTheStackExistsIsAnInternalError) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        chip::DeviceLayer::ChipDeviceEvent event{};
        // The event queue is created by InitChipStack, so a post before it has nowhere to go and
        // returns an error without halting.
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_ERROR_INTERNAL);
        done = true;
    });
    run_to(done);
}

TEST(MatterLoop, TimerCallWithoutTheLockStops) {
    static std::function<void()> other = [] {
        (void)SystemLayer().StartTimer(Milliseconds32(10), no_op, nullptr);
    };
    // The other thread calls StartTimer without taking the lock. The log checks below leave out
    // the source position that stands between the two pieces of text.
    boot_matter([] { start_thread("other", &other); });
    EXPECT_TRUE(sim::testing::halted_with("AbortHandler"));
    EXPECT_TRUE(sim::matter::logged("Chip stack locking error at '"));
    EXPECT_TRUE(sim::matter::logged("'. Code is unsafe/racy"));
}

// The stored hours as a thread of the board reads them at whole seconds.
struct HoursProbe {
    // Seconds since the start, in ascending order. Each one adds an entry to `results` and
    // `hours`, so the same index belongs together in all three.
    std::vector<uint32_t> at_seconds;
    std::vector<CHIP_ERROR> results;
    std::vector<uint32_t> hours;
};
HoursProbe probe;
std::function<void()> probe_body = [] {
    for (uint32_t second : probe.at_seconds) {
        // Sleeps up to an absolute time, so the time spent on reads does not add up: for second
        // 3602 it waits until tick 3,602,000. The target must lie ahead, as the unsigned
        // difference would otherwise wrap to a huge delay.
        qoro_delay_ms(second * 1000 - qoro_get_tick());
        uint32_t hours = 0;
        probe.results.push_back(chip::DeviceLayer::Internal::SilabsConfig::ReadConfigValue(
            chip::DeviceLayer::Internal::SilabsConfig::kConfigKey_TotalOperationalHours, hours));
        probe.hours.push_back(hours);
    }
};

TEST(MatterLoop, OperationalHoursCountWholeHoursFromAMissingValue) {
    // The timer is due every 3600 s. The first reading comes just before it, and the other two
    // shortly after its first and second run.
    probe.at_seconds = {3599, 3602, 7202};
    boot_matter([] { start_thread("probe", &probe_body); });
    sim::testing::run_without_halt(7300 * sim::kSecond);
    ASSERT_EQ(probe.results.size(), 3u);
    // Nothing is written at the start; the value first appears when a whole hour has passed.
    EXPECT_EQ(probe.results[0], CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    EXPECT_EQ(probe.results[1], CHIP_NO_ERROR);
    EXPECT_EQ(probe.hours[1], 1u);
    EXPECT_EQ(probe.hours[2], 2u);
}

TEST(MatterLoop, OperationalHoursReadFailureStoresNothingAndRearms) {
    probe.at_seconds = {3602, 7202};
    static std::function<void()> spoil = [] {
        // Hours of the wrong size: the read fails, nothing is stored.
        const uint16_t wrong = 7;
        // The uint16_t overload stores two bytes, while the hours are read as four, so each later
        // read fails on the size.
        ASSERT_EQ(chip::DeviceLayer::Internal::SilabsConfig::WriteConfigValue(
                      chip::DeviceLayer::Internal::SilabsConfig::kConfigKey_TotalOperationalHours, wrong),
                  CHIP_NO_ERROR);
        probe_body();
    };
    boot_matter([] { start_thread("probe", &spoil); });
    sim::testing::run_without_halt(7300 * sim::kSecond);
    EXPECT_TRUE(sim::matter::logged("Failed to get total operational hours of the Node"));
    ASSERT_EQ(probe.results.size(), 2u);
    // A stored total would have replaced the two-byte value and made this read succeed. The same
    // error after both hours shows that neither callback wrote anything.
    EXPECT_EQ(probe.results[0], CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(probe.results[1], CHIP_ERROR_INVALID_ARGUMENT);
}

}  // namespace
