/*
 * Moves the QSPI flash clock to another source while the flash itself cannot be fetched from,
 * which is why everything here is placed in RAM. The switch gates the clock off, picks the source,
 * waits for the hardware to report the change, writes the divider and gates the clock on again.
 * PLL sources first pass a lock check, and a failed source skips the divider but still restores
 * the gates. The only state is in the clock registers passed in as `clk`.
 */
#include "qoro_hal_qspi_flash.h"

#include "qoro_hal_ram_code.h"

namespace {

// The largest factor accepted is 63; 64 would need a seventh bit and spill out of the field once
// shifted into place.
constexpr uint32_t kDivideFactorLimit = 64;  // 6 bits

// Numbering used by the presence check only; the source select field takes the separate
// M4CLK_QSPI_SRC_ values.
enum : uint32_t {
    kPllSoc = 0,
    kPllIntf = 1,
    kPllI2s = 2,
    kPllModem = 3,
};

// Plain assignments are enough because these are set registers: bits written as 0 leave their
// gates as they are, so a sync gate enabled earlier stays on.
QORO_RAM_CODE void qspi_clock_on(M4CLK_Type* clk) {
    clk->CLK_ENABLE_SET_REG2 = M4CLK_REG2_QSPI_CLK_ENABLE | M4CLK_REG2_QSPI_HCLK_ENABLE;
    clk->CLK_ENABLE_SET_REG3 = M4CLK_REG3_QSPI_CLK_ONEHOT_ENABLE;
}

// Clears the old field before inserting the new value, since OR alone would mix both selections.
// The divider bits share this register and are kept.
QORO_RAM_CODE void select_source(M4CLK_Type* clk, uint32_t hardware_source) {
    clk->CLK_CONFIG_REG1 = (clk->CLK_CONFIG_REG1 & ~M4CLK_QSPI_CLK_SEL_Msk) |
                           (hardware_source << M4CLK_QSPI_CLK_SEL_Pos);
}

// Selects a PLL's output once the PLL is known to run.
QORO_RAM_CODE rsi_error_t select_pll(M4CLK_Type* clk, uint32_t pll, uint32_t hardware_source) {
    // Checked before the select field is written, so an unlocked PLL leaves the previous selection
    // in place.
    const rsi_error_t status = qoro_hal_qspi_flash_check_present(clk, pll);
    if (status == RSI_OK) {
        select_source(clk, hardware_source);
    }
    return status;
}

}  // namespace

QORO_RAM_CODE rsi_error_t qoro_hal_qspi_flash_check_present(M4CLK_Type* clk, uint32_t pll) {
    uint32_t lock = 0;
    switch (pll) {
        case kPllSoc:
            lock = M4CLK_SOC_PLL_LOCK;
            break;
        case kPllIntf:
            lock = M4CLK_INTF_PLL_LOCK;
            break;
        case kPllI2s:
            lock = M4CLK_I2S_PLL_LOCK;
            break;
        case kPllModem:
            lock = M4CLK_MODEM_PLL_LOCK;
            break;
        default:
            // A number without a lock bit counts as present, so 4 or 5 gives RSI_OK without
            // reading the register.
            return RSI_OK;
    }
    return (clk->PLL_STAT_REG & lock) != 0 ? RSI_OK : ERROR_CLOCK_NOT_ENABLED;
}

QORO_RAM_CODE rsi_error_t qoro_hal_qspi_flash_clk_config(M4CLK_Type* clk, QSPI_CLK_SRC_SEL_T source,
                                                         bool swallow, bool odd_divider,
                                                         uint32_t divide_factor) {
    // Refused before any register is written, so the running flash clock is not disturbed.
    if (clk == nullptr || divide_factor >= kDivideFactorLimit) {
        return INVALID_PARAMETERS;
    }
    // From here until qspi_clock_on the flash has no clock, so each later exit has to pass through
    // that call.
    clk->CLK_ENABLE_CLEAR_REG2 = M4CLK_REG2_QSPI_CLK_ENABLE;
    clk->CLK_ENABLE_CLEAR_REG3 = M4CLK_REG3_QSPI_CLK_ONEHOT_ENABLE | M4CLK_REG3_QSPI_M4_SOC_SYNC;

    rsi_error_t status = RSI_OK;
    switch (source) {
        case QSPI_ULPREFCLK:
            select_source(clk, M4CLK_QSPI_SRC_ULPREF);
            break;
        case QSPI_MODELPLLCLK2:
            status = select_pll(clk, kPllModem, M4CLK_QSPI_SRC_MODEM_PLL);
            break;
        case QSPI_INTFPLLCLK:
            status = select_pll(clk, kPllIntf, M4CLK_QSPI_SRC_INTF_PLL);
            break;
        case QSPI_SOCPLLCLK:
            status = select_pll(clk, kPllSoc, M4CLK_QSPI_SRC_SOC_PLL);
            break;
        case M4_SOCCLKNOSWLSYNCCLKTREEGATED:
            // The core clock needs no source select; the field keeps its earlier value and the
            // sync gate, cleared above, is opened instead.
            clk->CLK_ENABLE_SET_REG3 = M4CLK_REG3_QSPI_M4_SOC_SYNC;
            break;
        default:
            // The gates are already off at this point, so an unknown source takes the shared error
            // path below rather than returning directly.
            status = INVALID_PARAMETERS;
            break;
    }
    if (status != RSI_OK) {
        qspi_clock_on(clk);  // the program runs from this flash
        return status;
    }

    // The divider is written only after the hardware reports that the source change has finished.
    while ((clk->PLL_STAT_REG & M4CLK_QSPI_CLK_SWITCHED) == 0) {
    }

    uint32_t config = clk->CLK_CONFIG_REG1;
    // Both select bits are cleared along with the factor, so passing false switches off what an
    // earlier call switched on.
    config &= ~(M4CLK_QSPI_CLK_DIV_FAC_Msk | M4CLK_QSPI_CLK_SWALLOW_SEL | M4CLK_QSPI_ODD_DIV_SEL);
    config |= divide_factor << M4CLK_QSPI_CLK_DIV_FAC_Pos;
    config |= swallow ? M4CLK_QSPI_CLK_SWALLOW_SEL : 0;
    config |= odd_divider ? M4CLK_QSPI_ODD_DIV_SEL : 0;
    clk->CLK_CONFIG_REG1 = config;

    qspi_clock_on(clk);
    return RSI_OK;
}
