/*
 * Models clock registers as bus devices: three address windows pass whole-word reads and writes to
 * one Clocks object. A write that enables a PLL or changes a clock select schedules an event on
 * the simulated clock, and the lock and switched bits follow when that event fires. A select whose
 * source is not running stays pending until a PLL lock lets it go on. Accesses and sources outside
 * the model print a message and abort, so firmware that needs them fails at that point instead of
 * reading made-up values.
 */
#include "clock.h"

#include <cstdio>
#include <cstdlib>

#include "sim/bus.h"
#include "si91x_clock_regs.h"

namespace sim::soc {
namespace {

constexpr uint32_t kReferenceHz = 40000000u;
constexpr Time kPllLockTime = 50 * kMicrosecond;
constexpr Time kSwitchTime = 1 * kMicrosecond;

constexpr uint32_t kM4Size = 0x100;
constexpr uint32_t kUlpSize = 0x20;
constexpr uint32_t kFsmSize = 0x0C;

constexpr uint32_t kM4SocSelectUlpRef = 0;
constexpr uint32_t kM4SocSelectSocPll = 3;
constexpr uint32_t kM4SocSelectIntfPll = 5;

// Being noreturn, it lets the switch statements below end in a default branch without a return
// value.
[[noreturn]] void model_fault(const char* text, uint32_t value) {
    std::fprintf(stderr, "virtual board: clock: %s 0x%08x\n", text, value);
    std::abort();
}

// The position must be that of the mask's lowest bit; the result is then the field's plain number.
uint32_t field(uint32_t value, uint32_t mask, unsigned pos) {
    return (value & mask) >> pos;
}

// One address window of the model on the bus.
class Window final : public BusDevice {
  public:
    using Read = uint32_t (Clocks::*)(uint32_t);
    using Write = void (Clocks::*)(uint32_t, uint32_t);
    Window(Clocks* owner, Read read, Write write) : owner_(owner), read_(read), write_(write) {}
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        check(offset, size);
        return (owner_->*read_)(offset);
    }
    void bus_write(uint32_t offset, uint32_t value, unsigned size) override {
        check(offset, size);
        (owner_->*write_)(offset, value);
    }

  private:
    // Registers are 32 bits wide and are modelled whole, so a byte or halfword access, or one at
    // an offset such as 0x06, stops the run.
    static void check(uint32_t offset, unsigned size) {
        if (size != 4 || (offset & 3u) != 0) {
            model_fault("access that is not a whole register at offset", offset);
        }
    }
    Clocks* owner_;
    Read read_;
    Write write_;
};

// Its initialiser runs at program start and builds the model, which maps the windows before
// firmware can touch them. The value itself carries no information.
const bool registered = (clocks(), true);

}  // namespace

Clocks& clocks() {
    // Allocated once and never deleted: the windows keep a raw pointer to it, and no destructor
    // runs at exit while they may still be in use.
    static Clocks* instance = new Clocks();
    return *instance;
}

// The windows are bound to this object, so a second Clocks would map the same addresses again. Use
// clocks() to reach the model.
Clocks::Clocks() {
    bus().map(M4CLK_BASE, kM4Size, new Window(this, &Clocks::read_m4, &Clocks::write_m4));
    bus().map(ULPCLK_BASE, kUlpSize, new Window(this, &Clocks::read_ulp, &Clocks::write_ulp));
    bus().map(MCU_FSM_BASE, kFsmSize, new Window(this, &Clocks::read_fsm, &Clocks::write_fsm));
}

// M4 registers 1 to 3 are held at indexes 0 to 2. The bus offsets follow another order: 0x00
// belongs to register 2, 0x08 to register 3 and 0x10 to register 1.
uint32_t Clocks::gates(GateRegister reg) const {
    switch (reg) {
        case GateRegister::M4Reg1:
            return gates_m4_[0];
        case GateRegister::M4Reg2:
            return gates_m4_[1];
        case GateRegister::M4Reg3:
            return gates_m4_[2];
        case GateRegister::Ulp:
            return gates_ulp_;
    }
    return 0;
}

// The I2S and modem PLLs share one state that no register write reaches, so they stay unlocked
// with an output of 0 Hz.
Clocks::PllState& Clocks::pll(Pll which) {
    return which == Pll::Soc ? soc_pll_ : which == Pll::Intf ? intf_pll_ : unused_pll_;
}

const Clocks::PllState& Clocks::pll(Pll which) const {
    return which == Pll::Soc ? soc_pll_ : which == Pll::Intf ? intf_pll_ : unused_pll_;
}

bool Clocks::pll_locked(Pll which) const {
    return pll(which).locked;
}

uint32_t Clocks::pll_hz(Pll which) const {
    const uint32_t ctrl = pll(which).ctrl;
    const uint32_t n = field(ctrl, M4CLK_PLL_N_Msk, M4CLK_PLL_N_Pos);
    const uint32_t m = field(ctrl, M4CLK_PLL_M_Msk, M4CLK_PLL_M_Pos);
    // The test for n comes before the division below; a PLL enabled with n at zero reports 0 Hz.
    if ((ctrl & M4CLK_PLL_ENABLE) == 0 || n == 0) {
        return 0;
    }
    // Divides first, so the remainder of the reference is dropped before multiplying: with n = 3
    // and m = 10, 40000000 / 3 gives 13333333 and the result is 133333330 Hz. The 64-bit type
    // keeps the product from overflowing before the final cast.
    return static_cast<uint32_t>(static_cast<uint64_t>(kReferenceHz) / n * m);
}

uint32_t Clocks::m4_soc_clock_select() const {
    return field(config5_, M4CLK_M4_SOC_CLK_SEL_Msk, M4CLK_M4_SOC_CLK_SEL_Pos);
}
// True at reset, since a Switch starts as done; it turns false when the select field changes.
bool Clocks::m4_soc_clock_switched() const {
    return m4_switch_.done;
}
uint32_t Clocks::qspi_clock_select() const {
    return field(config1_, M4CLK_QSPI_CLK_SEL_Msk, M4CLK_QSPI_CLK_SEL_Pos);
}
uint32_t Clocks::qspi_divide_factor() const {
    return field(config1_, M4CLK_QSPI_CLK_DIV_FAC_Msk, M4CLK_QSPI_CLK_DIV_FAC_Pos);
}
bool Clocks::qspi_swallow() const {
    return (config1_ & M4CLK_QSPI_CLK_SWALLOW_SEL) != 0;
}
bool Clocks::qspi_odd_divider() const {
    return (config1_ & M4CLK_QSPI_ODD_DIV_SEL) != 0;
}
bool Clocks::qspi_clock_switched() const {
    return qspi_switch_.done;
}
// Any number other than 1 is taken as 2.
uint32_t Clocks::usart_clock_select(int usart) const {
    return usart == 1 ? field(config2_, M4CLK_USART1_SCLK_SEL_Msk, M4CLK_USART1_SCLK_SEL_Pos)
                      : field(config2_, M4CLK_USART2_SCLK_SEL_Msk, M4CLK_USART2_SCLK_SEL_Pos);
}
uint32_t Clocks::usart_divide_factor(int usart) const {
    return usart == 1
               ? field(config2_, M4CLK_USART1_SCLK_DIV_FAC_Msk, M4CLK_USART1_SCLK_DIV_FAC_Pos)
               : field(config2_, M4CLK_USART2_SCLK_DIV_FAC_Msk, M4CLK_USART2_SCLK_DIV_FAC_Pos);
}
uint32_t Clocks::ulp_uart_clock_select() const {
    return field(ulp_uart_clk_gen_, ULPCLK_ULP_UART_CLK_SEL_Msk, ULPCLK_ULP_UART_CLK_SEL_Pos);
}
uint32_t Clocks::ulpss_divide_factor() const {
    return field(config5_, M4CLK_ULPSS_CLK_DIV_FAC_Msk, M4CLK_ULPSS_CLK_DIV_FAC_Pos);
}
bool Clocks::xtal_32khz_enabled() const {
    return (fsm_clk_ens_ & MCU_FSM_ULP_32KHZ_XTAL_CLK_EN) != 0;
}
bool Clocks::ps4_registers_set() const {
    return (fsm_power_ & MCU_FSM_PS4_REGISTERS_SET) != 0;
}
// The field is returned at its place in the register, not shifted down.
uint32_t Clocks::dcdc_voltage() const {
    return fsm_dcdc_ & MCU_FSM_DCDC_VOLTAGE_Msk;
}

// Tells whether a source can clock the core now. A select that is not modelled aborts, and as
// write_m4 asks here as soon as the field changes, that happens at the write itself.
bool Clocks::source_runs_m4(uint32_t select) const {
    switch (select) {
        case kM4SocSelectUlpRef:
            return true;
        case kM4SocSelectSocPll:
            return soc_pll_.locked;
        case kM4SocSelectIntfPll:
            return intf_pll_.locked;
        default:
            model_fault("M4 SoC clock source not modelled", select);
    }
}

bool Clocks::source_runs_qspi(uint32_t select) const {
    switch (select) {
        case M4CLK_QSPI_SRC_ULPREF:
            return true;
        case M4CLK_QSPI_SRC_INTF_PLL:
            return intf_pll_.locked;
        // The modem PLL never runs in this model, so selecting it leaves the switched bit at 0
        // until another source is chosen.
        case M4CLK_QSPI_SRC_MODEM_PLL:
            return false;
        case M4CLK_QSPI_SRC_SOC_PLL:
            return soc_pll_.locked;
        default:
            model_fault("QSPI clock source not modelled", select);
    }
}

// Restarts a switch after its select changed. The old event is cancelled first, or it would mark
// the new choice as done too early. With no running source the switch is left with done false and
// no event, which is the state resume_waiting_switches looks for.
void Clocks::start_switch(Switch& sw, bool source_runs) {
    if (sw.event != 0) {
        clock().cancel(sw.event);
        sw.event = 0;
    }
    sw.done = false;
    if (source_runs) {
        // The event holds a reference to the Switch, so the Switch must outlive it; those passed
        // in are members of the Clocks object.
        sw.event = clock().schedule_in(kSwitchTime, [&sw] {
            sw.done = true;
            sw.event = 0;
        });
    }
}

// A select that waited for a PLL completes once the PLL locks.
void Clocks::resume_waiting_switches() {
    // Not done and without an event means waiting. The source is asked again because the PLL that
    // has just locked may not be the one this select needs.
    if (!m4_switch_.done && m4_switch_.event == 0 && source_runs_m4(m4_soc_clock_select())) {
        start_switch(m4_switch_, true);
    }
    if (!qspi_switch_.done && qspi_switch_.event == 0 && source_runs_qspi(qspi_clock_select())) {
        start_switch(qspi_switch_, true);
    }
}

// Goes by the select as last written, even if the switch to it has not completed yet. The core's
// source is checked in any case, the QSPI source only while the QSPI gate is on.
void Clocks::check_pll_still_needed(Pll which) const {
    const uint32_t core = m4_soc_clock_select();
    if ((which == Pll::Soc && core == kM4SocSelectSocPll) ||
        (which == Pll::Intf && core == kM4SocSelectIntfPll)) {
        model_fault("PLL turned off while it clocks the core; PLL_STAT_REG", 0);
    }
    const bool qspi_on = (gates_m4_[1] & M4CLK_REG2_QSPI_CLK_ENABLE) != 0;
    const uint32_t qspi = qspi_clock_select();
    if (qspi_on && ((which == Pll::Soc && qspi == M4CLK_QSPI_SRC_SOC_PLL) ||
                    (which == Pll::Intf && qspi == M4CLK_QSPI_SRC_INTF_PLL))) {
        model_fault("PLL turned off while the QSPI flash runs from it; select", qspi);
    }
}

void Clocks::write_pll(Pll which, uint32_t value) {
    PllState& state = pll(which);
    const bool was_enabled = (state.ctrl & M4CLK_PLL_ENABLE) != 0;
    const bool enabled = (value & M4CLK_PLL_ENABLE) != 0;
    // Writing the same value again keeps the lock. Disabling the PLL or changing any bit while it
    // is enabled drops the lock and cancels a pending one, so new factors need a fresh 50 us. The
    // check comes first because either case takes the clock away from its users.
    if (was_enabled && (!enabled || value != state.ctrl)) {
        check_pll_still_needed(which);
        clock().cancel(state.lock_event);
        state.lock_event = 0;
        state.locked = false;
    }
    state.ctrl = value;
    // A pending lock event is left to run, so a repeated write of the same value does not push the
    // lock time back.
    if (enabled && !state.locked && state.lock_event == 0) {
        const uint32_t n = field(value, M4CLK_PLL_N_Msk, M4CLK_PLL_N_Pos);
        const uint32_t m = field(value, M4CLK_PLL_M_Msk, M4CLK_PLL_M_Pos);
        if (n == 0 || m == 0) {
            return;  // enabled without factors: it never locks
        }
        state.lock_event = clock().schedule_in(kPllLockTime, [this, &state] {
            state.locked = true;
            state.lock_event = 0;
            // Must follow the setting of locked, which source_runs_m4 and source_runs_qspi read.
            resume_waiting_switches();
        });
    }
}

// Gate registers come in pairs of a set and a clear address, and both read back the gates now
// enabled.
uint32_t Clocks::read_m4(uint32_t offset) {
    switch (offset) {
        case 0x00:
        case 0x04:
            return gates_m4_[1];
        case 0x08:
        case 0x0C:
            return gates_m4_[2];
        case 0x10:
        case 0x14:
            return gates_m4_[0];
        case 0x1C:
            return config1_;
        case 0x20:
            return config2_;
        case 0x34:
            return config5_;
        // The status word is put together from the live state on each read. It has no write case,
        // so a write to this offset aborts.
        case 0x50: {
            uint32_t value = 0;
            value |= intf_pll_.locked ? M4CLK_INTF_PLL_LOCK : 0;
            value |= soc_pll_.locked ? M4CLK_SOC_PLL_LOCK : 0;
            value |= m4_switch_.done ? M4CLK_M4_SOC_CLK_SWITCHED : 0;
            value |= qspi_switch_.done ? M4CLK_QSPI_CLK_SWITCHED : 0;
            value |= usart_switch_[0].done ? M4CLK_USART1_SCLK_SWITCHED : 0;
            value |= usart_switch_[1].done ? M4CLK_USART2_SCLK_SWITCHED : 0;
            return value;
        }
        case 0x60:
            return soc_pll_.ctrl;
        case 0x64:
            return intf_pll_.ctrl;
        default:
            model_fault("read of unmodelled M4 clock register at offset", offset);
    }
}

void Clocks::write_m4(uint32_t offset, uint32_t value) {
    switch (offset) {
        // Ones written to the set address turn gates on and ones written to the clear address turn
        // them off; zeros change nothing. With gates at 0x5, writing 0x4 to 0x04 leaves 0x1.
        case 0x00:
            gates_m4_[1] |= value;
            return;
        case 0x04:
            gates_m4_[1] &= ~value;
            return;
        case 0x08:
            gates_m4_[2] |= value;
            return;
        case 0x0C:
            gates_m4_[2] &= ~value;
            return;
        case 0x10:
            gates_m4_[0] |= value;
            return;
        case 0x14:
            gates_m4_[0] &= ~value;
            return;
        case 0x1C: {
            // The divider and other QSPI fields share this register. Comparing the select before
            // and after keeps a divider change from restarting the switch.
            const uint32_t before = qspi_clock_select();
            config1_ = value;
            if (qspi_clock_select() != before) {
                start_switch(qspi_switch_, source_runs_qspi(qspi_clock_select()));
            }
            return;
        }
        case 0x20: {
            // One register holds both USART selects, so both old values are saved before the write
            // and only the one that changed is restarted. Their sources are taken as running.
            const uint32_t before[2] = {usart_clock_select(1), usart_clock_select(2)};
            config2_ = value;
            for (int usart = 1; usart <= 2; ++usart) {
                if (usart_clock_select(usart) != before[usart - 1]) {
                    start_switch(usart_switch_[usart - 1], true);
                }
            }
            return;
        }
        case 0x34: {
            // The ULPSS divider is in the same register, so only a change of the core's select
            // starts a switch.
            const uint32_t before = m4_soc_clock_select();
            config5_ = value;
            if (m4_soc_clock_select() != before) {
                start_switch(m4_switch_, source_runs_m4(m4_soc_clock_select()));
            }
            return;
        }
        case 0x60:
            write_pll(Pll::Soc, value);
            return;
        case 0x64:
            write_pll(Pll::Intf, value);
            return;
        default:
            model_fault("write of unmodelled M4 clock register at offset", offset);
    }
}

uint32_t Clocks::read_ulp(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return gates_ulp_;
        case 0x1C:
            return ulp_uart_clk_gen_;
        default:
            model_fault("read of unmodelled ULP clock register at offset", offset);
    }
}

// Unlike the M4 gates, a write replaces the whole register: to turn one gate on, firmware has to
// write the other enabled bits back too.
void Clocks::write_ulp(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x00:
            gates_ulp_ = value;
            return;
        case 0x1C:
            ulp_uart_clk_gen_ = value;
            return;
        default:
            model_fault("write of unmodelled ULP clock register at offset", offset);
    }
}

uint32_t Clocks::read_fsm(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return fsm_power_;
        case 0x04:
            return fsm_dcdc_;
        case 0x08:
            return fsm_clk_ens_;
        default:
            model_fault("read of unmodelled MCU state machine register at offset", offset);
    }
}

// These values are stored as written and start no event; the getters above decode single fields
// from them.
void Clocks::write_fsm(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x00:
            fsm_power_ = value;
            return;
        case 0x04:
            fsm_dcdc_ = value;
            return;
        case 0x08:
            fsm_clk_ens_ = value;
            return;
        default:
            model_fault("write of unmodelled MCU state machine register at offset", offset);
    }
}

}  // namespace sim::soc
