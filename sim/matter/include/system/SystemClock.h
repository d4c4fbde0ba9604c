// The stack's clock: durations, and the clock object the platform supplies.
#pragma once

#include <stdint.h>

#include <chrono>

#include "lib/core/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Microseconds32 = std::chrono::duration<uint32_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Milliseconds16 = std::chrono::duration<uint16_t, std::milli>;
using Seconds64 = std::chrono::duration<uint64_t>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Seconds16 = std::chrono::duration<uint16_t>;

using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

// As a Timeout this is 32-bit milliseconds, a type that spans about 49.7 days. It converts to the
// 64-bit Timestamp without a cast.
inline constexpr Timeout kZero{0};

// Monotonic readings are returned directly and have no way to report failure. Real-time calls
// return an error and deliver the time through the reference, so check the result before using it.
class ClockBase {
public:
    virtual ~ClockBase() = default;

    // Timestamp is the same type as Milliseconds64, so no conversion takes place.
    Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
};

// The platform's clock; its functions are the platform layer's.
class ClockImpl : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

namespace Internal {
extern ClockImpl gClockImpl;
// The clock that SystemClock() hands out. Pointing it at another ClockBase changes the time source
// for every caller of SystemClock().
extern ClockBase* gClockBase;
}  // namespace Internal

// Dereferences without a check, so gClockBase must be set before the first call.
inline ClockBase& SystemClock() { return *Internal::gClockBase; }

// The platform's clock functions, beside the clock object.
Microseconds64 GetMonotonicMicroseconds64();
// Shares its name with a ClockImpl member. Inside that class the unqualified name means the
// member, so a call to this function has to be qualified.
Milliseconds64 GetMonotonicMilliseconds64();
Microseconds64 GetClock_Monotonic();
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock
}  // namespace System
}  // namespace chip
