/*
 * Defines the board's pins as constant tables and applies their electrical set-up in two stages.
 * The early stage turns on the GPIO clocks, selects the pads, then walks the unused and input pin
 * tables to configure each entry. The later stage sets the priority of the pin interrupts and
 * enables them in the NVIC. Other code refers to pins by the address of these constants, and the
 * tables hold those same addresses.
 */
#include "qoro_hal_resources.h"

#include "qoro/core/qoro_log.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"

#define TAG "QoroHalResources"

// Each pin is a bank type and a number inside that bank, so the number alone does not identify it:
// ULP 7 is gpio_sw_status while HP 7 is gpio_pwm_red.
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};

const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};

const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_sw_velmo = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};

// The same four pads as ULP 8 to 11, numbered from 64 on the HP side: 64 + 8 = 72 for
// gpio_uart1_rx, up to 64 + 11 = 75 for gpio_uart1_tx.
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};

const GpioPin gpio_6 = {GpioTypeHp, 6};
const GpioPin gpio_12 = {GpioTypeHp, 12};
const GpioPin gpio_25 = {GpioTypeHp, 25};
const GpioPin gpio_26 = {GpioTypeHp, 26};
const GpioPin gpio_27 = {GpioTypeHp, 27};
const GpioPin gpio_28 = {GpioTypeHp, 28};
const GpioPin gpio_29 = {GpioTypeHp, 29};
const GpioPin gpio_46 = {GpioTypeHp, 46};
const GpioPin gpio_48 = {GpioTypeHp, 48};
const GpioPin gpio_49 = {GpioTypeHp, 49};
const GpioPin gpio_52 = {GpioTypeHp, 52};
const GpioPin gpio_57 = {GpioTypeHp, 57};

// Buttons ask for both edges, so press and release are both seen; a switch position asks only for
// the falling edge, when its active-low contact closes. The union member set in each entry must
// match its device type. An entry left out would leave a null gpio at the end, which
// qoro_hal_resources_init_input_pins dereferences.
const InputPin input_pins[input_pins_count] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause,
     "Start/Pause",
     GpioConditionRiseFall,
     InputDeviceButton,
     {.button = InputButtonStart}},
    {&gpio_sw_velmo,
     "Switch Velmo",
     GpioConditionFall,
     InputDeviceSwitch,
     {.switch_position = InputSwitchPositionVelmo}},
    {&gpio_sw_status,
     "Switch Status",
     GpioConditionFall,
     InputDeviceSwitch,
     {.switch_position = InputSwitchPositionStatus}},
    {&gpio_sw_off,
     "Switch Off",
     GpioConditionFall,
     InputDeviceSwitch,
     {.switch_position = InputSwitchPositionOff}},
    {&gpio_sw_apps,
     "Switch Apps",
     GpioConditionFall,
     InputDeviceSwitch,
     {.switch_position = InputSwitchPositionApps}},
    {&gpio_sw_settings,
     "Switch Settings",
     GpioConditionFall,
     InputDeviceSwitch,
     {.switch_position = InputSwitchPositionSettings}},
};

// Must list exactly unused_pins_count pins: a shorter list still compiles, but fills the rest with
// null pointers that are then passed to qoro_hal_gpio_init.
const GpioPin* const unused_pins[unused_pins_count] = {
    &gpio_6,  &gpio_12, &gpio_25, &gpio_26, &gpio_27, &gpio_28,
    &gpio_29, &gpio_46, &gpio_48, &gpio_49, &gpio_52, &gpio_57,
};

namespace {

// HP pin units 0 to 7, the ULP pins, the UULP pins; the group interrupts stay off.
constexpr IRQn_Type kPinInterrupts[] = {
    EGPIO_PIN_0_IRQn,   EGPIO_PIN_1_IRQn,           EGPIO_PIN_2_IRQn, EGPIO_PIN_3_IRQn,
    EGPIO_PIN_4_IRQn,   EGPIO_PIN_5_IRQn,           EGPIO_PIN_6_IRQn, EGPIO_PIN_7_IRQn,
    ULP_EGPIO_PIN_IRQn, NPSS_TO_MCU_GPIO_INTR_IRQn,
};
// The highest priority that may still use the kernel's interrupt-safe calls.
constexpr uint32_t kPinInterruptPriority = 5;

// Both values are written whole, replacing the registers' contents, and the resource test repeats
// them as literals, so a change here needs one there.
constexpr uint32_t kPadSelection0 = 0x003FFDFEu;
constexpr uint32_t kPadSelection1 = 0x00000FCEu;

}  // namespace

// The clocks come first because the later steps write to the GPIO blocks they feed. No interrupt
// is enabled here; that waits for qoro_hal_resources_init.
void qoro_hal_resources_init_early(void) {
    qoro_hal_bus_enable(QoroHalBusEGPIO_CLK);
    qoro_hal_bus_enable(QoroHalBusUlpEGPIO_CLK_EN);
    PAD_SELECTION->PAD_SELECTION_REG_0 = kPadSelection0;
    PAD_SELECTION->PAD_SELECTION_REG_1 = kPadSelection1;
    qoro_hal_resources_pull_unused_pins();
    qoro_hal_resources_init_input_pins(GpioModeInput);
}

// The pull-up holds each unconnected pad at a defined level, where a floating input could drift
// between high and low.
void qoro_hal_resources_pull_unused_pins(void) {
    for (const GpioPin* pin : unused_pins) {
        qoro_hal_gpio_init(pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
    }
}

// Gives all input pins the same mode, while the pull depends on the bank: gpio_sw_ok, a UULP pin,
// gets none and gpio_sw_velmo, an HP pin, gets a pull-up.
void qoro_hal_resources_init_input_pins(GpioMode mode) {
    for (const InputPin& input : input_pins) {
        // UULP pads have no pull control.
        const GpioPull pull = input.gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        qoro_hal_gpio_init(input.gpio, mode, pull, GpioSpeedLow);
    }
}

// Opens only the NVIC side. Which edge of which pin raises an interrupt is set up separately,
// through the GPIO calls.
void qoro_hal_resources_init(void) {
    for (IRQn_Type irqn : kPinInterrupts) {
        // Set before enabling, so an interrupt that is already pending cannot run at a priority
        // other than 5.
        qoro_hal_interrupt_set_nvic_priority(irqn, kPinInterruptPriority);
        NVIC_EnableIRQ(irqn);
    }
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Init OK");
}
