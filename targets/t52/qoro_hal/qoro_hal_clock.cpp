/*
 * Moves the core from the 40 MHz reference to 180 MHz and starts the kernel tick. The order
 * matters: the core leaves the SoC PLL before it is set and returns after, and the tick's reload
 * is computed only then. With SystemCoreClock still at 40 MHz the reload would be 39,999, a tick
 * of 4.5 kHz once the core ran at 180.
 */
#include "qoro_hal_clock.h"

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_interrupt.h"
#include "qoro_hal_qspi_flash.h"
#include "rsi_clock.h"
#include "si91x_device.h"

#define TAG "QoroHalClock"

namespace {

constexpr uint32_t kReferenceHz = 40000000u;
constexpr uint32_t kSocPllHz = 180000000u;
constexpr uint32_t kIntfPllHz = 160000000u;
constexpr uint32_t kTickHz = 1000u;
constexpr uint32_t kSysTickPriority = 15;  // as PendSV
constexpr uint32_t kQspiDivideFactor = 1;

}  // namespace

void qoro_hal_clock_init_early(void) {
    SystemCoreClockUpdate();
}

void qoro_hal_clock_init(void) {
    // The core runs from the reference while the PLL is reprogrammed.
    qoro_check(RSI_CLK_M4SocClkConfig(M4CLK, M4_ULPREFCLK, 0) == RSI_OK);
    RSI_PS_PS4SetRegisters();
    qoro_check(RSI_CLK_SetSocPllFreq(M4CLK, kSocPllHz, kReferenceHz) == RSI_OK);
    qoro_check(RSI_CLK_M4SocClkConfig(M4CLK, M4_SOCPLLCLK, 0) == RSI_OK);

    // The kernel's 1 kHz tick: reload 179,999, well inside the routine's 24-bit limit.
    SysTick_Config(SystemCoreClock / kTickHz);

    qoro_check(RSI_CLK_SetIntfPllFreq(M4CLK, kIntfPllHz, kReferenceHz) == RSI_OK);
    qoro_check(qoro_hal_qspi_flash_clk_config(M4CLK, QSPI_INTFPLLCLK, false, false,
                                              kQspiDivideFactor) == RSI_OK);

    // Comes after SysTick_Config, which writes a priority of its own.
    qoro_hal_interrupt_set_nvic_priority(SysTick_IRQn, kSysTickPriority);
    MCU_FSM->MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP =
        MCU_FSM->MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP | MCU_FSM_ULP_32KHZ_XTAL_CLK_EN;

    qoro_log_print_format(QoroLogLevelInfo, TAG, "Init OK");
}
