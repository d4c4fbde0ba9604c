// Compute that costs board time.
//
// Firmware code is built with function-entry instrumentation: every entry of
// a firmware function is a preemption point that charges a fixed cost to the
// meter below. The meter runs up board time cheaply and calls the board's
// slow point only when something may be due: the next device event, tick or
// run deadline (the horizon), an event posted from outside the board, or an
// exception the core could take now. A loop that calls no firmware function,
// kernel call or register access has no preemption point at all: on the
// board it never lets time pass (the board's watchdog reports it).
//
// The same points measure each task's stack depth (see StackWatch).
#pragma once

#include <atomic>
#include <cstdint>

namespace sim::compute {

using Time = uint64_t;  // board picoseconds, as sim::Time

// Board time of the other preemption points: a kernel call, and a register
// access (a load or store over the core's bus to a device).
constexpr Time kKernelCallCost = 1000000;
constexpr Time kRegisterAccessCost = 100000;

// Core cycles that one entry of a firmware function stands for: the call,
// its prologue and epilogue and the straight-line work of a small function
// on the Cortex-M4 (inline functions are counted too, as GCC instruments
// them). An ECDSA P-256 signature of the firmware's mbed TLS makes some
// 304,000 entries: about 35 ms at 180 MHz, the order of the chip's.
constexpr uint32_t kCyclesPerFunctionEntry = 20;

// The stack a task uses on its host thread, compared with the target's: the
// host's frames hold 8-byte registers and pointers and are 16-byte aligned,
// and AddressSanitizer puts red zones around every local array. Depth on
// the host divided by this stands for the depth on the target. Measured on
// this firmware's threads, the deepest came to 2.4 host bytes per declared
// target byte with the sanitizers (the 512-byte "SerialControlDriver"). A
// byte array counts a third of its size: the check finds frames far too
// large for their stack, not the last few bytes.
constexpr uintptr_t kHostBytesPerTargetByte = 3;

// The board clock's time lives here, so that the common path of a
// preemption point is an add and a compare.
struct Meter {
    Time now = 0;               // board time, moved by every cost
    Time horizon = UINT64_MAX;  // the slow point runs once `now` reaches this
    Time entry_cost = 0;  // board time of one function entry at the core clock
    bool takeable = false;            // an exception or context switch could be taken now
    std::atomic<bool> posted{false};  // an outside thread posted an event
    void (*point)() = nullptr;        // the board's slow point
    void (*overflow)() = nullptr;     // the board's stack-overflow fault
};
extern Meter meter;

// The stack of a host thread that runs firmware (a task, or the reset
// context): the top and, when the target's size is known, the lowest address
// the target's stack may reach (0: not watched).
struct StackWatch {
    uintptr_t top = 0;
    uintptr_t limit = 0;
    uintptr_t lowest = UINTPTR_MAX;  // deepest frame seen at a preemption point
    uint32_t target_bytes = 0;
    bool overflowed = false;
};

// Per host thread: the stack watch of a thread that runs firmware on the
// core, null on every other thread (the test's own, outside threads).
// `counting` is false while the board's own code runs on that thread.
struct CoreThread {
    StackWatch* stack = nullptr;
    bool counting = false;
};
extern thread_local CoreThread core_thread;

// Makes the calling host thread one that runs firmware on the core, with
// its stack starting at `top`.
void enter_core(StackWatch* stack, uintptr_t top);
// A task's stack starts at `top` and may take `target_bytes` of the
// target's stack; depth past that raises the fault.
void watch_stack(uintptr_t top, uint32_t target_bytes);
inline uintptr_t here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
// The deepest a stack reached so far, in target bytes.
uint32_t target_depth(const StackWatch& stack);

// Whether a frame at `here` is past the watched limit (records the depth).
inline bool note_depth(uintptr_t here) {
    StackWatch* stack = core_thread.stack;
    if (stack == nullptr || here >= stack->lowest) {
        return false;
    }
    stack->lowest = here;
    return here < stack->limit && !stack->overflowed;
}

// The common path of every preemption point: run up `cost`, and go to the
// slow point only when something may be due.
inline void charge(Time cost) {
    meter.now += cost;
    if (meter.now >= meter.horizon || meter.takeable ||
        meter.posted.load(std::memory_order_relaxed)) {
        meter.point();
    }
}

// Something became due earlier than the horizon: the next point is slow.
inline void due_by(Time when) {
    if (when < meter.horizon) {
        meter.horizon = when;
    }
}
inline void recheck() { meter.horizon = meter.now; }

// Keeps the board's own code (device models, events) from being charged as
// firmware compute when it calls firmware functions.
class NotCounting {
public:
    NotCounting() : saved_(core_thread.counting) { core_thread.counting = false; }
    ~NotCounting() { core_thread.counting = saved_; }
    NotCounting(const NotCounting&) = delete;
    NotCounting& operator=(const NotCounting&) = delete;

private:
    bool saved_;
};

}  // namespace sim::compute
