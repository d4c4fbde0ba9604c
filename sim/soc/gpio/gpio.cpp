/*
 * Models the chip's three pin banks (HP, ULP and UULP) with their pads, edge detection and
 * interrupt lines. Register writes and levels set from outside change a bank's state, after which
 * sense compares what each pin's receiver sees with what it saw before and latches enabled edges
 * as interrupt status. update_irqs then works out the CPU lines from status, masks and enables. HP
 * and ULP controller accesses also need their clock gate on in the Clocks model; a closed gate or
 * an unmodelled register aborts the run.
 */
#include "gpio.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "clock.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "si91x_gpio_regs.h"

namespace sim::soc {
namespace {

// Pin registers take 16 bytes per pin from offset 0, and the interrupt units 8 bytes each from
// 0x1000.
constexpr uint32_t kControllerSize = 0x1000 + Gpio::kUnits * 8;
constexpr uint32_t kUnitsOffset = 0x1000;
constexpr int kHpFirstPinIrq = 52;
constexpr int kUlpPinIrq = 18;
constexpr int kUulpIrq = 21;
constexpr unsigned kHpGateBit = 16;   // EGPIO_CLK, M4 clock register 3
constexpr unsigned kUlpGateBit = 14;  // EGPIO_CLK_EN, ULP clock register
constexpr uint32_t kPullUp = 1;
constexpr uint32_t kPullDown = 2;
constexpr uint32_t kPadFields = PAD_DRIVE_STRENGTH_Msk | PAD_SLEW_RATE | PAD_PULL_Msk;
constexpr uint32_t kUulpStatusBits = 0x3Eu;  // pins 0 to 3 at bits 1 to 4, and bit 5

[[noreturn]] void model_fault(const char* text, uint32_t value) {
    std::fprintf(stderr, "virtual board: GPIO: %s 0x%08x\n", text, value);
    std::abort();
}

// One address window of the model on the bus.
class Window final : public BusDevice {
  public:
    // Holds callables instead of member pointers, so that one pair of controller methods can serve
    // two windows with the bank bound in.
    Window(std::function<uint32_t(uint32_t)> read, std::function<void(uint32_t, uint32_t)> write)
        : read_(std::move(read)), write_(std::move(write)) {}
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        check(offset, size);
        return read_(offset);
    }
    void bus_write(uint32_t offset, uint32_t value, unsigned size) override {
        check(offset, size);
        write_(offset, value);
    }

  private:
    // Only aligned 32-bit accesses are modelled; anything else stops the run before a handler sees
    // the offset.
    static void check(uint32_t offset, unsigned size) {
        if (size != 4 || (offset & 3u) != 0) {
            model_fault("access that is not a whole register at offset", offset);
        }
    }
    std::function<uint32_t(uint32_t)> read_;
    std::function<void(uint32_t, uint32_t)> write_;
};

// Builds the model at program start so that its windows are mapped. The constructor does not touch
// the Clocks model, so the order in which the two are built does not matter.
const bool registered = (gpio(), true);

}  // namespace

Gpio& gpio() {
    // Never deleted, as the mapped windows keep calling into it through a raw pointer.
    static Gpio* instance = new Gpio();
    return *instance;
}

Gpio::Gpio() {
    // Wraps a pair of member functions that take just an offset. The controller windows below pass
    // a bank as well and so bring their own lambdas.
    auto map = [this](uint32_t base, uint32_t size, auto read, auto write) {
        bus().map(base, size,
                  new Window([this, read](uint32_t offset) { return (this->*read)(offset); },
                             [this, write](uint32_t offset, uint32_t value) {
                                 (this->*write)(offset, value);
                             }));
    };
    bus().map(EGPIO_BASE, kControllerSize,
              new Window([this](uint32_t offset) { return read_controller(Bank::Hp, offset); },
                         [this](uint32_t offset, uint32_t value) {
                             write_controller(Bank::Hp, offset, value);
                         }));
    bus().map(EGPIO1_BASE, kControllerSize,
              new Window([this](uint32_t offset) { return read_controller(Bank::Ulp, offset); },
                         [this](uint32_t offset, uint32_t value) {
                             write_controller(Bank::Ulp, offset, value);
                         }));
    map(HP_PAD_BASE, kHpPins * 4, &Gpio::read_hp_pad, &Gpio::write_hp_pad);
    // Three words: two of pad fields, then one with a receiver enable bit for each ULP pin.
    map(ULP_PAD_CONFIG_BASE, 3 * 4, &Gpio::read_ulp_pad, &Gpio::write_ulp_pad);
    map(UULP_GPIO_BASE, kUulpPins * 4, &Gpio::read_uulp_ctrl, &Gpio::write_uulp_ctrl);
    map(UULP_GPIO_INTR_BASE, 0x18, &Gpio::read_uulp_intr, &Gpio::write_uulp_intr);
    map(ULP_SOC_GPIO_BASE, kUlpPins * 4, &Gpio::read_ulp_soc_mode, &Gpio::write_ulp_soc_mode);
    map(PAD_SELECTION_BASE, 3 * 4, &Gpio::read_pad_selection, &Gpio::write_pad_selection);
}

// Returns the pin so it can be used inline. It keeps negative and too large numbers, from callers
// or from a bus offset, away from the pin arrays.
int Gpio::check(Bank bank, int pin) {
    const int count = bank == Bank::Hp ? kHpPins : bank == Bank::Ulp ? kUlpPins : kUulpPins;
    if (pin < 0 || pin >= count) {
        model_fault("no such pin", static_cast<uint32_t>(pin));
    }
    return pin;
}

// ---- levels ------------------------------------------------------------------

uint32_t Gpio::pad_field(Bank bank, int pin) const {
    if (bank == Bank::Hp) {
        return hp_pads_[pin];
    }
    // ULP: pins 0 to 3 in bits 0 to 7, 4 to 7 in bits 8 to 15, 8 to 11 in the second word.
    const uint32_t word = pin < 8 ? ulp_pads_[0] : ulp_pads_[1];
    // Four ULP pins share one byte of settings. Pin 5 reads bits 8 to 15 of the first word, so
    // changing its pull also changes that of pins 4, 6 and 7.
    const unsigned shift = (pin >= 4 && pin < 8) ? 8 : 0;
    return (word >> shift) & 0xFFu;
}

bool Gpio::receiver_on(Bank bank, int pin) const {
    switch (bank) {
        case Bank::Hp:
            return (hp_pads_[pin] & PAD_RECEIVER_ENABLE) != 0;
        case Bank::Ulp:
            return ((ulp_pads_[2] >> pin) & 1u) != 0;
        case Bank::Uulp:
            return (uulp_ctrl_[pin] & NPSS_GPIO_REN) != 0;
    }
    return false;
}

// The chip drives a pin only when its direction bit says output and its mode is 0. In any other
// mode the level comes from outside or from the idle state, whatever the output latch holds.
bool Gpio::driven_by_chip(Bank bank, int pin) const {
    check(bank, pin);
    if (bank == Bank::Uulp) {
        const uint32_t ctrl = uulp_ctrl_[pin];
        return (ctrl & NPSS_GPIO_OEN) == 0 && (ctrl & NPSS_GPIO_MODE_Msk) == 0;
    }
    const uint32_t config = controller(bank).pins[pin].config;
    return (config & EGPIO_CONFIG_DIRECTION) == 0 && (config & EGPIO_CONFIG_MODE_Msk) == 0;
}

// The chip's own output comes first, then an outside driver, then the idle level. The receiver
// plays no part here; seen_level adds it.
bool Gpio::level(Bank bank, int pin) const {
    check(bank, pin);
    if (bank == Bank::Uulp) {
        if (driven_by_chip(bank, pin)) {
            return (uulp_ctrl_[pin] & NPSS_GPIO_OUT) != 0;
        }
        // A UULP pin that nobody drives reads high.
        return uulp_outside_drives_[pin] ? uulp_outside_level_[pin] : true;
    }
    const Pin& state = controller(bank).pins[pin];
    if (driven_by_chip(bank, pin)) {
        return (state.bit_load & 1u) != 0;
    }
    if (state.outside_drives) {
        return state.outside_level;
    }
    // An undriven HP or ULP pin is high only with the pull-up selected; the other pull settings
    // read low.
    return ((pad_field(bank, pin) & PAD_PULL_Msk) >> PAD_PULL_Pos) == kPullUp;
}

// With the receiver off a pin reads low. Turning the receiver on while the pin is high therefore
// counts as a rising edge in sense.
bool Gpio::seen_level(Bank bank, int pin) const {
    return receiver_on(bank, pin) && level(bank, pin);
}

// UULP pins have no pull, slew or drive fields here, so those stay as initialised. The output
// latch is reported even when the pin is an input.
Gpio::PinConfig Gpio::config(Bank bank, int pin) const {
    check(bank, pin);
    PinConfig result{};
    if (bank == Bank::Uulp) {
        const uint32_t ctrl = uulp_ctrl_[pin];
        result.input = (ctrl & NPSS_GPIO_OEN) != 0;
        result.mode = ctrl & NPSS_GPIO_MODE_Msk;
        result.receiver = (ctrl & NPSS_GPIO_REN) != 0;
        result.output_latch = (ctrl & NPSS_GPIO_OUT) != 0;
        return result;
    }
    const Pin& state = controller(bank).pins[pin];
    const uint32_t pad = pad_field(bank, pin);
    result.input = (state.config & EGPIO_CONFIG_DIRECTION) != 0;
    result.mode = (state.config & EGPIO_CONFIG_MODE_Msk) >> EGPIO_CONFIG_MODE_Pos;
    result.pull = (pad & PAD_PULL_Msk) >> PAD_PULL_Pos;
    result.fast_slew = (pad & PAD_SLEW_RATE) != 0;
    result.drive = pad & PAD_DRIVE_STRENGTH_Msk;
    result.receiver = receiver_on(bank, pin);
    result.output_latch = (state.bit_load & 1u) != 0;
    return result;
}

// The outside level is remembered even while the chip drives the pin, and takes effect once the
// pin stops being an output.
void Gpio::set_input(Bank bank, int pin, bool level) {
    check(bank, pin);
    if (bank == Bank::Uulp) {
        uulp_outside_drives_[pin] = true;
        uulp_outside_level_[pin] = level;
    } else {
        Pin& state = controller(bank).pins[pin];
        state.outside_drives = true;
        state.outside_level = level;
    }
    sense(bank);
}

// The pin falls back to its idle level, which can itself be an edge: releasing a low pin that has
// a pull-up gives a rising one.
void Gpio::release(Bank bank, int pin) {
    check(bank, pin);
    if (bank == Bank::Uulp) {
        uulp_outside_drives_[pin] = false;
    } else {
        controller(bank).pins[pin].outside_drives = false;
    }
    sense(bank);
}

void Gpio::raise_uulp_status(unsigned bit) {
    // Bits outside the status mask are dropped: bit 5 gives 0x20 and is kept, while bit 0 or bit 6
    // changes nothing.
    uulp_status_ |= (1u << bit) & kUulpStatusBits;
    update_irqs();
}

// ---- edges and interrupt lines -------------------------------------------

void Gpio::sense(Bank bank) {
    // UULP pins have no interrupt units; their edges go straight into one shared status word.
    if (bank == Bank::Uulp) {
        for (int pin = 0; pin < kUulpPins; ++pin) {
            const bool now = seen_level(bank, pin);
            if (now == uulp_seen_[pin]) {
                continue;
            }
            uulp_seen_[pin] = now;
            const unsigned edge_bit =
                now ? NPSS_GPIO_EDGE_RISE_Pos + pin : NPSS_GPIO_EDGE_FALL_Pos + pin;
            if (((uulp_edge_ >> edge_bit) & 1u) != 0) {
                // Status bits sit one above the pin number: an enabled edge on pin 2 sets bit 3,
                // or 0x8.
                uulp_status_ |= 1u << (pin + 1);
            }
        }
        update_irqs();
        return;
    }
    Controller& ctl = controller(bank);
    const int count = bank == Bank::Hp ? kHpPins : kUlpPins;
    for (int pin = 0; pin < count; ++pin) {
        const bool now = seen_level(bank, pin);
        Pin& state = ctl.pins[pin];
        if (now == state.seen) {
            continue;
        }
        // Updated whether or not a unit watches the pin, so an edge that came before a unit was
        // set up is not reported later.
        state.seen = now;
        // The loop does not stop at the first match: several units may watch the same pin, and
        // each latches its own status.
        for (Unit& unit : ctl.units) {
            const uint32_t port =
                (unit.ctrl & EGPIO_INTR_PORT_NUMBER_Msk) >> EGPIO_INTR_PORT_NUMBER_Pos;
            const uint32_t number =
                (unit.ctrl & EGPIO_INTR_PIN_NUMBER_Msk) >> EGPIO_INTR_PIN_NUMBER_Pos;
            // A unit names its pin as port and number: port 1, number 9 is pin 25.
            if (static_cast<int>(port * 16 + number) != pin) {
                continue;
            }
            // Status is latched, so it stays set after the level goes back, until firmware clears
            // it.
            if (now && (unit.ctrl & EGPIO_INTR_RISE_EDGE_ENABLE) != 0) {
                unit.status |= EGPIO_INTR_STATUS_INTERRUPT | EGPIO_INTR_STATUS_RISE_EDGE;
            }
            if (!now && (unit.ctrl & EGPIO_INTR_FALL_EDGE_ENABLE) != 0) {
                unit.status |= EGPIO_INTR_STATUS_INTERRUPT | EGPIO_INTR_STATUS_FALL_EDGE;
            }
        }
    }
    update_irqs();
}

// Lines are driven only when they change.
void Gpio::set_line(int index, int irq, bool high) {
    // Index 0 to kUnits - 1 are the HP units, kUnits is the shared ULP line and kUnits + 1 the
    // UULP line.
    if (lines_[index] != high) {
        lines_[index] = high;
        cpu::set_irq_line(irq, high);
    }
}

// Recomputes each line from the latched state, so it can be called after any change. A line stays
// high until the status behind it is cleared, masked or, for UULP, not enabled. HP units have an
// interrupt each, from 52 upwards, while the ULP units are ORed onto one.
void Gpio::update_irqs() {
    bool ulp_line = false;
    for (int i = 0; i < kUnits; ++i) {
        const Unit& hp = hp_.units[i];
        set_line(i, kHpFirstPinIrq + i,
                 (hp.status & EGPIO_INTR_STATUS_INTERRUPT) != 0 && !hp.masked);
        const Unit& ulp = ulp_.units[i];
        ulp_line = ulp_line || ((ulp.status & EGPIO_INTR_STATUS_INTERRUPT) != 0 && !ulp.masked);
    }
    set_line(kUnits, kUlpPinIrq, ulp_line);
    set_line(kUnits + 1, kUulpIrq, (uulp_status_ & uulp_enable_) != 0);
}

// Gates are off at reset, so firmware has to enable the bank's clock before its first controller
// access. Pad and UULP registers do not come through here.
void Gpio::check_gate(Bank bank) const {
    const bool on = bank == Bank::Hp ? clocks().gate_on(Clocks::GateRegister::M4Reg3, kHpGateBit)
                                     : clocks().gate_on(Clocks::GateRegister::Ulp, kUlpGateBit);
    if (!on) {
        model_fault(bank == Bank::Hp ? "HP controller accessed while EGPIO_CLK is off"
                                     : "ULP controller accessed while EGPIO_CLK_EN is off",
                    0);
    }
}

// ---- registers ---------------------------------------------------------------

uint32_t Gpio::read_controller(Bank bank, uint32_t offset) {
    check_gate(bank);
    Controller& ctl = controller(bank);
    if (offset >= kUnitsOffset) {
        // Each unit has a control word followed by a status word: offset 0x100C is 0xC past the
        // start, which is unit 1 with remainder 4, its status.
        const Unit& unit = ctl.units[(offset - kUnitsOffset) / 8];
        if (((offset - kUnitsOffset) % 8) == 0) {
            return unit.ctrl;
        }
        // The mask is kept apart from the status and is merged in only for the read-back.
        return unit.status | (unit.masked ? EGPIO_INTR_STATUS_MASK_SET : 0);
    }
    // Offset 0x34 is pin 3 with remainder 4, its level register.
    const int pin = check(bank, static_cast<int>(offset / 16));
    switch (offset % 16) {
        case 0:
            return ctl.pins[pin].config;
        case 4:
            // Reads the pin, not the output latch, so an output whose receiver is off reads 0 even
            // when it drives high.
            return seen_level(bank, pin) ? 1u : 0u;
        default:
            model_fault("read of unmodelled pin register at offset", offset);
    }
}

void Gpio::write_controller(Bank bank, uint32_t offset, uint32_t value) {
    check_gate(bank);
    Controller& ctl = controller(bank);
    if (offset >= kUnitsOffset) {
        Unit& unit = ctl.units[(offset - kUnitsOffset) / 8];
        if (((offset - kUnitsOffset) % 8) == 0) {
            unit.ctrl = value;
        } else {
            // Status bits are cleared by writing ones to them. A write that carries both mask bits
            // ends up unmasked, as the clear is tested last.
            unit.status &= ~(value & EGPIO_INTR_STATUS_CLEAR);
            if ((value & EGPIO_INTR_STATUS_MASK_SET) != 0) {
                unit.masked = true;
            }
            if ((value & EGPIO_INTR_STATUS_MASK_CLEAR) != 0) {
                unit.masked = false;
            }
        }
        // No pin level changes here, so sense is not needed. Masking does not stop edges from
        // being latched: unmasking a unit with pending status raises its line at once.
        update_irqs();
        return;
    }
    const int pin = check(bank, static_cast<int>(offset / 16));
    switch (offset % 16) {
        case 0:
            ctl.pins[pin].config = value;
            break;
        case 4:
            ctl.pins[pin].bit_load = value & 1u;
            break;
        default:
            model_fault("write of unmodelled pin register at offset", offset);
    }
    // A new direction, mode or latch value can change the pin's level, so an output the chip
    // toggles itself can raise an edge interrupt too.
    sense(bank);
}

uint32_t Gpio::read_hp_pad(uint32_t offset) {
    return hp_pads_[offset / 4];
}

void Gpio::write_hp_pad(uint32_t offset, uint32_t value) {
    hp_pads_[offset / 4] = value;
    // The pull and the receiver enable are in the pad register, and either can change what the pin
    // sees.
    sense(Bank::Hp);
}

uint32_t Gpio::read_ulp_pad(uint32_t offset) {
    return ulp_pads_[offset / 4];
}

void Gpio::write_ulp_pad(uint32_t offset, uint32_t value) {
    ulp_pads_[offset / 4] = value;
    sense(Bank::Ulp);
}

uint32_t Gpio::read_uulp_ctrl(uint32_t offset) {
    return uulp_ctrl_[offset / 4];
}

void Gpio::write_uulp_ctrl(uint32_t offset, uint32_t value) {
    uulp_ctrl_[offset / 4] = value;
    sense(Bank::Uulp);
}

uint32_t Gpio::read_uulp_intr(uint32_t offset) {
    switch (offset) {
        case 0x04:
            return uulp_enable_;
        case 0x0C:
            return uulp_status_;
        case 0x10:
            return uulp_edge_;
        case 0x14: {
            uint32_t levels = 0;
            for (int pin = 0; pin < kUulpPins; ++pin) {
                // Levels are at bit 0 upwards, one place below the same pin's bit in the status
                // register.
                levels |= seen_level(Bank::Uulp, pin) ? 1u << pin : 0u;
            }
            return levels;
        }
        default:
            model_fault("read of unmodelled UULP interrupt register at offset", offset);
    }
}

// Writes to 0x04 add enable bits, and ones written to 0x08 clear status. The status at 0x0C and
// the levels at 0x14 can only be read.
void Gpio::write_uulp_intr(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x04:
            uulp_enable_ |= value & kUulpStatusBits;
            break;
        case 0x08:
            uulp_status_ &= ~value;
            break;
        case 0x10:
            // A new edge selection applies to later level changes; status already latched is kept.
            uulp_edge_ = value;
            break;
        default:
            model_fault("write of unmodelled UULP interrupt register at offset", offset);
    }
    update_irqs();
}

uint32_t Gpio::read_ulp_soc_mode(uint32_t offset) {
    return ulp_soc_mode_[offset / 4];
}

void Gpio::write_ulp_soc_mode(uint32_t offset, uint32_t value) {
    // Stored for read-back only; it has no effect on levels or interrupts.
    ulp_soc_mode_[offset / 4] = value;
}

uint32_t Gpio::read_pad_selection(uint32_t offset) {
    // The window spans three words but only offsets 0 and 8 are registers, held at indexes 0 and
    // 1. Without this stop, offset 4 would divide down to index 0 and pass for the first register.
    if (offset == 4) {
        model_fault("read of unmodelled pad selection register at offset", offset);
    }
    return pad_selection_[offset / 8];
}

void Gpio::write_pad_selection(uint32_t offset, uint32_t value) {
    if (offset == 4) {
        model_fault("write of unmodelled pad selection register at offset", offset);
    }
    pad_selection_[offset / 8] = value;
}

}  // namespace sim::soc
