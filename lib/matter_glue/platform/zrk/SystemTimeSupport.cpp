/*
 * Turns kernel ticks into the Matter clock. The tick and its overflow count form a 64-bit count,
 * which is scaled to microseconds or milliseconds; real time is that uptime plus a stored offset,
 * readable only after SetClock_RealTime has set one.
 */
#include "platform/zrk/SystemTimeSupport.h"

#include "FreeRTOS.h"
#include "qoro/core/qoro_kernel.h"
#include "si91x_device.h"
#include "task.h"

namespace chip {
namespace System {
namespace Clock {
namespace {

// 2000-01-01 00:00:00 UTC.
constexpr Microseconds64 kRealTimeAtBoot{946684800000000ULL};

// Written in thread mode only; an interrupt uses the count seen last.
uint32_t sNumOfOverflows;
// Real time at boot in microseconds; 0 means not set.
uint64_t sBootTimeUS;

}  // namespace

namespace Internal {
ClockImpl gClockImpl;
}  // namespace Internal

uint64_t GetTicksSinceBoot() {
    TickType_t ticks;
    // Zero means thread mode; in an interrupt the FromISR call must be used instead.
    if (__get_IPSR() == 0) {
        TimeOut_t state;
        // One consistent pair of overflow count and tick.
        vTaskSetTimeOutState(&state);
        sNumOfOverflows = static_cast<uint32_t>(state.xOverflowCount);
        ticks = state.xTimeOnEntering;
    } else {
        ticks = xTaskGetTickCountFromISR();
    }
    // One overflow and tick 5 give 0x100000005.
    return (static_cast<uint64_t>(sNumOfOverflows) << 32) | ticks;
}

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    // Multiplying before dividing keeps fractions of a second: 1500 ticks at 1000 Hz give 1500000,
    // not 1000000.
    return Microseconds64(GetTicksSinceBoot() * 1000000ULL / qoro_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(GetTicksSinceBoot() * 1000ULL / qoro_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    // aCurTime stays untouched while no time is set.
    if (sBootTimeUS == 0) {
        return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
    }
    aCurTime = Milliseconds64((sBootTimeUS + GetMonotonicMicroseconds64().count()) / 1000);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const Microseconds64 now = GetMonotonicMicroseconds64();
    // Setting 5 s at an uptime of 2 s stores 3 s. A time not later than the uptime would wrap
    // below zero, so it stores the "not set" mark instead and still returns success.
    sBootTimeUS = aNewCurTime > now ? (aNewCurTime - now).count() : 0;
    return CHIP_NO_ERROR;
}

Microseconds64 GetMonotonicMicroseconds64() { return Internal::gClockImpl.GetMonotonicMicroseconds64(); }
Milliseconds64 GetMonotonicMilliseconds64() { return Internal::gClockImpl.GetMonotonicMilliseconds64(); }
Microseconds64 GetClock_Monotonic() { return GetMonotonicMicroseconds64(); }

// The constant becomes the time at the moment of this call, so uptime before it isn't counted.
CHIP_ERROR InitClock_RealTime() { return SystemClock().SetClock_RealTime(kRealTimeAtBoot); }

}  // namespace Clock
}  // namespace System
}  // namespace chip
