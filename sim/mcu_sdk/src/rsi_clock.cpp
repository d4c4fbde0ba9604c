// Clock, PLL and power-state routines of the MCU SDK, host build. They make
// the register writes a vendor routine would (clock model side) and keep
// SystemCoreClock and the simulated core's rate in step.
#include "rsi_clock.h"

#include "sim/cpu.h"

namespace {

constexpr uint32_t kReferenceHz = 40000000u;
// Both the reference and the PLL frequency must be whole multiples of this, so that the divider
// and multiplier come out as integers.
constexpr uint32_t kPllStepHz = 1000000u;  // the PLL's comparison frequency
constexpr uint32_t kPllMaxHz = 300000000u;
// Above this the core needs the DC-DC converter's higher output.
constexpr uint32_t kDcdcRaiseAboveHz = 120000000u;
constexpr uint32_t kDcdcHighVoltage = 0xAu;
constexpr uint32_t kPollLimit = 100000u;  // 10 ms of register reads

// Returns true once every bit in `bits` is set in the same read. The limit counts polls, so a bit
// that stays clear ends in false and not in an endless loop.
bool wait_for(M4CLK_Type* clk, uint32_t bits) {
    for (uint32_t poll = 0; poll < kPollLimit; ++poll) {
        if ((clk->PLL_STAT_REG & bits) == bits) {
            return true;
        }
    }
    return false;
}

// Shared by both PLLs: the caller picks the control register and the matching lock bit. The
// reference is divided down to 1 MHz by n and multiplied by m, so 40 MHz in and 180 MHz out give n
// = 40 and m = 180.
rsi_error_t set_pll(M4CLK_Type* clk, sim::Reg32& ctrl, uint32_t lock_bit, uint32_t pll_freq,
                    uint32_t pll_ref_clk) {
    // Zero needs its own tests because 0 % kPllStepHz is 0 and would pass as a multiple.
    if (pll_ref_clk == 0 || pll_ref_clk % kPllStepHz != 0 || pll_freq == 0 ||
        pll_freq % kPllStepHz != 0 || pll_freq > kPllMaxHz) {
        return ERROR_INVALID_INPUT_FREQUENCY;
    }
    const uint32_t n = pll_ref_clk / kPllStepHz;
    const uint32_t m = pll_freq / kPllStepHz;
    // Keeps each factor within its register field, so that neither spills into neighbouring bits.
    if (n > (M4CLK_PLL_N_Msk >> M4CLK_PLL_N_Pos) || m > (M4CLK_PLL_M_Msk >> M4CLK_PLL_M_Pos)) {
        return ERROR_INVALID_INPUT_FREQUENCY;
    }
    // The enable bit goes last: the PLL is first switched off, then given its factors, then
    // enabled with the same factors.
    ctrl = 0;
    ctrl = (n << M4CLK_PLL_N_Pos) | (m << M4CLK_PLL_M_Pos);
    ctrl = (n << M4CLK_PLL_N_Pos) | (m << M4CLK_PLL_M_Pos) | M4CLK_PLL_ENABLE;
    sli_si91x_xtal_turn_on_request_from_m4_to_TA();
    // Decided by the PLL's rate, not by the core's later divided rate: 120 MHz leaves the voltage
    // alone, 121 MHz raises it. It is done here, before a caller can move the core onto this PLL.
    if (pll_freq > kDcdcRaiseAboveHz) {
        MCU_FSM->MCU_FSM_DCDC_CTRL_REG =
            (MCU_FSM->MCU_FSM_DCDC_CTRL_REG & ~MCU_FSM_DCDC_VOLTAGE_Msk) | kDcdcHighVoltage;
    }
    return wait_for(clk, lock_bit) ? RSI_OK : ERROR_PLL_LOCK_TIMEOUT;
}

}  // namespace

extern "C" {

system_clocks_t system_clocks = {kReferenceHz, 0, 0, kReferenceHz};

// Moves the core to another clock source. A PLL source must have been set up and locked through
// its own function first.
rsi_error_t RSI_CLK_M4SocClkConfig(M4CLK_Type* clk, M4_SOC_CLK_SRC_SEL_T source,
                                   uint32_t div_factor) {
    if (clk == nullptr ||
        div_factor > (M4CLK_M4_SOC_CLK_DIV_FAC_Msk >> M4CLK_M4_SOC_CLK_DIV_FAC_Pos)) {
        return INVALID_PARAMETERS;
    }
    uint32_t source_hz = 0;
    switch (source) {
        case M4_ULPREFCLK:
            source_hz = kReferenceHz;
            break;
        case M4_SOCPLLCLK:
            // An unlocked PLL is refused before any register write, so the core stays on its
            // present clock.
            if ((clk->PLL_STAT_REG & M4CLK_SOC_PLL_LOCK) == 0) {
                return ERROR_CLOCK_NOT_ENABLED;
            }
            // The rate comes from the value stored by RSI_CLK_SetSocPllFreq, not from the PLL's
            // registers.
            source_hz = system_clocks.soc_pll_clock;
            break;
        case M4_INTFPLLCLK:
            if ((clk->PLL_STAT_REG & M4CLK_INTF_PLL_LOCK) == 0) {
                return ERROR_CLOCK_NOT_ENABLED;
            }
            source_hz = system_clocks.intf_pll_clock;
            break;
        default:
            return INVALID_PARAMETERS;
    }
    // Source and divider are merged in a local copy so that both change in one write, with the
    // other bits kept.
    uint32_t config = clk->CLK_CONFIG_REG5;
    config &= ~(M4CLK_M4_SOC_CLK_SEL_Msk | M4CLK_M4_SOC_CLK_DIV_FAC_Msk);
    config |= (static_cast<uint32_t>(source) << M4CLK_M4_SOC_CLK_SEL_Pos) |
              (div_factor << M4CLK_M4_SOC_CLK_DIV_FAC_Pos);
    clk->CLK_CONFIG_REG5 = config;
    if (!wait_for(clk, M4CLK_M4_SOC_CLK_SWITCHED)) {
        return ERROR_CLOCK_SWITCH_TIMEOUT;
    }
    // A factor of 0 means undivided and must not reach the division. A 180 MHz source with factor
    // 2 gives 90 MHz.
    SystemCoreClock = div_factor == 0 ? source_hz : source_hz / div_factor;
    system_clocks.soc_clock = SystemCoreClock;
    sim::cpu::set_core_clock_hz(SystemCoreClock);
    return RSI_OK;
}

void RSI_PS_PS4SetRegisters(void) {
    MCU_FSM->MCU_FSM_POWER_CTRL_REG = MCU_FSM->MCU_FSM_POWER_CTRL_REG | MCU_FSM_PS4_REGISTERS_SET;
}

rsi_error_t RSI_CLK_SetSocPllFreq(M4CLK_Type* clk, uint32_t pll_freq, uint32_t pll_ref_clk) {
    if (clk == nullptr) {
        return INVALID_PARAMETERS;
    }
    system_clocks.soc_pll_clock = pll_freq;
    return set_pll(clk, clk->SOC_PLL_CTRL_REG, M4CLK_SOC_PLL_LOCK, pll_freq, pll_ref_clk);
}

rsi_error_t RSI_CLK_SetIntfPllFreq(M4CLK_Type* clk, uint32_t intf_pll_freq, uint32_t pll_ref_clk) {
    if (clk == nullptr) {
        return INVALID_PARAMETERS;
    }
    system_clocks.intf_pll_clock = intf_pll_freq;
    return set_pll(clk, clk->INTF_PLL_CTRL_REG, M4CLK_INTF_PLL_LOCK, intf_pll_freq, pll_ref_clk);
}

void sli_si91x_xtal_turn_on_request_from_m4_to_TA(void) {
    // The simulated network processor keeps the crystal on anyway.
}

}  // extern "C"
