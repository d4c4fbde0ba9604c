// The QSPI flash clock switch: PLL presence, refused arguments, and a flash
// clock that is on again whatever the switch's outcome.
#include <gtest/gtest.h>

#include <vector>

#include "clock.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_qspi_flash.h"
#include "rsi_clock.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

using sim::soc::Clocks;
using sim::testing::boot_core;

namespace {

// Set by the code running on the simulated core and watched by run_to. The lambdas given to
// boot_core capture nothing, so whatever they hand to the assertions is static too.
bool done = false;

// Keeps the simulated core inside the boot lambda once `done` is set, so it never returns from
// there.
[[noreturn]] void idle_forever() {
    for (;;) {
        qoro_get_tick();
    }
}

// The flash clock's gates: QSPI_CLK and QSPI_HCLK in register 2, QSPI_CLK_ONEHOT
// and QSPI_M4_SOC_SYNC in register 3.
struct QspiGates {
    // The order matters: qspi_gates and the constants below fill these members by position.
    bool clk, hclk, onehot, sync;
    // Lets one EXPECT_EQ compare all four gates at once.
    bool operator==(const QspiGates&) const = default;
};

// Reads the gates from the simulated clock block, not through the code under test, so a wrong
// register write shows up here.
QspiGates qspi_gates() {
    const Clocks& clocks = sim::soc::clocks();
    return {clocks.gate_on(Clocks::GateRegister::M4Reg2, 11),
            clocks.gate_on(Clocks::GateRegister::M4Reg2, 12),
            clocks.gate_on(Clocks::GateRegister::M4Reg3, 13),
            clocks.gate_on(Clocks::GateRegister::M4Reg3, 14)};
}

// The state after the early clock set-up, before any switch has got past its argument check.
constexpr QspiGates kGatesOff = {false, false, false, false};
// The sync gate is off here because each accepted switch clears it and only the core clock source
// opens it again.
constexpr QspiGates kGatesOn = {true, true, true, false};

}  // namespace

// Asks for numbers 0 to 5 twice, before and after two PLLs are started. Entries 0 to 3 have lock
// bits; 4 and 5 reach the default case and give RSI_OK both times.
TEST(HalQspiPresence, FollowsEachPllsLockBit) {
    static std::vector<rsi_error_t> before;
    static std::vector<rsi_error_t> after;
    boot_core([] {
        qoro_hal_clock_init_early();
        for (uint32_t pll = 0; pll < 6; ++pll) {
            before.push_back(qoro_hal_qspi_flash_check_present(M4CLK, pll));
        }
        // Only the SoC and interface PLLs are started, so entries 0 and 1 change to RSI_OK while 2
        // and 3 keep their error.
        RSI_CLK_SetSocPllFreq(M4CLK, 180000000, 40000000);
        RSI_CLK_SetIntfPllFreq(M4CLK, 160000000, 40000000);
        for (uint32_t pll = 0; pll < 6; ++pll) {
            after.push_back(qoro_hal_qspi_flash_check_present(M4CLK, pll));
        }
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    // SoC, interface, I2S, modem; other numbers are not PLLs.
    EXPECT_EQ(before, (std::vector<rsi_error_t>{ERROR_CLOCK_NOT_ENABLED, ERROR_CLOCK_NOT_ENABLED,
                                                ERROR_CLOCK_NOT_ENABLED, ERROR_CLOCK_NOT_ENABLED,
                                                RSI_OK, RSI_OK}));
    EXPECT_EQ(after, (std::vector<rsi_error_t>{RSI_OK, RSI_OK, ERROR_CLOCK_NOT_ENABLED,
                                               ERROR_CLOCK_NOT_ENABLED, RSI_OK, RSI_OK}));
}

// Covers both halves of the argument check: a null register block, and 64 as the first factor that
// is too large.
TEST(HalQspiSwitch, RefusedArgumentsLeaveTheClockAlone) {
    static rsi_error_t null_clock = RSI_OK;
    static rsi_error_t factor_64 = RSI_OK;
    boot_core([] {
        qoro_hal_clock_init_early();
        null_clock = qoro_hal_qspi_flash_clk_config(nullptr, QSPI_ULPREFCLK, false, false, 1);
        factor_64 = qoro_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, false, false, 64);
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    EXPECT_EQ(null_clock, INVALID_PARAMETERS);
    EXPECT_EQ(factor_64, INVALID_PARAMETERS);
    // Gates still off show that a refusal skips qspi_clock_on, unlike a failed source, which ends
    // with them on.
    EXPECT_EQ(qspi_gates(), kGatesOff);
    EXPECT_EQ(sim::soc::clocks().qspi_divide_factor(), 0u);
}

// Tries three PLL sources while none is locked, then a source the switch does not know. Each has
// to report its error and still leave the flash clocked.
TEST(HalQspiSwitch, AnUnusableSourceFailsWithTheFlashClockBackOn) {
    struct Outcome {
        rsi_error_t status;
        QspiGates gates;
        uint32_t select;
    };
    static std::vector<Outcome> outcomes;
    boot_core([] {
        qoro_hal_clock_init_early();
        // The value 5 matches no case, so it ends in the default branch with INVALID_PARAMETERS.
        const QSPI_CLK_SRC_SEL_T sources[] = {QSPI_INTFPLLCLK, QSPI_SOCPLLCLK, QSPI_MODELPLLCLK2,
                                              static_cast<QSPI_CLK_SRC_SEL_T>(5)};
        for (QSPI_CLK_SRC_SEL_T source : sources) {
            const rsi_error_t status =
                qoro_hal_qspi_flash_clk_config(M4CLK, source, false, false, 3);
            // Recorded inside the loop because the next call gates the clock off and on again,
            // which would hide what this one left behind.
            outcomes.push_back({status, qspi_gates(), sim::soc::clocks().qspi_clock_select()});
        }
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    ASSERT_EQ(outcomes.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {  // no PLL runs yet
        EXPECT_EQ(outcomes[i].status, ERROR_CLOCK_NOT_ENABLED) << i;
        EXPECT_EQ(outcomes[i].gates, kGatesOn) << i;
        // The select field is still 0 because the lock check comes before the write to it.
        EXPECT_EQ(outcomes[i].select, 0u) << i;
    }
    EXPECT_EQ(outcomes[3].status, INVALID_PARAMETERS);
    EXPECT_EQ(outcomes[3].gates, kGatesOn);
    // Each call passed a factor of 3; reading 0 shows that the error path returns before the
    // divider is written.
    EXPECT_EQ(sim::soc::clocks().qspi_divide_factor(), 0u);  // never reached
}

// Makes two switches in a row, so the second also has to undo the settings of the first.
TEST(HalQspiSwitch, ALockedPllBecomesTheFlashClockWithItsDivider) {
    static rsi_error_t to_pll = INVALID_PARAMETERS;
    static rsi_error_t to_core_clock = INVALID_PARAMETERS;
    static uint32_t select_after_pll = 0;
    static QspiGates gates_after_pll{};
    boot_core([] {
        qoro_hal_clock_init_early();
        // The PLL has to be locked first, otherwise the switch would fail with
        // ERROR_CLOCK_NOT_ENABLED.
        RSI_CLK_SetIntfPllFreq(M4CLK, 160000000, 40000000);
        // The largest factor with both flags set fills every divider bit, which gives the second
        // switch something to clear.
        to_pll = qoro_hal_qspi_flash_clk_config(M4CLK, QSPI_INTFPLLCLK, true, true, 63);
        // Taken between the two switches, since the second one changes the gates.
        select_after_pll = sim::soc::clocks().qspi_clock_select();
        gates_after_pll = qspi_gates();
        // The synchronous core clock: no source select, the sync gate instead.
        to_core_clock =
            qoro_hal_qspi_flash_clk_config(M4CLK, M4_SOCCLKNOSWLSYNCCLKTREEGATED, false, false, 2);
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    EXPECT_EQ(to_pll, RSI_OK);
    EXPECT_EQ(select_after_pll, 1u);  // the hardware's interface PLL source
    EXPECT_EQ(gates_after_pll, kGatesOn);

    EXPECT_EQ(to_core_clock, RSI_OK);
    const Clocks& clocks = sim::soc::clocks();
    // Still the value from the first switch: the core clock source does not write the select
    // field.
    EXPECT_EQ(clocks.qspi_clock_select(), 1u);
    // Going from 63 to 2 proves that the old field is cleared; OR alone would have left 63.
    EXPECT_EQ(clocks.qspi_divide_factor(), 2u);
    EXPECT_FALSE(clocks.qspi_swallow());
    EXPECT_FALSE(clocks.qspi_odd_divider());
    // All four gates are on: qspi_clock_on adds its three without closing the sync gate opened
    // just before.
    EXPECT_EQ(qspi_gates(), (QspiGates{true, true, true, true}));
}

// Uses the reference clock, which needs no PLL, so the divider path is tested on its own. The
// factor 63 sets all six bits of the field.
TEST(HalQspiSwitch, SwallowAndOddDividerSelectsAreWritten) {
    boot_core([] {
        qoro_hal_clock_init_early();
        qoro_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, true, true, 63);
        done = true;
        idle_forever();
    });
    sim::testing::run_to(done);
    const Clocks& clocks = sim::soc::clocks();
    EXPECT_EQ(clocks.qspi_clock_select(), 0u);
    EXPECT_EQ(clocks.qspi_divide_factor(), 63u);
    EXPECT_TRUE(clocks.qspi_swallow());
    EXPECT_TRUE(clocks.qspi_odd_divider());
    EXPECT_EQ(qspi_gates(), kGatesOn);
}
