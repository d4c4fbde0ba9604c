// The board's pins after the early and the full resource set-up, and the
// early hardware steps in the order the boot runs them.
#include <gtest/gtest.h>

#include "clock.h"
#include "gpio.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_dma.h"
#include "qoro_hal_interrupt.h"
#include "qoro_hal_os.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "udma.h"

using Bank = sim::soc::Gpio::Bank;
using sim::soc::Clocks;
using sim::soc::gpio;
using sim::testing::boot_core;
using sim::testing::create_task;
using sim::testing::park;

namespace {

// Set on the simulated core when its steps are finished, and watched by run_to before the
// assertions start.
bool done = false;

// The cast relies on the simulator's banks having the same numeric values as the pin types;
// reordering either enum would make the checks look at the wrong bank.
Bank bank_of(const GpioPin& pin) {
    return static_cast<Bank>(pin.type);
}

// The early steps of the boot, in its order, from main before the scheduler.
void init_early() {
    // The bus step has to stay ahead of the resources step, which begins by enabling two bus
    // clocks.
    qoro_hal_clock_init_early();
    qoro_hal_bus_init_early();
    qoro_hal_dma_init_early();
    qoro_hal_resources_init_early();
    qoro_hal_os_init();
}

// The ten interrupts that qoro_hal_resources_init enables, in the order of its table: 52 to 59 for
// the HP pin units, then 18 for the ULP pins and 21 for the UULP pins.
constexpr int kPinIrqs[] = {52, 53, 54, 55, 56, 57, 58, 59, 18, 21};
// The group interrupts, which have to remain disabled.
constexpr int kGroupIrqs[] = {19, 50, 51};

}  // namespace

// Runs only the early steps, without a scheduler, then compares the simulated pads with the
// board's own tables, so a pin added to a table is checked without changing the test.
TEST(HalResourcesEarly, ClocksTheGpioSelectsThePadsAndSetsUpEveryBoardPin) {
    static bool input_levels[input_pins_count] = {};
    boot_core([] {
        init_early();
        for (uint32_t i = 0; i < input_pins_count; ++i) {
            // Read by the firmware's own GPIO call on the simulated core, so the check covers the
            // read path as well as the pad set-up.
            input_levels[i] = qoro_hal_gpio_read(input_pins[i].gpio);
        }
        done = true;
        for (;;) {
            qoro_get_tick();
        }
    });
    sim::testing::run_to(done);
    const Clocks& clocks = sim::soc::clocks();
    EXPECT_TRUE(clocks.gate_on(Clocks::GateRegister::M4Reg3, 16));  // EGPIO_CLK
    EXPECT_TRUE(clocks.gate_on(Clocks::GateRegister::Ulp, 14));     // EGPIO_CLK_EN
    // Literals, because the constants in the resources code are private to it.
    EXPECT_EQ(gpio().pad_selection(0), 0x003FFDFEu);
    EXPECT_EQ(gpio().pad_selection(1), 0x00000FCEu);

    for (const GpioPin* pin : unused_pins) {
        SCOPED_TRACE(testing::Message() << "unused HP pin " << int{pin->pin});
        const auto config = gpio().config(bank_of(*pin), pin->pin);
        EXPECT_TRUE(config.input);
        EXPECT_EQ(config.mode, 0u);
        // A pull of 1 is the pull-up and 0 is none, as the input pin check below shows for the
        // UULP pins.
        EXPECT_EQ(config.pull, 1u);
        EXPECT_FALSE(config.fast_slew);
        EXPECT_TRUE(config.receiver);
    }
    for (uint32_t i = 0; i < input_pins_count; ++i) {
        const GpioPin& pin = *input_pins[i].gpio;
        SCOPED_TRACE(input_pins[i].name);
        const auto config = gpio().config(bank_of(pin), pin.pin);
        EXPECT_TRUE(config.input);
        EXPECT_EQ(config.mode, 0u);
        EXPECT_TRUE(config.receiver);
        // The buttons and the Off position are UULP pins and expect no pull; the other four switch
        // positions expect the pull-up.
        EXPECT_EQ(config.pull, pin.type == GpioTypeUulp ? 0u : 1u);
        EXPECT_TRUE(input_levels[i]);  // active low: nothing pressed
    }
    EXPECT_FALSE(sim::Board::get().halted());
}

// Runs the second stage from a task, as the boot does, and checks the NVIC state rather than any
// interrupt being delivered.
TEST(HalResourcesInit, EnablesThePinInterruptsAtPriority5ButNotTheGroups) {
    boot_core([] {
        init_early();
        create_task("Init", 5, [] {
            qoro_hal_resources_init();
            done = true;
            park();
        });
        vTaskStartScheduler();
    });
    sim::testing::run_to(done);
    for (int irq : kPinIrqs) {
        EXPECT_TRUE(sim::cpu::irq_enabled(irq)) << irq;
        // The priority reads back shifted left by two bits, so 5 appears as 20.
        EXPECT_EQ(sim::cpu::irq_priority(irq), 5u << 2) << irq;
    }
    for (int irq : kGroupIrqs) {
        EXPECT_FALSE(sim::cpu::irq_enabled(irq)) << irq;
    }
    EXPECT_TRUE(sim::testing::log_contains("[I][QoroHalResources] \x1b[0mInit OK"));
}

// Goes through the whole boot order, then delivers a real button interrupt to prove that the
// stages work together.
TEST(HalResourcesBoot, EarlyStepsFromMainThenClockAndResourcesFromAThread) {
    static uint32_t per_us_before = 0;
    static uint32_t per_us_after = 0;
    static int presses = 0;
    boot_core([] {
        init_early();
        // Taken before the scheduler starts. Cycles per microsecond equal the core clock in MHz,
        // so the expected 40 and 180 show the clock being raised by qoro_hal_clock_init in the
        // task.
        per_us_before = qoro_hal_cpu_get_cycles_per_us();
        create_task("Init", 16, [] {
            qoro_hal_clock_init();
            qoro_hal_interrupt_init();
            qoro_hal_resources_init();
            per_us_after = qoro_hal_cpu_get_cycles_per_us();
            // Added after the interrupt set-up above, so an edge on the pin can reach the callback
            // from here on.
            qoro_hal_gpio_add_int_callback(
                &gpio_sw_ok, GpioConditionRiseFall, [](void*) { ++presses; }, nullptr);
            done = true;
            park();
        });
        vTaskStartScheduler();
    });
    sim::testing::run_to(done);
    EXPECT_EQ(per_us_before, 40u);
    EXPECT_EQ(per_us_after, 180u);
    EXPECT_TRUE(sim::soc::udma().master_enabled());
    for (const char* line :
         {"[I][QoroHalOs] \x1b[0mInit OK", "[I][QoroHalClock] \x1b[0mInit OK",
          "[I][QoroHalInterrupt] \x1b[0mInit OK", "[I][QoroHalResources] \x1b[0mInit OK"}) {
        EXPECT_TRUE(sim::testing::log_contains(line)) << line;
    }

    // The Ok button, pressed and released, on the running system.
    gpio().set_input(Bank::Uulp, gpio_sw_ok.pin, false);
    // Time has to pass after each level change so that the edge is handled on its own; with both
    // changes made at once the two could merge.
    sim::Board::get().run_for(sim::kMillisecond);
    gpio().set_input(Bank::Uulp, gpio_sw_ok.pin, true);
    sim::Board::get().run_for(sim::kMillisecond);
    // One call for the falling edge of the press and one for the rising edge of the release, as
    // GpioConditionRiseFall asks for both.
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE(sim::Board::get().halted());
}
