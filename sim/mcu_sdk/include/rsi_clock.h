/*
 * Clock, PLL and power-state routines of the MCU SDK, host build. They
 * program the clock blocks through the register seam, so the clock model
 * sees every step.
 */
#ifndef SIM_RSI_CLOCK_H
#define SIM_RSI_CLOCK_H

#include <stdint.h>

#include "si91x_device.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RSI_OK = 0,
    INVALID_PARAMETERS = 1,
    ERROR_CLOCK_NOT_ENABLED = 0x1701,
    ERROR_INVALID_INPUT_FREQUENCY = 0x1702,
    ERROR_PLL_LOCK_TIMEOUT = 0x1703,
    ERROR_CLOCK_SWITCH_TIMEOUT = 0x1704,
} rsi_error_t;

/* Sources of the M4 SoC clock (the core's clock). */
typedef enum {
    M4_ULPREFCLK = 0,  /* the 40 MHz reference */
    M4_SOCPLLCLK = 3,  /* the SoC PLL */
    M4_INTFPLLCLK = 5, /* the interface PLL */
} M4_SOC_CLK_SRC_SEL_T;

/* Sources of the QSPI flash clock. */
typedef enum {
    QSPI_ULPREFCLK = 0,
    QSPI_MODELPLLCLK2 = 1,
    QSPI_INTFPLLCLK = 2,
    QSPI_SOCPLLCLK = 3,
    M4_SOCCLKNOSWLSYNCCLKTREEGATED = 4,
} QSPI_CLK_SRC_SEL_T;

/* Frequencies the routines have set up, in Hz. */
typedef struct {
    uint32_t rf_ref_clock;
    uint32_t soc_pll_clock;
    uint32_t intf_pll_clock;
    uint32_t soc_clock;
} system_clocks_t;
extern system_clocks_t system_clocks;

/* The core's clock source and divider (0: undivided); updates SystemCoreClock. */
rsi_error_t RSI_CLK_M4SocClkConfig(M4CLK_Type* clk, M4_SOC_CLK_SRC_SEL_T source,
                                   uint32_t div_factor);
/* The register set-up of power state 4. */
void RSI_PS_PS4SetRegisters(void);
/* PLL output frequency from the reference, both in Hz; returns once locked. */
rsi_error_t RSI_CLK_SetSocPllFreq(M4CLK_Type* clk, uint32_t pll_freq, uint32_t pll_ref_clk);
rsi_error_t RSI_CLK_SetIntfPllFreq(M4CLK_Type* clk, uint32_t intf_pll_freq, uint32_t pll_ref_clk);
/* Asks the network processor to keep the 40 MHz crystal on. */
void sli_si91x_xtal_turn_on_request_from_m4_to_TA(void);

#ifdef __cplusplus
}
#endif

#endif /* SIM_RSI_CLOCK_H */
