// The simulated Cortex-M4 core: exception state, interrupt masking, the NVIC,
// the system control block, SysTick, the cycle counter and the debug
// registers, with interrupt delivery by priority.
#pragma once

#include <cstdint>

#include "sim/clock.h"

namespace sim::cpu {

// Exception numbers (IPSR values); interrupt n is exception 16 + n.
constexpr int kNmi = 2;
constexpr int kHardFault = 3;
constexpr int kMemManage = 4;
constexpr int kBusFault = 5;
constexpr int kUsageFault = 6;
constexpr int kSvCall = 11;
constexpr int kDebugMonitor = 12;
constexpr int kPendSv = 14;
constexpr int kSysTick = 15;
constexpr int kFirstIrq = 16;
constexpr int kIrqCount = 96;
constexpr int kExceptionCount = kFirstIrq + kIrqCount;

using Handler = void (*)();

// Power-on state: every register at its reset value, 40 MHz core clock.
void reset();
void set_vector_table(const Handler* table, int count);

// Core registers.
uint32_t ipsr();
bool primask();
void set_primask(bool masked);
uint32_t basepri();
void set_basepri(uint32_t value);

// Interrupt lines of the device models. A pulse pends the interrupt once; a
// level pends it while high, also again after its handler returns.
void pulse_irq(int irq);
void set_irq_line(int irq, bool high);
bool irq_pending(int irq);
bool irq_enabled(int irq);
uint8_t irq_priority(int irq);
// System exceptions (faults, NMI) raised by the models or by tests. A fault
// whose handler is not enabled escalates to HardFault.
void raise_exception(int exception);
// The fault of a task whose stack overflowed, as exception entry finds it:
// MemManage with the stacking-error bit (MSTKERR), escalated to HardFault
// when MemManage is disabled or cannot preempt what runs now.
void raise_stacking_fault();

// Takes every pending exception that may preempt what runs now, nested by
// priority; afterwards, at thread level, a pending context switch.
void take_pending();
// Whether an exception could be taken now if it were pending (used by WFI).
bool any_takeable_pending(bool ignore_primask);

// The kernel's context switch, run at thread level when requested and unmasked.
void set_context_switch_action(void (*action)());
void request_context_switch();
bool context_switch_requested();

// Core clock: the cycle counter and SysTick run at this rate.
void set_core_clock_hz(uint32_t hz);
uint32_t core_clock_hz();
uint64_t cycles();                      // since power-on, 64-bit
Time time_of_cycle(uint64_t cycle);     // board time at which `cycle` is reached
uint32_t dwt_cycle_counter();           // DWT CYCCNT as the firmware reads it

// SysTick: called as time passes; pends the exception at each wrap. It has
// one pending bit: wraps while it cannot be taken count as one.
void systick_update();
// The wraps the SysTick exception being handled stands for (wraps that pass
// meanwhile pend it again); a handler that does not ask loses them.
uint32_t systick_take_wraps();
// Board time of the n-th wrap to come (n >= 1); kForever when not counting.
Time systick_time_of_wrap(uint64_t n);
bool systick_running();

// Fault status as the hardware would latch it, for tests of fault handlers.
void set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar);
uint32_t system_handler_control();  // SHCSR
uint8_t exception_priority(int exception);  // SHPR byte of exceptions 4 to 15

// Debugger attached (C_DEBUGEN in DHCSR).
void set_debugger_attached(bool attached);

}  // namespace sim::cpu
