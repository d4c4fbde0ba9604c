// The chip's clock blocks: the M4 clock block (0x46000000: four gate
// registers' worth of peripheral gates, the QSPI, USART and M4 SoC clock
// selects, the SoC and interface PLLs with their lock bits), the ULP
// subsystem's clock block (0x24041400) and the MCU state machine's clock and
// power registers (0x24048100).
//
// Every gate is off at reset. A PLL locks 50 us after it is enabled with
// valid factors; a clock select switches 1 us after it is written if the new
// source runs, and waits for it otherwise (the switched bits of
// PLL_STAT_REG read 0 meanwhile). The model does not change the core's
// rate: the MCU SDK routines tell the simulated core.
//
// A PLL turned off while it clocks the core, or while the ungated QSPI flash
// clock runs from it, stops the test: the firmware would lose its clock.
#pragma once

#include <cstdint>

#include "sim/clock.h"

namespace sim::soc {

class Clocks {
  public:
    enum class GateRegister { M4Reg1, M4Reg2, M4Reg3, Ulp };
    enum class Pll { Soc, Intf, I2s, Modem };

    // Gates as enabled now (the set registers' read-back, or the ULP register).
    uint32_t gates(GateRegister reg) const;
    bool gate_on(GateRegister reg, unsigned bit) const { return (gates(reg) >> bit) & 1u; }

    bool pll_locked(Pll pll) const;
    // The PLL's output while enabled (locked or not), else 0.
    uint32_t pll_hz(Pll pll) const;

    // Fields of the clock selects as last written.
    uint32_t m4_soc_clock_select() const;
    bool m4_soc_clock_switched() const;
    uint32_t qspi_clock_select() const;
    uint32_t qspi_divide_factor() const;
    bool qspi_swallow() const;
    bool qspi_odd_divider() const;
    bool qspi_clock_switched() const;
    // usart 1 (the clock of USART0) or 2 (the clock of UART1).
    uint32_t usart_clock_select(int usart) const;
    uint32_t usart_divide_factor(int usart) const;
    uint32_t ulp_uart_clock_select() const;
    uint32_t ulpss_divide_factor() const;

    bool xtal_32khz_enabled() const;
    bool ps4_registers_set() const;
    uint32_t dcdc_voltage() const;

    // The bus windows call these.
    uint32_t read_m4(uint32_t offset);
    void write_m4(uint32_t offset, uint32_t value);
    uint32_t read_ulp(uint32_t offset);
    void write_ulp(uint32_t offset, uint32_t value);
    uint32_t read_fsm(uint32_t offset);
    void write_fsm(uint32_t offset, uint32_t value);

    Clocks();

  private:
    struct PllState {
        uint32_t ctrl = 0;
        bool locked = false;
        EventId lock_event = 0;
    };
    // A clock select that waits for its new source.
    struct Switch {
        bool done = true;
        EventId event = 0;
    };

    PllState& pll(Pll which);
    const PllState& pll(Pll which) const;
    void write_pll(Pll which, uint32_t value);
    bool source_runs_m4(uint32_t select) const;
    bool source_runs_qspi(uint32_t select) const;
    void start_switch(Switch& sw, bool source_runs);
    void resume_waiting_switches();
    void check_pll_still_needed(Pll which) const;

    uint32_t gates_m4_[3] = {0, 0, 0};  // registers 1, 2, 3
    uint32_t gates_ulp_ = 0;
    uint32_t config1_ = 0;
    uint32_t config2_ = 0;
    uint32_t config5_ = 0;
    uint32_t ulp_uart_clk_gen_ = 0;
    PllState soc_pll_;
    PllState intf_pll_;
    PllState unused_pll_;  // I2S and modem PLLs: never enabled here
    Switch m4_switch_;
    Switch qspi_switch_;
    Switch usart_switch_[2];
    uint32_t fsm_power_ = 0;
    uint32_t fsm_dcdc_ = 0;
    uint32_t fsm_clk_ens_ = 0;
};

Clocks& clocks();

}  // namespace sim::soc
