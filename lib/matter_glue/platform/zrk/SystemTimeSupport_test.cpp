// The Matter clock in board time: monotonic across the kernel's tick wrap,
// real time from 2000-01-01 plus the time since boot.
#include <gtest/gtest.h>

#include "platform/zrk/SystemTimeSupport.h"
#include "qoro/core/qoro_kernel.h"
#include "sim/kernel_initial_tick.h"
#include "sim/testing/core_support.h"
#include "system/SystemClock.h"

using chip::System::Clock::Microseconds64;
using chip::System::Clock::Milliseconds64;
using chip::System::Clock::SystemClock;

namespace {

// The same instant as kRealTimeAtBoot, in milliseconds instead of microseconds.
constexpr uint64_t kYear2000Ms = 946684800000ULL;

TEST(MatterClock, MonotonicTimeRunsOnAcrossTheTickWrap) {
    // Static, so the lambda can set it without a capture and run_to can watch it from outside the
    // thread.
    static bool done = false;
    // The 32-bit tick wraps two seconds after boot.
    sim::kernel::set_initial_tick_count(0xFFFFFFFFu - 2000);
    sim::testing::boot_threads([] {
        const uint64_t before_ms = SystemClock().GetMonotonicMilliseconds64().count();
        const uint64_t before_us = SystemClock().GetMonotonicMicroseconds64().count();
        EXPECT_GE(before_ms, 0xFFFFFFFFull - 2000);
        qoro_delay_ms(5000);
        const uint64_t after_ms = SystemClock().GetMonotonicMilliseconds64().count();
        // From 4294965295, 5001 ticks lead to 4294970296, which is 3000 past the 32-bit range. The
        // raw tick is therefore about 3000, while the 64-bit time has gone on rising.
        EXPECT_LT(qoro_get_tick(), 5000u);  // the kernel's count has wrapped
        EXPECT_GT(after_ms, 0xFFFFFFFFull);
        // The delay of 5000 ends one tick later than asked, hence 5001; a lost overflow would make
        // this difference wrong by 2^32.
        EXPECT_EQ(after_ms - before_ms, 5001u);
        EXPECT_EQ(SystemClock().GetMonotonicMicroseconds64().count() - before_us, 5001000u);
        // Exact equality holds because a tick is one millisecond here, so the microsecond count
        // has no finer part.
        EXPECT_EQ(chip::System::Clock::GetClock_Monotonic().count(), after_ms * 1000);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterClock, RealTimeStartsAt2000PlusUptime) {
    static bool done = false;
    sim::testing::boot_threads([] {
        Milliseconds64 now{};
        // Must come before any call that sets the clock, since the offset is static state.
        EXPECT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
        // Lets some uptime build up first, so the exact match with kYear2000Ms below proves that
        // the clock counts from the call and not from boot.
        qoro_delay_ms(1234);
        EXPECT_EQ(chip::System::Clock::InitClock_RealTime(), CHIP_NO_ERROR);
        const uint64_t uptime_ms = SystemClock().GetMonotonicMilliseconds64().count();
        ASSERT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
        EXPECT_EQ(now.count(), kYear2000Ms);
        qoro_delay_ms(999);
        ASSERT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
        // Compares against the measured uptime rather than 999, so the extra tick of a delay
        // doesn't matter.
        EXPECT_EQ(now.count(), kYear2000Ms + SystemClock().GetMonotonicMilliseconds64().count() -
                                   uptime_ms);
        Microseconds64 us{};
        EXPECT_EQ(SystemClock().GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);

        // A time not later than the monotonic time leaves the clock unset.
        EXPECT_EQ(SystemClock().SetClock_RealTime(Microseconds64(1000)), CHIP_NO_ERROR);
        // The uptime is over two seconds by now, so 1000 microseconds lies behind it, and a clock
        // that was set goes back to unset.
        EXPECT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
        // Reached only if both ASSERT checks passed, as a failed one returns from the lambda
        // early.
        done = true;
    });
    sim::testing::run_to(done);
}

}  // namespace
