/*
 * Keeps the whole core in one global record that register accesses, device models and the kernel's
 * calls change. Pending an exception sets a flag, and refresh tells the compute meter whether the
 * next preemption point has something to take; take_pending then runs the handlers, nested through
 * the list of active exceptions, and at thread level the context switch. Time is not counted step
 * by step: cycles, SysTick and the cycle counter are worked out from the board clock and a base
 * that is taken anew when the clock rate changes. reset has to run before firmware touches the
 * core registers, as it maps them on the bus.
 */
#include "sim/cpu.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/bus.h"
#include "sim/compute.h"

namespace sim::cpu {
namespace {

constexpr uint32_t kPpbBase = 0xE0000000u;
constexpr uint32_t kPpbSize = 0x00100000u;
constexpr uint32_t kResetCoreClockHz = 40000000u;
// One above what a priority byte can hold, so that any priority can preempt thread level while
// nothing masks it.
constexpr int kThreadLevel = 256;  // execution priority with nothing active

// While the timer counts, its current value is worked out from next_wrap. value_when_stopped holds
// the count while it stands still, and a restart resumes from there.
struct SysTickState {
    uint32_t ctrl = 0;
    uint32_t load = 0;
    uint32_t value_when_stopped = 0;
    uint64_t next_wrap = 0;  // core cycle of the next wrap while counting
    uint32_t wraps_pending = 0;
    uint32_t wraps_taken = 0;  // the wraps the running SysTick exception stands for
    bool count_flag = false;
};

// A running counter is just the distance from origin to cycles(), so passing time needs no update
// here.
struct DwtState {
    uint32_t ctrl = 0;
    uint32_t frozen = 0;   // CYCCNT while not counting
    uint64_t origin = 0;   // cycles() at which CYCCNT read 0 while counting
};

struct ScbState {
    uint32_t vtor = 0;
    uint32_t prigroup = 0;
    uint32_t scr = 0;
    uint32_t ccr = 0x200;
    uint32_t shcsr = 0;
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uint32_t dfsr = 0;
    uint32_t mmfar = 0;
    uint32_t bfar = 0;
    uint32_t afsr = 0;
    uint32_t cpacr = 0;
    std::array<uint8_t, 12> shp{};  // priorities of exceptions 4 to 15
};

struct CoreState {
    bool primask = false;
    uint32_t basepri = 0;
    // Exceptions being handled, innermost last; empty means thread level.
    std::vector<int> active;
    std::array<bool, kExceptionCount> pending{};
    std::array<bool, kIrqCount> irq_enabled{};
    // Level each device model last set, kept apart from the pending flag so that a line still high
    // can pend again after its handler.
    std::array<bool, kIrqCount> irq_line{};
    std::array<uint8_t, kIrqCount> irq_priority{};
    ScbState scb;
    SysTickState systick;
    DwtState dwt;
    uint32_t demcr = 0;
    bool debugger = false;
    uint32_t hz = kResetCoreClockHz;
    // Cycle count and board time at the last reset or change of rate. cycles() extrapolates from
    // this pair at the rate in hz.
    uint64_t cycle_base = 0;
    Time time_base = 0;
    const Handler* vectors = nullptr;
    int vector_count = 0;
    void (*switch_action)() = nullptr;
    bool switch_requested = false;
};

CoreState core;

// Drops the two lowest bits, so firmware that writes 0x57 reads back 0x54.
uint8_t implemented(uint32_t priority) { return static_cast<uint8_t>(priority & 0xFCu); }

// A lower number is more urgent. The fixed negative values stay ahead of every configurable
// priority, and the table for exceptions 4 to 15 is indexed from 4.
int priority_of(int exception) {
    switch (exception) {
        case 1:
            return -3;
        case kNmi:
            return -2;
        case kHardFault:
            return -1;
        default:
            break;
    }
    if (exception >= kFirstIrq) {
        return core.irq_priority[exception - kFirstIrq];
    }
    return core.scb.shp[exception - 4];
}

// Only the group part of a priority decides preemption. With prigroup 4 the mask is 0xE0, so 0x54
// belongs to group 0x40; with prigroup 7 the mask is 0 and all configurable priorities share one
// group.
int group_of(int priority) {
    // Masking a negative number would turn it into a positive one and lose its precedence.
    if (priority < 0) {
        return priority;
    }
    const uint32_t mask = (0xFFu << (core.scb.prigroup + 1)) & 0xFFu;
    return static_cast<int>(static_cast<uint32_t>(priority) & mask);
}

// The level is the minimum over all that runs or masks, and an exception gets through only if its
// group is strictly below it. With prigroup 0, a handler at 0x40 and BASEPRI 0x20 give 0x20, so an
// interrupt at 0x20 waits.
int execution_priority(bool ignore_primask) {
    int level = kThreadLevel;
    for (int exception : core.active) {
        level = std::min(level, group_of(priority_of(exception)));
    }
    // Zero means no masking; taken as a level it would hold off every configurable exception.
    if (core.basepri != 0) {
        level = std::min(level, group_of(static_cast<int>(core.basepri)));
    }
    // Level 0 holds off all configurable priorities, while NMI and HardFault, being negative,
    // still get through.
    if (core.primask && !ignore_primask) {
        level = std::min(level, 0);
    }
    return level;
}

bool enabled(int exception) {
    if (exception >= kFirstIrq) {
        return core.irq_enabled[exception - kFirstIrq];
    }
    return true;  // system exceptions are pended only when they may be taken
}

bool anything_pending() {
    // The flags are scanned as bytes, so the case of nothing pending ends here without any
    // priority lookup.
    return std::memchr(core.pending.data(), true, core.pending.size()) != nullptr;
}

// The pending exception that would be taken next, or -1.
int next_exception(bool ignore_primask) {
    if (!anything_pending()) {
        return -1;
    }
    const int level = execution_priority(ignore_primask);
    int best = -1;
    for (int exception = 1; exception < kExceptionCount; ++exception) {
        // PendSV is left out because the context switch has its own request flag and runs from
        // take_pending, not through the vector table.
        if (!core.pending[exception] || exception == kPendSv || !enabled(exception)) {
            continue;
        }
        const int group = group_of(priority_of(exception));
        if (group >= level) {
            continue;
        }
        // Within one group the lower full priority goes first. On a complete tie the earlier find
        // stays, so the lowest exception number wins.
        if (best < 0 || group < group_of(priority_of(best)) ||
            (group == group_of(priority_of(best)) && priority_of(exception) < priority_of(best))) {
            best = exception;
        }
    }
    return best;
}

// The switch replaces the running task, so no handler may be active. The priority of PendSV still
// counts: at 0xFC it waits while BASEPRI is 0x50.
bool context_switch_takeable() {
    if (!core.switch_requested || core.switch_action == nullptr || !core.active.empty()) {
        return false;
    }
    return group_of(priority_of(kPendSv)) < execution_priority(false);
}

// Tells the preemption points' common path whether the next one must take
// something: after every change of what is pending, enabled or masked.
void refresh() {
    // Masks are taken into account, so something pending behind PRIMASK does not send every
    // preemption point to the slow point.
    compute::meter.takeable = next_exception(false) >= 0 || context_switch_takeable();
}

// A handler runs on the main stack on the chip, not on the task's: it is
// not charged to the task's stack depth.
class HandlerStack {
public:
    // With no stack set, note_depth ignores the handler's frames. Saving the old pointer lets
    // handlers nest: an inner one restores null, the outermost one the task's stack.
    HandlerStack() : saved_(compute::core_thread.stack) { compute::core_thread.stack = nullptr; }
    ~HandlerStack() { compute::core_thread.stack = saved_; }
    HandlerStack(const HandlerStack&) = delete;
    HandlerStack& operator=(const HandlerStack&) = delete;

private:
    compute::StackWatch* saved_;
};

// Ends the process, so the register decoders need no value to return after it.
[[noreturn]] void model_fault(const char* text, uint32_t value) {
    std::fprintf(stderr, "virtual board: %s 0x%08x\n", text, value);
    std::abort();
}

// Runs one exception from pending to return. Its flag is cleared before the handler starts, so the
// same exception raised meanwhile stays pending and is not lost.
void take(int exception) {
    core.pending[exception] = false;
    if (exception == kSysTick) {
        // A handler that ignores its tick loses it, as on the device.
        core.systick.wraps_taken = core.systick.wraps_pending;
        core.systick.wraps_pending = 0;
    }
    // The push comes before refresh, so that the new execution level already applies and only more
    // urgent exceptions count as takeable inside the handler.
    core.active.push_back(exception);
    refresh();
    Handler handler = exception < core.vector_count ? core.vectors[exception] : nullptr;
    if (handler == nullptr) {
        model_fault("no handler for exception", static_cast<uint32_t>(exception));
    }
    {
        HandlerStack main_stack;
        handler();
    }
    core.active.pop_back();
    // A handler that leaves its device's line high is taken again by the loop in take_pending, for
    // as long as the interrupt stays enabled.
    if (exception >= kFirstIrq && core.irq_line[exception - kFirstIrq]) {
        core.pending[exception] = true;
    }
    refresh();
}

// ---- SysTick ---------------------------------------------------------------

uint64_t systick_period() { return static_cast<uint64_t>(core.systick.load & 0xFFFFFFu) + 1; }

// A reload value of 0 counts as stopped even with the enable bit set. A counting timer therefore
// has a period of at least 2 cycles.
bool systick_counting() {
    return (core.systick.ctrl & 1u) != 0 && (core.systick.load & 0xFFFFFFu) != 0;
}

// With a reload value of 999, starting from 250 puts the wrap 250 cycles ahead, and starting from
// 0 a full 1000.
void systick_start(uint32_t from_value) {
    core.systick.next_wrap = cycles() + (from_value != 0 ? from_value : systick_period());
}

uint32_t systick_read_value() {
    if (!systick_counting()) {
        return core.systick.value_when_stopped;
    }
    const uint64_t now = cycles();
    const uint64_t left = core.systick.next_wrap > now ? core.systick.next_wrap - now : 0;
    // The remainder makes a full period read as 0: with a reload value of 999, 1000 cycles left
    // read 0 and 999 left read 999.
    return static_cast<uint32_t>(left % systick_period());
}

void systick_write_ctrl(uint32_t value) {
    const bool was_counting = systick_counting();
    // Wraps already due and the current count belong to the old settings, so both are booked
    // before the control bits change. A timer that goes on counting keeps its next wrap.
    if (was_counting) {
        systick_update();
        core.systick.value_when_stopped = systick_read_value();
    }
    core.systick.ctrl = value & 0x7u;
    if (!was_counting && systick_counting()) {
        systick_start(core.systick.value_when_stopped);
    }
}

// ---- register file of the private peripheral bus -------------------------

uint32_t read_bits_of(const std::array<bool, kIrqCount>& bits, uint32_t word) {
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint32_t irq = word * 32 + bit;
        // The register banks span eight words, but 96 interrupts fill only three; the others read
        // as 0.
        if (irq < kIrqCount && bits[irq]) {
            value |= 1u << bit;
        }
    }
    return value;
}

uint32_t read_pending_word(uint32_t word) {
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint32_t irq = word * 32 + bit;
        if (irq < kIrqCount && core.pending[kFirstIrq + irq]) {
            value |= 1u << bit;
        }
    }
    return value;
}

uint32_t read_active_word(uint32_t word) {
    uint32_t value = 0;
    for (int exception : core.active) {
        const int irq = exception - kFirstIrq;
        // System exceptions give a negative number here and must be dropped before the unsigned
        // division.
        if (irq >= 0 && static_cast<uint32_t>(irq) / 32 == word) {
            value |= 1u << (irq % 32);
        }
    }
    return value;
}

template <typename Action>
void for_each_set_irq(uint32_t word, uint32_t value, Action action) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint32_t irq = word * 32 + bit;
        // Zero bits change nothing, so firmware can set or clear one interrupt without reading the
        // register first.
        if ((value & (1u << bit)) != 0 && irq < kIrqCount) {
            action(static_cast<int>(irq));
        }
    }
}

uint32_t read_bytes(const uint8_t* bytes, uint32_t index, unsigned size) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        // The lowest address gives the lowest byte: 0x10 followed by 0x20 reads as 0x2010 with
        // size 2.
        value |= static_cast<uint32_t>(bytes[index + i]) << (8 * i);
    }
    return value;
}

uint32_t icsr_value() {
    uint32_t value = ipsr() & 0x1FFu;
    // The switch request takes the place of a pending flag for PendSV, so bit 28 reports that.
    if (core.switch_requested) {
        value |= 1u << 28;
    }
    if (core.pending[kSysTick]) {
        value |= 1u << 26;
    }
    return value;
}

// Decodes full addresses onto the shared core state and holds none itself. An address it does not
// know stops the process, for reads and writes alike.
class PrivatePeripheralBus final : public BusDevice {
public:
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        const uint32_t address = kPpbBase + offset;
        if (address >= 0xE000E400u && address < 0xE000E400u + kIrqCount) {
            return read_bytes(core.irq_priority.data(), address - 0xE000E400u, size);
        }
        if (address >= 0xE000ED18u && address < 0xE000ED24u) {
            return read_bytes(core.scb.shp.data(), address - 0xE000ED18u, size);
        }
        switch (address) {
            case 0xE0001000u:
                return core.dwt.ctrl;
            case 0xE0001004u:
                return dwt_cycle_counter();
            case 0xE000E010u: {
                // Wraps up to now are booked first, so the count flag is current. Reading clears
                // it, and a polling loop sees it once.
                systick_update();
                uint32_t value = core.systick.ctrl;
                if (core.systick.count_flag) {
                    value |= 1u << 16;
                    core.systick.count_flag = false;
                }
                return value;
            }
            case 0xE000E014u:
                return core.systick.load;
            case 0xE000E018u:
                return systick_read_value();
            case 0xE000E01Cu:
                return 0;  // no reference clock, no calibration value
            case 0xE000ED00u:
                return 0x410FC241u;  // Cortex-M4 r0p1
            case 0xE000ED04u:
                return icsr_value();
            case 0xE000ED08u:
                return core.scb.vtor;
            case 0xE000ED0Cu:
                return (0xFA05u << 16) | (core.scb.prigroup << 8);
            case 0xE000ED10u:
                return core.scb.scr;
            case 0xE000ED14u:
                return core.scb.ccr;
            case 0xE000ED24u:
                return core.scb.shcsr;
            case 0xE000ED28u:
                return core.scb.cfsr;
            case 0xE000ED2Cu:
                return core.scb.hfsr;
            case 0xE000ED30u:
                return core.scb.dfsr;
            case 0xE000ED34u:
                return core.scb.mmfar;
            case 0xE000ED38u:
                return core.scb.bfar;
            case 0xE000ED3Cu:
                return core.scb.afsr;
            case 0xE000ED88u:
                return core.scb.cpacr;
            case 0xE000EDF0u:
                return core.debugger ? 1u : 0u;
            case 0xE000EDFCu:
                return core.demcr;
            default:
                break;
        }
        if (address >= 0xE000E100u && address < 0xE000E120u) {
            return read_bits_of(core.irq_enabled, (address - 0xE000E100u) / 4);
        }
        // The clear bank reads the same flags as the set bank; the two differ only when written.
        if (address >= 0xE000E180u && address < 0xE000E1A0u) {
            return read_bits_of(core.irq_enabled, (address - 0xE000E180u) / 4);
        }
        if (address >= 0xE000E200u && address < 0xE000E220u) {
            return read_pending_word((address - 0xE000E200u) / 4);
        }
        if (address >= 0xE000E280u && address < 0xE000E2A0u) {
            return read_pending_word((address - 0xE000E280u) / 4);
        }
        if (address >= 0xE000E300u && address < 0xE000E320u) {
            return read_active_word((address - 0xE000E300u) / 4);
        }
        model_fault("read of unmodelled core register", address);
    }

    void bus_write(uint32_t offset, uint32_t value, unsigned size) override {
        write_register(kPpbBase + offset, value, size);
        // Pending, enables, priorities or SysTick may have changed.
        refresh();
        // The write may have moved the next SysTick wrap on which the horizon rests, so the next
        // preemption point must go to the slow point.
        compute::recheck();
    }

private:
    void write_register(uint32_t address, uint32_t value, unsigned size) {
        if (address >= 0xE000E400u && address < 0xE000E400u + kIrqCount) {
            for (unsigned i = 0; i < size; ++i) {
                // Each byte belongs to one interrupt, so a 32-bit write sets four priorities,
                // lowest interrupt first.
                core.irq_priority[address - 0xE000E400u + i] = implemented(value >> (8 * i));
            }
            return;
        }
        if (address >= 0xE000ED18u && address < 0xE000ED24u) {
            for (unsigned i = 0; i < size; ++i) {
                core.scb.shp[address - 0xE000ED18u + i] = implemented(value >> (8 * i));
            }
            return;
        }
        if (address >= 0xE000E100u && address < 0xE000E120u) {
            for_each_set_irq((address - 0xE000E100u) / 4, value,
                             [](int irq) { core.irq_enabled[irq] = true; });
            return;
        }
        if (address >= 0xE000E180u && address < 0xE000E1A0u) {
            // Disabling leaves the pending flag alone, so an interrupt that came in stays waiting
            // until it is enabled again.
            for_each_set_irq((address - 0xE000E180u) / 4, value,
                             [](int irq) { core.irq_enabled[irq] = false; });
            return;
        }
        if (address >= 0xE000E200u && address < 0xE000E220u) {
            for_each_set_irq((address - 0xE000E200u) / 4, value,
                             [](int irq) { core.pending[kFirstIrq + irq] = true; });
            return;
        }
        if (address >= 0xE000E280u && address < 0xE000E2A0u) {
            for_each_set_irq((address - 0xE000E280u) / 4, value,
                             [](int irq) { core.pending[kFirstIrq + irq] = false; });
            return;
        }
        switch (address) {
            case 0xE0001000u: {
                const bool was = (core.dwt.ctrl & 1u) != 0 && (core.demcr & (1u << 24)) != 0;
                // The count is read before the control bits change and carried over, so starting
                // or stopping causes no jump. A counter frozen at 100 and started at cycle 5000
                // gets origin 4900 and reads 110 at cycle 5010.
                const uint32_t current = dwt_cycle_counter();
                core.dwt.ctrl = value;
                const bool now = (core.dwt.ctrl & 1u) != 0 && (core.demcr & (1u << 24)) != 0;
                if (was != now) {
                    core.dwt.frozen = current;
                    core.dwt.origin = cycles() - current;
                }
                return;
            }
            case 0xE0001004u:
                core.dwt.frozen = value;
                // The origin may wrap below zero, and the 32-bit difference still comes out right:
                // 500 written at cycle 100 reads 530 at cycle 130.
                core.dwt.origin = cycles() - value;
                return;
            case 0xE000E010u:
                systick_write_ctrl(value);
                return;
            case 0xE000E014u:
                core.systick.load = value & 0xFFFFFFu;
                return;
            case 0xE000E018u:
                // The written value does not matter: any write zeroes the count and the flag, and
                // a running timer begins a full period.
                core.systick.count_flag = false;
                core.systick.value_when_stopped = 0;
                if (systick_counting()) {
                    systick_start(0);
                }
                return;
            case 0xE000ED04u:
                // Set bits are handled before clear bits, so a write that holds both for one
                // exception leaves it cleared.
                if ((value & (1u << 28)) != 0) {
                    request_context_switch();
                }
                if ((value & (1u << 27)) != 0) {
                    core.switch_requested = false;
                }
                if ((value & (1u << 26)) != 0) {
                    core.pending[kSysTick] = true;
                }
                if ((value & (1u << 25)) != 0) {
                    core.pending[kSysTick] = false;
                }
                return;
            case 0xE000ED08u:
                // Kept for reading back only; take finds its handlers in the table given to
                // set_vector_table.
                core.scb.vtor = value & ~0x7Fu;
                return;
            case 0xE000ED0Cu:
                // Without 0x5FA in the upper half the write is ignored. Reads return 0xFA05 there,
                // so writing back a value just read changes nothing.
                if ((value >> 16) == 0x5FAu) {
                    core.scb.prigroup = (value >> 8) & 7u;
                    if ((value & (1u << 2)) != 0) {
                        model_fault("system reset requested; the board stops", value);
                    }
                }
                return;
            case 0xE000ED10u:
                core.scb.scr = value;
                return;
            case 0xE000ED14u:
                core.scb.ccr = value;
                return;
            case 0xE000ED24u:
                core.scb.shcsr = value;
                return;
            case 0xE000ED28u:
                core.scb.cfsr &= ~value;  // write one to clear
                return;
            case 0xE000ED2Cu:
                core.scb.hfsr &= ~value;
                return;
            case 0xE000ED30u:
                core.scb.dfsr &= ~value;
                return;
            case 0xE000ED34u:
                core.scb.mmfar = value;
                return;
            case 0xE000ED38u:
                core.scb.bfar = value;
                return;
            case 0xE000ED88u:
                core.scb.cpacr = value;
                return;
            case 0xE000EDFCu: {
                // Bit 24 gates the cycle counter, so its count is carried over this change too. If
                // the bit stays as it was, the same count simply goes on.
                const uint32_t current = dwt_cycle_counter();
                core.demcr = value;
                core.dwt.frozen = current;
                core.dwt.origin = cycles() - current;
                return;
            }
            case 0xE000EF00u:
                // The value is an interrupt number, not a bit mask: 37 pends exception 53. Numbers
                // from 96 up are ignored.
                if ((value & 0x1FFu) < kIrqCount) {
                    core.pending[kFirstIrq + (value & 0x1FFu)] = true;
                }
                return;
            default:
                break;
        }
        model_fault("write of unmodelled core register", address);
    }
};

PrivatePeripheralBus* private_bus = nullptr;

void set_entry_cost() {
    // Must be worked out anew at every change of rate. At 40 MHz, 20 cycles come to 500,000 ps.
    compute::meter.entry_cost =
        static_cast<Time>(compute::kCyclesPerFunctionEntry) * kSecond / core.hz;
}

}  // namespace

void reset() {
    // The vector table, its length and the switch action are set up from outside and are not
    // registers, so they outlive the reset.
    const Handler* vectors = core.vectors;
    const int vector_count = core.vector_count;
    void (*action)() = core.switch_action;
    core = CoreState{};
    core.vectors = vectors;
    core.vector_count = vector_count;
    core.switch_action = action;
    // The board clock is not turned back; cycle 0 is simply placed at the present board time.
    core.time_base = clock().now();
    set_entry_cost();
    refresh();
    // The bus device works on the global state, so the first mapping also serves every later
    // reset.
    if (private_bus == nullptr) {
        private_bus = new PrivatePeripheralBus();
        bus().map(kPpbBase, kPpbSize, private_bus);
    }
}

void set_vector_table(const Handler* table, int count) {
    core.vectors = table;
    core.vector_count = count;
}

uint32_t ipsr() { return core.active.empty() ? 0u : static_cast<uint32_t>(core.active.back()); }
bool primask() { return core.primask; }
uint32_t basepri() { return core.basepri; }

// Unmasking delivers what waits before it returns, so handlers and even a context switch can run
// inside this call.
void set_primask(bool masked) {
    core.primask = masked;
    refresh();
    if (!masked) {
        take_pending();
    }
}

void set_basepri(uint32_t value) {
    const uint32_t before = core.basepri;
    core.basepri = implemented(value);
    refresh();
    // Only a looser mask can let something through: none at all, or a higher number than before.
    // Going from 0x40 to 0x80 delivers; from 0 or 0x80 to 0x40 does not.
    if (core.basepri == 0 || (before != 0 && core.basepri > before)) {
        take_pending();
    }
}

// Only pends, even if the interrupt is disabled; the handler runs at a later take_pending. Further
// pulses before that fold into one.
void pulse_irq(int irq) {
    if (irq >= 0 && irq < kIrqCount) {
        core.pending[kFirstIrq + irq] = true;
        refresh();
    }
}

void set_irq_line(int irq, bool high) {
    if (irq < 0 || irq >= kIrqCount) {
        return;
    }
    core.irq_line[irq] = high;
    // A falling line does not withdraw an interrupt that is already pending.
    if (high) {
        core.pending[kFirstIrq + irq] = true;
        refresh();
    }
}

// These three index directly, so the number must lie between 0 and kIrqCount - 1.
bool irq_pending(int irq) { return core.pending[kFirstIrq + irq]; }
bool irq_enabled(int irq) { return core.irq_enabled[irq]; }
uint8_t irq_priority(int irq) { return core.irq_priority[irq]; }

void raise_exception(int exception) {
    // Only these three faults have an enable bit. Others get 0 here and are pended as they are.
    const uint32_t enable_bit = exception == kMemManage  ? (1u << 16)
                                : exception == kBusFault ? (1u << 17)
                                : exception == kUsageFault ? (1u << 18)
                                                           : 0u;
    if (enable_bit != 0 && (core.scb.shcsr & enable_bit) == 0) {
        core.scb.hfsr |= 1u << 30;  // FORCED: escalated to HardFault
        exception = kHardFault;
    }
    core.pending[exception] = true;
    refresh();
}

void raise_stacking_fault() {
    constexpr uint32_t kMemManageStackingError = 1u << 4;  // MSTKERR in CFSR
    core.scb.cfsr |= kMemManageStackingError;
    // A synchronous fault that cannot preempt what runs now escalates.
    const bool enabled = (core.scb.shcsr & (1u << 16)) != 0;
    // An equal group cannot preempt either, and under PRIMASK the level is 0, so then too the
    // fault becomes a HardFault, which still gets through.
    if (!enabled || group_of(priority_of(kMemManage)) >= execution_priority(false)) {
        core.scb.hfsr |= 1u << 30;  // FORCED
        core.pending[kHardFault] = true;
    } else {
        core.pending[kMemManage] = true;
    }
    refresh();
}

void take_pending() {
    for (;;) {
        // Asked afresh each round, since the last handler may have pended, enabled or masked
        // something. Called from inside a handler, the loop takes only what is more urgent than
        // that handler.
        const int exception = next_exception(false);
        if (exception < 0) {
            break;
        }
        take(exception);
    }
    if (context_switch_takeable()) {
        // Cleared before the action runs, so that a request made during the switch is kept.
        core.switch_requested = false;
        refresh();
        core.switch_action();
    }
    refresh();
}

bool any_takeable_pending(bool ignore_primask) { return next_exception(ignore_primask) >= 0; }

void set_context_switch_action(void (*action)()) {
    core.switch_action = action;
    refresh();
}
void request_context_switch() {
    core.switch_requested = true;
    refresh();
}
bool context_switch_requested() { return core.switch_requested; }

void set_core_clock_hz(uint32_t hz) {
    // The order matters: cycles() needs the old time base and the old rate. One millisecond run at
    // 40 MHz stays 40,000 cycles after a change to 180 MHz. The new rate must not be 0, as it is a
    // divisor.
    core.cycle_base = cycles();
    core.time_base = clock().now();
    core.hz = hz;
    set_entry_cost();
    compute::recheck();  // the next wrap of SysTick moved
}

uint32_t core_clock_hz() { return core.hz; }

uint64_t cycles() {
    const Time elapsed = clock().now() - core.time_base;
    if (core.hz % 1000u == 0) {
        // Whole milliseconds and the rest, without a 128-bit division: the
        // cycle counter is read in every busy wait.
        const uint64_t milliseconds = elapsed / kMillisecond;
        const uint64_t rest = elapsed % kMillisecond;
        // The rest is below 10^9 ps, so its product with any 32-bit rate fits in 64 bits. At 40
        // MHz, 2.5 ms give 80,000 + 20,000 cycles.
        return core.cycle_base + milliseconds * (core.hz / 1000u) + rest * core.hz / kSecond;
    }
    // For a rate that is not a whole number of kHz. Near 40 MHz a 64-bit product would overflow in
    // under half a second of board time.
    return core.cycle_base +
           static_cast<uint64_t>((static_cast<unsigned __int128>(elapsed) * core.hz) / kSecond);
}

Time time_of_cycle(uint64_t cycle) {
    // Such a cycle has already passed, and the subtraction below would wrap.
    if (cycle <= core.cycle_base) {
        return core.time_base;
    }
    const unsigned __int128 span = static_cast<unsigned __int128>(cycle - core.cycle_base) * kSecond;
    // Rounds up because cycles() rounds down; otherwise the cycle would not yet be reached at the
    // returned time. At 180 MHz, counted from the base, cycle 1 needs 5556 ps, while 5555 ps still
    // gives 0.
    return core.time_base + static_cast<Time>((span + core.hz - 1) / core.hz);
}

uint32_t dwt_cycle_counter() {
    const bool counting = (core.dwt.ctrl & 1u) != 0 && (core.demcr & (1u << 24)) != 0;
    if (!counting) {
        return core.dwt.frozen;
    }
    // The cast makes the counter wrap at 32 bits, after about 107 s at 40 MHz.
    return static_cast<uint32_t>(cycles() - core.dwt.origin);
}

void systick_update() {
    if (!systick_counting()) {
        return;
    }
    const uint64_t now = cycles();
    if (now < core.systick.next_wrap) {
        return;
    }
    const uint64_t period = systick_period();
    // Books all wraps passed in one step. With the next wrap at 1000, a period of 1000 and the
    // count at 3500, that is 3 wraps and the next one at 4000, so late calls cause no drift.
    const uint64_t wraps = (now - core.systick.next_wrap) / period + 1;
    core.systick.next_wrap += wraps * period;
    // Set even when the SysTick interrupt is off, for firmware that polls.
    core.systick.count_flag = true;
    if ((core.systick.ctrl & 2u) != 0) {
        // One pending bit: wraps that pass while the exception is held off
        // (masked, or below a running handler) fold into one; those it could
        // take (the board skipped time while the core slept) each count.
        const bool takeable = group_of(priority_of(kSysTick)) < execution_priority(false);
        if (takeable) {
            core.systick.wraps_pending += static_cast<uint32_t>(wraps);
        } else if (core.systick.wraps_pending == 0) {
            core.systick.wraps_pending = 1;
        }
        core.pending[kSysTick] = true;
        refresh();
    }
}

uint32_t systick_take_wraps() {
    const uint32_t wraps = core.systick.wraps_taken;
    // A second call in the same exception gets 0, so no wrap is counted twice.
    core.systick.wraps_taken = 0;
    return wraps;
}

Time systick_time_of_wrap(uint64_t n) {
    // A timer that counts with its interrupt off has no exception to wait for, so it gives
    // kForever too.
    if (!systick_counting() || (core.systick.ctrl & 2u) == 0 || n == 0) {
        return kForever;
    }
    return time_of_cycle(core.systick.next_wrap + (n - 1) * systick_period());
}

bool systick_running() { return systick_counting(); }

void set_debugger_attached(bool attached) { core.debugger = attached; }

// Assigns the values directly, without the write-one-to-clear rule of the bus, and pends no
// exception.
void set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar) {
    core.scb.cfsr = cfsr;
    core.scb.hfsr = hfsr;
    core.scb.mmfar = mmfar;
    core.scb.bfar = bfar;
}

uint32_t system_handler_control() { return core.scb.shcsr; }

uint8_t exception_priority(int exception) { return core.scb.shp[exception - 4]; }

}  // namespace sim::cpu

extern "C" {
uint32_t sim_cpu_get_primask(void) { return sim::cpu::primask() ? 1u : 0u; }
void sim_cpu_set_primask(uint32_t value) { sim::cpu::set_primask((value & 1u) != 0); }
uint32_t sim_cpu_get_basepri(void) { return sim::cpu::basepri(); }
void sim_cpu_set_basepri(uint32_t value) { sim::cpu::set_basepri(value); }
void sim_cpu_set_basepri_max(uint32_t value) {
    const uint32_t current = sim::cpu::basepri();
    // Can only tighten the mask: 0x40 replaces 0x80 or no mask, while 0x80 over 0x40 is ignored,
    // and so is 0, which would unmask.
    if (value != 0 && (current == 0 || value < current)) {
        sim::cpu::set_basepri(value);
    }
}
uint32_t sim_cpu_get_ipsr(void) { return sim::cpu::ipsr(); }
// Mask changes and register writes take effect within their own calls, so there is nothing to wait
// for.
void sim_cpu_barrier(void) {}
}
