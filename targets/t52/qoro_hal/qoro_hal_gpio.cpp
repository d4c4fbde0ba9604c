/*
 * Sets up pins, reads their levels and routes edge interrupts to callbacks. Setup branches on the
 * pin's type: HP and ULP pins get a pad write, then the controller's multiplexer and direction,
 * while a UULP pin needs one control register. Registering a callback fills a slot in
 * gpio_interrupt and programs the hardware under the same index, so a handler can go from unit or
 * pin to slot to callback, and then clear the status. qoro_hal_gpio_init_ex and
 * qoro_hal_gpio_add_int_callback hold a critical section, which the functions they call do not
 * take themselves. The NVIC lines are not enabled here.
 */
#include "qoro_hal_gpio.h"

#include <array>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "si91x_device.h"

namespace {

constexpr uint32_t kUnitsPerBank = 8;
constexpr uint32_t kUulpPins = 4;
constexpr uint32_t kUulpNotPresentStatus = 1u << 5;  // a fifth UULP pin

struct GpioHpUlpInterrupt {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
};

// Needs no search for a free entry: the array index is the pin number itself.
struct GpioUulpInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// Slots are free while their callback is null; they are written in critical
// sections and read by the handlers.
struct GpioInterrupt {
    // The outer index is the GpioType value, so GpioTypeHp must stay 0 and GpioTypeUlp must stay
    // 1.
    std::array<std::array<GpioHpUlpInterrupt, kUnitsPerBank>, 2> hp_ulp;  // HP, then ULP
    std::array<GpioUulpInterrupt, kUulpPins> uulp;
};

// Zero initialisation leaves every callback null, which marks every slot as free at startup.
GpioInterrupt gpio_interrupt = {};

// Anything but an HP pin yields the ULP controller, so callers rule out UULP pins first.
EGPIO_Type* controller_of(const GpioPin* gpio) {
    return gpio->type == GpioTypeHp ? EGPIO : EGPIO1;
}

// Builds the fields at their unshifted position; init_ulp_pad moves them when the group sits in
// the second byte. Pull-down at high speed gives 2 << PAD_PULL_Pos together with PAD_SLEW_RATE.
uint32_t pad_bits(GpioPull pull, GpioSpeed speed) {
    return (static_cast<uint32_t>(pull) << PAD_PULL_Pos) |
           (speed == GpioSpeedHigh ? PAD_SLEW_RATE : 0);
}

void init_hp_pad(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    auto& pad = HP_PAD->PAD_CONFIG_REG[pin];
    uint32_t value = pad;
    // The drive strength is cleared and not set again, so a value left from earlier use ends as 0.
    // Bits outside these fields survive.
    value &= ~(PAD_SLEW_RATE | PAD_PULL_Msk | PAD_DRIVE_STRENGTH_Msk);
    value |= PAD_RECEIVER_ENABLE | pad_bits(pull, speed);
    pad = value;
}

// A ULP pad is shared by a group of four pins: the whole group takes the fields.
void init_ulp_pad(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    // The receiver enable has one bit per pin, unlike the pull and slew fields below, so the other
    // pins of the group keep theirs.
    ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG_2 = ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG_2 | (1u << pin);
    auto& group =
        pin < 8 ? ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG_0 : ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG_1;
    // Register 0 holds pins 0 to 3 in its low byte and pins 4 to 7 in the next one; register 1
    // takes the pins from 8 up. Pin 6 therefore uses register 0 with shift 8, and pin 9 uses
    // register 1 with shift 0.
    const uint32_t shift = (pin >= 4 && pin < 8) ? 8 : 0;
    uint32_t value = group;
    value &= ~((PAD_SLEW_RATE | PAD_PULL_Msk | PAD_DRIVE_STRENGTH_Msk) << shift);
    value |= pad_bits(pull, speed) << shift;
    group = value;
}

// The unit number selects both the slot and the status register. No status test is needed, because
// each HP unit has its own IRQ.
void hp_pin_interrupt(uint32_t unit) {
    const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeHp][unit];
    if (slot.callback != nullptr) {
        slot.callback(slot.context);
    }
    EGPIO->INTR[unit].GPIO_INTR_STATUS = EGPIO_INTR_STATUS_CLEAR;
}

}  // namespace

void qoro_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    // Pad and controller registers are changed by read-modify-write; an interrupt between read and
    // write could otherwise have its own change to the same register overwritten.
    qoro::CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
            init_hp_pad(gpio->pin, pull, speed);
            qoro_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
            break;
        case GpioTypeUlp:
            init_ulp_pad(gpio->pin, pull, speed);
            qoro_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
            break;
        case GpioTypeUulp:
            qoro_check(pull == GpioPullNo);  // these pads have no pull control
            qoro_hal_gpio_init_uulp(gpio, mode, alt_fn);
            break;
        default:
            qoro_crash();
    }
}

void qoro_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    qoro_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void qoro_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    qoro_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

// Replaces only the multiplexer field and the direction bit; the other configuration bits are
// written back as read. An unknown mode crashes before the register is written.
void qoro_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    qoro_assert(gpio->type == GpioTypeHp || gpio->type == GpioTypeUlp);
    EGPIO_PIN_CONFIG_Type& pin = controller_of(gpio)->PIN_CONFIG[gpio->pin];
    uint32_t config = pin.GPIO_CONFIG_REG;
    config = (config & ~EGPIO_CONFIG_MODE_Msk) |
             ((static_cast<uint32_t>(alt_fn) << EGPIO_CONFIG_MODE_Pos) & EGPIO_CONFIG_MODE_Msk);
    switch (mode) {
        case GpioModeInput:
            pin.GPIO_CONFIG_REG = config | EGPIO_CONFIG_DIRECTION;
            break;
        case GpioModeOutputPushPull:
            pin.GPIO_CONFIG_REG = config & ~EGPIO_CONFIG_DIRECTION;
            break;
        case GpioModeOutputOpenDrain:
            // Released; driving it low means switching it to output.
            pin.GPIO_CONFIG_REG = config | EGPIO_CONFIG_DIRECTION;
            // Cleared only after the pin has been switched to input. In the opposite order, a pin
            // that was still an output would be driven low for a moment.
            pin.BIT_LOAD_REG = 0;
            break;
        default:
            qoro_crash();
    }
}

// Collects receiver, multiplexer, direction and latch in a local value and stores it once, so the
// pin passes through no half-configured state.
void qoro_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    auto& ctrl = UULP_GPIO->NPSS_GPIO_CTRLS[gpio->pin];
    uint32_t value = ctrl;
    value |= NPSS_GPIO_REN;
    value = (value & ~NPSS_GPIO_MODE_Msk) | (static_cast<uint32_t>(alt_fn) & NPSS_GPIO_MODE_Msk);
    switch (mode) {
        case GpioModeInput:
            value |= NPSS_GPIO_OEN;
            break;
        case GpioModeOutputPushPull:
            value &= ~NPSS_GPIO_OEN;
            break;
        case GpioModeOutputOpenDrain:
            // Output disabled with a zero latch is the released state, as for HP and ULP pins, but
            // here both bits live in one register.
            value = (value | NPSS_GPIO_OEN) & ~NPSS_GPIO_OUT;
            break;
        default:
            qoro_crash();
    }
    ctrl = value;
}

// Touches only the SoC-side multiplexer. The pad and the multiplexer in the ULP controller are set
// by qoro_hal_gpio_init_ex.
void qoro_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    qoro_check(ulp_gpio != nullptr);
    qoro_check(ulp_gpio->type == GpioTypeUlp);
    auto& mode = ULP_SOC_GPIO->ULP_SOC_GPIO_MODE_REG[ulp_gpio->pin];
    mode =
        (mode & ~ULP_SOC_GPIO_MODE_Msk) | (static_cast<uint32_t>(alt_fn) & ULP_SOC_GPIO_MODE_Msk);
}

// HP and ULP pins have a level register each, while the UULP pins share one input register with a
// bit per pin: pin 2 is read by shifting right by 2.
bool qoro_hal_gpio_read(const GpioPin* gpio) {
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            return controller_of(gpio)->PIN_CONFIG[gpio->pin].BIT_LOAD_REG != 0;
        case GpioTypeUulp:
            return ((UULP_GPIO_INTR->NPSS_GPIO_IN_REG >> gpio->pin) & 1u) != 0;
        default:
            qoro_crash();
    }
}

void qoro_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb,
                                    void* ctx) {
    qoro_check(gpio != nullptr);
    qoro_check(cb != nullptr);
    // Keeps the search for a free unit and the claim of it together; otherwise two callers could
    // pick the same unit.
    qoro::CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            qoro_hal_gpio_add_int_callback_hp_ulp(gpio, cond, cb, ctx);
            break;
        case GpioTypeUulp:
            qoro_hal_gpio_add_int_callback_uulp(gpio, cond, cb, ctx);
            break;
        default:
            qoro_crash();
    }
}

// Returns the lowest free index but does not reserve it. The unit stays free until a callback is
// stored in its slot, so both steps belong in one critical section.
uint32_t qoro_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* gpio) {
    qoro_assert(gpio->type == GpioTypeHp || gpio->type == GpioTypeUlp);
    const auto& bank = gpio_interrupt.hp_ulp[gpio->type];
    for (uint32_t index = 0; index < bank.size(); ++index) {
        if (bank[index].callback == nullptr) {
            return index;
        }
    }
    qoro_crash("Maximum HP/ULP interrupt count exceeded");
}

void qoro_hal_gpio_add_int_callback_hp_ulp(const GpioPin* gpio, GpioCondition cond,
                                           GpioExtiCallback cb, void* ctx) {
    const uint32_t index = qoro_hal_gpio_get_free_interrupt_index_hp_ulp(gpio);
    // Claims the unit by making the callback non-null, before the hardware can raise its
    // interrupt. The slots are not keyed by pin, so registering the same pin again takes another
    // unit.
    gpio_interrupt.hp_ulp[gpio->type][index] = {gpio, cb, ctx};

    // Uses the same index as the slot, which is how the handlers find the callback from the unit
    // number.
    EGPIO_INTR_Type& unit = controller_of(gpio)->INTR[index];
    uint32_t ctrl = unit.GPIO_INTR_CTRL;
    ctrl &= ~(EGPIO_INTR_PORT_NUMBER_Msk | EGPIO_INTR_PIN_NUMBER_Msk);
    ctrl |= ((static_cast<uint32_t>(gpio->pin) >> 4) & 3u) << EGPIO_INTR_PORT_NUMBER_Pos;
    ctrl |= (static_cast<uint32_t>(gpio->pin) & 15u) << EGPIO_INTR_PIN_NUMBER_Pos;
    switch (cond) {
        case GpioConditionRise:
            ctrl |= EGPIO_INTR_RISE_EDGE_ENABLE;
            break;
        case GpioConditionFall:
            ctrl |= EGPIO_INTR_FALL_EDGE_ENABLE;
            break;
        case GpioConditionRiseFall:
            ctrl |= EGPIO_INTR_RISE_EDGE_ENABLE | EGPIO_INTR_FALL_EDGE_ENABLE;
            break;
        default:
            qoro_crash();
    }
    unit.GPIO_INTR_CTRL = ctrl;
    // Written last, when the slot is filled and the unit already holds its pin and edges.
    unit.GPIO_INTR_STATUS = EGPIO_INTR_STATUS_MASK_CLEAR;
}

void qoro_hal_gpio_add_int_callback_uulp(const GpioPin* gpio, GpioCondition cond,
                                         GpioExtiCallback cb, void* ctx) {
    // The pin number indexes the slot array directly, so it must be below 4.
    qoro_assert(gpio->type == GpioTypeUulp && gpio->pin < kUulpPins);
    gpio_interrupt.uulp[gpio->pin] = {cb, ctx};

    // Each edge direction has one bit per pin, counted from its own base position.
    const uint32_t rise = 1u << (NPSS_GPIO_EDGE_RISE_Pos + gpio->pin);
    const uint32_t fall = 1u << (NPSS_GPIO_EDGE_FALL_Pos + gpio->pin);
    uint32_t edges = UULP_GPIO_INTR->NPSS_GPIO_EDGE_REG;
    switch (cond) {
        case GpioConditionRise:
            edges |= rise;
            break;
        case GpioConditionFall:
            edges |= fall;
            break;
        case GpioConditionRiseFall:
            edges |= rise | fall;
            break;
        default:
            qoro_crash();
    }
    UULP_GPIO_INTR->NPSS_GPIO_EDGE_REG = edges;
    // The interrupt bit is offset by one from the pin number: pin 3 uses bit 4. IRQ021_Handler
    // applies the same offset to the status and clear registers.
    UULP_GPIO_INTR->NPSS_INTR_ENABLE_REG = 1u << (gpio->pin + 1);
}

extern "C" {

// HP pin interrupt units 0 to 7, one IRQ each; the unit is cleared even without a callback.
void IRQ052_Handler(void) {
    hp_pin_interrupt(0);
}
void IRQ053_Handler(void) {
    hp_pin_interrupt(1);
}
void IRQ054_Handler(void) {
    hp_pin_interrupt(2);
}
void IRQ055_Handler(void) {
    hp_pin_interrupt(3);
}
void IRQ056_Handler(void) {
    hp_pin_interrupt(4);
}
void IRQ057_Handler(void) {
    hp_pin_interrupt(5);
}
void IRQ058_Handler(void) {
    hp_pin_interrupt(6);
}
void IRQ059_Handler(void) {
    hp_pin_interrupt(7);
}

// The ULP units share one IRQ.
void IRQ018_Handler(void) {
    // One entry serves every unit found pending, in ascending order. Each status is read when its
    // turn comes, so a later unit that fires during an earlier callback is still picked up.
    for (uint32_t unit = 0; unit < kUnitsPerBank; ++unit) {
        if ((EGPIO1->INTR[unit].GPIO_INTR_STATUS & EGPIO_INTR_STATUS_INTERRUPT) == 0) {
            continue;
        }
        const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeUlp][unit];
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
        EGPIO1->INTR[unit].GPIO_INTR_STATUS = EGPIO_INTR_STATUS_CLEAR;
    }
}

// The UULP pins share one IRQ; status bit pin + 1.
void IRQ021_Handler(void) {
    // Read once for the whole pass. Only bits seen in this snapshot are cleared below, so a
    // different pin that fires meanwhile keeps its status.
    const uint32_t status = UULP_GPIO_INTR->NPSS_INTR_STATUS_REG;
    for (uint32_t pin = 0; pin < kUulpPins; ++pin) {
        const uint32_t bit = 1u << (pin + 1);
        if ((status & bit) == 0) {
            continue;
        }
        const GpioUulpInterrupt& slot = gpio_interrupt.uulp[pin];
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
        UULP_GPIO_INTR->NPSS_INTR_CLEAR_REG = bit;
    }
    // Tested after the loop, so that callbacks of the real pins run before the crash.
    if ((status & kUulpNotPresentStatus) != 0) {
        qoro_crash("Not present");
    }
}

// Group interrupts are never enabled.
void IRQ019_Handler(void) {
    qoro_crash("Not implemented");
}
void IRQ050_Handler(void) {
    qoro_crash("Not implemented");
}
void IRQ051_Handler(void) {
    qoro_crash("Not implemented");
}

}  // extern "C"
