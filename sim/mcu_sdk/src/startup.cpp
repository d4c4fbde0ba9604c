// The vendor start-up of the host build: the vector table and the reset path.
//
// Handlers are weak references: a handler the firmware does not define is
// the default one, which stops the board (on the device it spins for ever).
#include <array>
#include <string>

#include "sim/board.h"
#include "sim/cpu.h"
#include "sim_startup.h"
#include "si91x_device.h"

extern "C" {
// A weak handler that nothing defines has a null address, which build_vector_table replaces with
// default_handler. Without the attribute, each undefined handler would be a link error.
void NMI_Handler(void) __attribute__((weak));
void HardFault_Handler(void) __attribute__((weak));
void MemManage_Handler(void) __attribute__((weak));
void BusFault_Handler(void) __attribute__((weak));
void UsageFault_Handler(void) __attribute__((weak));
void SVC_Handler(void) __attribute__((weak));
void DebugMon_Handler(void) __attribute__((weak));
void PendSV_Handler(void) __attribute__((weak));
void SysTick_Handler(void) __attribute__((weak));
// The number in these names is the interrupt number, counted from 0 after the 16 system
// exceptions. It is not the index in the vector table, which is 16 higher.
void IRQ002_Handler(void) __attribute__((weak));
void IRQ003_Handler(void) __attribute__((weak));
void IRQ004_Handler(void) __attribute__((weak));
void IRQ005_Handler(void) __attribute__((weak));
void IRQ006_Handler(void) __attribute__((weak));
void IRQ007_Handler(void) __attribute__((weak));
void IRQ008_Handler(void) __attribute__((weak));
void IRQ010_Handler(void) __attribute__((weak));
void IRQ011_Handler(void) __attribute__((weak));
void IRQ012_Handler(void) __attribute__((weak));
void IRQ013_Handler(void) __attribute__((weak));
void IRQ014_Handler(void) __attribute__((weak));
void IRQ015_Handler(void) __attribute__((weak));
void IRQ016_Handler(void) __attribute__((weak));
void IRQ017_Handler(void) __attribute__((weak));
void IRQ018_Handler(void) __attribute__((weak));
void IRQ019_Handler(void) __attribute__((weak));
void IRQ020_Handler(void) __attribute__((weak));
void IRQ021_Handler(void) __attribute__((weak));
void IRQ022_Handler(void) __attribute__((weak));
void IRQ023_Handler(void) __attribute__((weak));
void IRQ024_Handler(void) __attribute__((weak));
void IRQ025_Handler(void) __attribute__((weak));
void IRQ026_Handler(void) __attribute__((weak));
void IRQ027_Handler(void) __attribute__((weak));
void IRQ028_Handler(void) __attribute__((weak));
void IRQ029_Handler(void) __attribute__((weak));
void IRQ031_Handler(void) __attribute__((weak));
void IRQ033_Handler(void) __attribute__((weak));
void IRQ034_Handler(void) __attribute__((weak));
void IRQ035_Handler(void) __attribute__((weak));
void IRQ036_Handler(void) __attribute__((weak));
void IRQ037_Handler(void) __attribute__((weak));
void IRQ038_Handler(void) __attribute__((weak));
void IRQ039_Handler(void) __attribute__((weak));
void IRQ041_Handler(void) __attribute__((weak));
void IRQ042_Handler(void) __attribute__((weak));
void IRQ044_Handler(void) __attribute__((weak));
void IRQ046_Handler(void) __attribute__((weak));
void IRQ047_Handler(void) __attribute__((weak));
void IRQ048_Handler(void) __attribute__((weak));
void IRQ049_Handler(void) __attribute__((weak));
void IRQ050_Handler(void) __attribute__((weak));
void IRQ051_Handler(void) __attribute__((weak));
void IRQ052_Handler(void) __attribute__((weak));
void IRQ053_Handler(void) __attribute__((weak));
void IRQ054_Handler(void) __attribute__((weak));
void IRQ055_Handler(void) __attribute__((weak));
void IRQ056_Handler(void) __attribute__((weak));
void IRQ057_Handler(void) __attribute__((weak));
void IRQ058_Handler(void) __attribute__((weak));
void IRQ059_Handler(void) __attribute__((weak));
void IRQ060_Handler(void) __attribute__((weak));
void IRQ061_Handler(void) __attribute__((weak));
void IRQ062_Handler(void) __attribute__((weak));
void IRQ063_Handler(void) __attribute__((weak));
void IRQ064_Handler(void) __attribute__((weak));
void IRQ069_Handler(void) __attribute__((weak));
// A further interrupt needs both a weak declaration here and an entry in build_vector_table; with
// the declaration alone, its interrupt would still go to default_handler.
void IRQ074_Handler(void) __attribute__((weak));
}

namespace {

// Stands in for every handler that is missing. The number reported is the exception number, so 16
// must be subtracted to get the interrupt: an unhandled UART1 interrupt, number 39, is reported as
// exception 55.
void default_handler() {
    sim::Board::get().halt("unexpected exception " + std::to_string(sim::cpu::ipsr()));
}

// Builds the table in two passes: the known handlers are placed by exception number, then the
// entries that are still null get default_handler. The result therefore holds no null pointer, and
// a dispatcher can call any entry without testing it.
std::array<sim::cpu::Handler, sim::cpu::kExceptionCount> build_vector_table() {
    // The empty braces set all entries to null. The last loop relies on this to recognise the
    // numbers that are not assigned below.
    std::array<sim::cpu::Handler, sim::cpu::kExceptionCount> table{};
    // Entries 0 and 1 are not assigned. On a Cortex-M they hold the initial stack pointer and the
    // reset vector, but here sim_startup_run does the work of the reset path, so they are filled
    // with default_handler like other gaps.
    table[2] = NMI_Handler;
    table[3] = HardFault_Handler;
    table[4] = MemManage_Handler;
    table[5] = BusFault_Handler;
    table[6] = UsageFault_Handler;
    // The indexes of the system exceptions are fixed by the Cortex-M architecture. Numbers 7 to 10
    // and 13 have no handler here and fall to the default.
    table[11] = SVC_Handler;
    table[12] = DebugMon_Handler;
    table[14] = PendSV_Handler;
    table[15] = SysTick_Handler;
    // From here on the index is written as 16 plus the interrupt number, so that the number can be
    // compared with the one in the handler's name. The two must agree, or an interrupt would run
    // another peripheral's handler.
    table[16 + 2] = IRQ002_Handler;  // TIMER0
    table[16 + 3] = IRQ003_Handler;  // TIMER1
    table[16 + 4] = IRQ004_Handler;  // TIMER2
    table[16 + 5] = IRQ005_Handler;  // TIMER3
    table[16 + 6] = IRQ006_Handler;  // CAP_SENSOR
    table[16 + 7] = IRQ007_Handler;  // COMP2
    table[16 + 8] = IRQ008_Handler;  // COMP1
    // Interrupt 9 is skipped, as are 30, 32, 40, 43, 45, 65 to 68 and 70 to 73 further down. Their
    // entries stay null until the loop at the end.
    table[16 + 10] = IRQ010_Handler;  // UDMA1
    table[16 + 11] = IRQ011_Handler;  // ADC
    table[16 + 12] = IRQ012_Handler;  // ULPSS_UART
    table[16 + 13] = IRQ013_Handler;  // I2C2
    table[16 + 14] = IRQ014_Handler;  // I2S1
    table[16 + 15] = IRQ015_Handler;  // IR_DECODER
    table[16 + 16] = IRQ016_Handler;  // SSI2
    table[16 + 17] = IRQ017_Handler;  // FIM
    table[16 + 18] = IRQ018_Handler;  // ULP_EGPIO_PIN
    table[16 + 19] = IRQ019_Handler;  // ULP_EGPIO_GROUP
    table[16 + 20] = IRQ020_Handler;  // NPSS_TO_MCU_WDT_INTR
    table[16 + 21] = IRQ021_Handler;  // NPSS_TO_MCU_GPIO_INTR
    table[16 + 22] = IRQ022_Handler;  // NPSS_TO_MCU_SYSRTC_INTR
    table[16 + 23] = IRQ023_Handler;  // NPSS_TO_MCU_BOD_INTR
    table[16 + 24] = IRQ024_Handler;  // NPSS_TO_MCU_BUTTON_INTR
    table[16 + 25] = IRQ025_Handler;  // NPSS_TO_MCU_SDC_INTR
    table[16 + 26] = IRQ026_Handler;  // NPSS_TO_MCU_WIRELESS_INTR
    table[16 + 27] = IRQ027_Handler;  // NPSS_MCU_INTR
    table[16 + 28] = IRQ028_Handler;  // MCU_CAL_ALARM
    table[16 + 29] = IRQ029_Handler;  // MCU_CAL_RTC
    table[16 + 31] = IRQ031_Handler;  // GPDMA
    table[16 + 33] = IRQ033_Handler;  // UDMA0
    table[16 + 34] = IRQ034_Handler;  // CT
    table[16 + 35] = IRQ035_Handler;  // HIF0
    table[16 + 36] = IRQ036_Handler;  // HIF1
    table[16 + 37] = IRQ037_Handler;  // SIO
    table[16 + 38] = IRQ038_Handler;  // USART0
    table[16 + 39] = IRQ039_Handler;  // UART1
    table[16 + 41] = IRQ041_Handler;  // EGPIO_WAKEUP
    table[16 + 42] = IRQ042_Handler;  // I2C0
    table[16 + 44] = IRQ044_Handler;  // SSISlave
    table[16 + 46] = IRQ046_Handler;  // GSPI0
    table[16 + 47] = IRQ047_Handler;  // SSI0
    table[16 + 48] = IRQ048_Handler;  // MCPWM
    table[16 + 49] = IRQ049_Handler;  // QEI
    table[16 + 50] = IRQ050_Handler;  // EGPIO_GROUP_0
    table[16 + 51] = IRQ051_Handler;  // EGPIO_GROUP_1
    table[16 + 52] = IRQ052_Handler;  // EGPIO_PIN_0
    table[16 + 53] = IRQ053_Handler;  // EGPIO_PIN_1
    table[16 + 54] = IRQ054_Handler;  // EGPIO_PIN_2
    table[16 + 55] = IRQ055_Handler;  // EGPIO_PIN_3
    table[16 + 56] = IRQ056_Handler;  // EGPIO_PIN_4
    table[16 + 57] = IRQ057_Handler;  // EGPIO_PIN_5
    table[16 + 58] = IRQ058_Handler;  // EGPIO_PIN_6
    table[16 + 59] = IRQ059_Handler;  // EGPIO_PIN_7
    table[16 + 60] = IRQ060_Handler;  // QSPI
    table[16 + 61] = IRQ061_Handler;  // I2C1
    table[16 + 62] = IRQ062_Handler;  // MVP
    table[16 + 63] = IRQ063_Handler;  // MVP_WAKEUP
    table[16 + 64] = IRQ064_Handler;  // I2S0
    table[16 + 69] = IRQ069_Handler;  // PLL_CLOCK
    // The highest entry is 16 + 74 = 90, so kExceptionCount must be at least 91. The array's index
    // operator need not check this.
    table[16 + 74] = IRQ074_Handler;  // TASS_P2P
    // Has to come after all the assignments, since they would otherwise put null pointers back for
    // undefined handlers. The loop variable is a reference because a copy would leave the table
    // unchanged.
    for (auto& handler : table) {
        if (handler == nullptr) {
            handler = default_handler;
        }
    }
    return table;
}

}  // namespace

// The order matters: vectors first, then the clock, then the firmware. `main_entry` is called
// without a test, so it must not be null.
extern "C" void sim_startup_run(int (*main_entry)(void)) {
    // Static, so the table is built on the first call and outlives this function; the pointer
    // passed on the next line stays valid after the return.
    static const auto vectors = build_vector_table();
    // Installed before SystemInit so that an exception raised from there on already finds a
    // handler.
    sim::cpu::set_vector_table(vectors.data(), static_cast<int>(vectors.size()));
    // Puts SystemCoreClock and the simulated core at 40 MHz, so the firmware starts from a known
    // rate whatever an earlier run left behind.
    SystemInit();
    // The result of main is dropped, and if main returns, control goes back to the caller.
    main_entry();
}
