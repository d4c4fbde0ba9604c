// System clock globals of the MCU SDK, host build.
#include "si91x_device.h"
#include "sim/cpu.h"

namespace {
constexpr uint32_t kReferenceClockHz = 40000000u;
}

extern "C" {

uint32_t SystemCoreClock = kReferenceClockHz;

void SystemInit(void) {
    SystemCoreClock = kReferenceClockHz;
    sim::cpu::set_core_clock_hz(SystemCoreClock);
}

void SystemCoreClockUpdate(void) {
    // Clock and power blocks on the 40 MHz reference; interrupts enabled.
    SystemCoreClock = kReferenceClockHz;
    sim::cpu::set_core_clock_hz(SystemCoreClock);
    __enable_irq();
}

}  // extern "C"
