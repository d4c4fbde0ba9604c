/*
 * The clock of the QSPI flash the program executes from. Both functions run
 * from RAM, because the flash is unclocked while its clock is switched.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rsi_clock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the QSPI clock to `source` and sets its divider (below 64). A PLL
 * that is not locked gives ERROR_CLOCK_NOT_ENABLED; the clock is gated back
 * on in every case but a refused argument. */
rsi_error_t qoro_hal_qspi_flash_clk_config(M4CLK_Type* clk, QSPI_CLK_SRC_SEL_T source, bool swallow,
                                           bool odd_divider, uint32_t divide_factor);
/* RSI_OK when the PLL (0 SoC, 1 interface, 2 I2S, 3 modem) is locked,
 * ERROR_CLOCK_NOT_ENABLED when not; RSI_OK for any other number. */
rsi_error_t qoro_hal_qspi_flash_check_present(M4CLK_Type* clk, uint32_t pll);

#ifdef __cplusplus
}
#endif
