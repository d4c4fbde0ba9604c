// The chip's pins: the HP controller (0x46130000, 80 pins) and the ULP
// controller (0x2404C000, 12 pins) with eight edge-interrupt units each,
// their pads (HP 0x46004000, one word per pin; ULP 0x2404A000, one pad per
// group of four pins plus a receiver-enable bit per pin), the four UULP pins
// of the always-on domain (0x2404861C) with their interrupt block
// (0x12080000), the ULP pins' SoC-side multiplexer (0x24041460) and the pad
// selection registers (0x41300610, 0x41300618; stored only).
//
// A pin's level is what the chip drives (output as a GPIO, multiplexer 0),
// else what the outside drives (set_input), else its pull: up reads 1,
// down and none read 0. UULP pads have no pull: the board pulls its UULP
// buttons up, so an undriven UULP pin reads 1. The chip reads a level only
// through an enabled receiver, and edges are seen on that reading.
//
// Interrupts: an HP unit raises IRQ 52 + unit, the ULP units share IRQ 18,
// the UULP pins share IRQ 21; each line stays raised while a unit's status
// is set and the unit is unmasked (units start masked), or while an enabled
// UULP status bit is set.
//
// The controllers' registers need their clock gates (HP: EGPIO_CLK, M4 clock
// register 3 bit 16; ULP: EGPIO_CLK_EN, ULP clock register bit 14); an
// access while the gate is off stops the test. Pads are not gated.
#pragma once

#include <array>
#include <cstdint>

namespace sim::soc {

class Gpio {
  public:
    // The firmware's GpioType values.
    enum class Bank { Hp = 0, Ulp = 1, Uulp = 2 };
    static constexpr int kHpPins = 80;
    static constexpr int kUlpPins = 12;
    static constexpr int kUulpPins = 4;
    static constexpr int kUnits = 8;

    struct PinConfig {
        bool input;         // HP, ULP: DIRECTION 1; UULP: output disabled (OEN 1)
        uint32_t mode;      // multiplexer value
        uint32_t pull;      // pad pull field: 0 none, 1 up, 2 down (always 0 on UULP)
        bool fast_slew;     // pad slew-rate bit
        uint32_t drive;     // pad drive strength (0 on UULP)
        bool receiver;      // receiver enabled
        bool output_latch;  // HP, ULP: bit-load value; UULP: NPSS_GPIO_OUT
    };

    // ---- the outside of the pins (tests, other models), board paused or in board context
    void set_input(Bank bank, int pin, bool level);  // the outside drives the pin
    void release(Bank bank, int pin);                // the outside lets go
    bool level(Bank bank, int pin) const;            // the level on the pin
    bool driven_by_chip(Bank bank, int pin) const;   // a GPIO output drives it
    PinConfig config(Bank bank, int pin) const;
    uint32_t ulp_soc_mode(int ulp_pin) const { return ulp_soc_mode_[check(Bank::Ulp, ulp_pin)]; }
    uint32_t pad_selection(int index) const { return pad_selection_[index & 1]; }
    // Sets a UULP status bit as hardware would (bit 5 stands for a fifth pin).
    void raise_uulp_status(unsigned bit);

    // ---- the bus windows call these
    uint32_t read_controller(Bank bank, uint32_t offset);
    void write_controller(Bank bank, uint32_t offset, uint32_t value);
    uint32_t read_hp_pad(uint32_t offset);
    void write_hp_pad(uint32_t offset, uint32_t value);
    uint32_t read_ulp_pad(uint32_t offset);
    void write_ulp_pad(uint32_t offset, uint32_t value);
    uint32_t read_uulp_ctrl(uint32_t offset);
    void write_uulp_ctrl(uint32_t offset, uint32_t value);
    uint32_t read_uulp_intr(uint32_t offset);
    void write_uulp_intr(uint32_t offset, uint32_t value);
    uint32_t read_ulp_soc_mode(uint32_t offset);
    void write_ulp_soc_mode(uint32_t offset, uint32_t value);
    uint32_t read_pad_selection(uint32_t offset);
    void write_pad_selection(uint32_t offset, uint32_t value);

    Gpio();

  private:
    struct Pin {
        uint32_t config = 0;
        uint32_t bit_load = 0;
        bool outside_drives = false;
        bool outside_level = false;
        bool seen = false;  // the last level the chip read, for edges
    };
    struct Unit {
        uint32_t ctrl = 0;
        uint32_t status = 0;  // bits 0 to 2
        bool masked = true;
    };
    struct Controller {
        std::array<Pin, kHpPins> pins{};
        std::array<Unit, kUnits> units{};
    };

    static int check(Bank bank, int pin);
    Controller& controller(Bank bank) { return bank == Bank::Hp ? hp_ : ulp_; }
    const Controller& controller(Bank bank) const { return bank == Bank::Hp ? hp_ : ulp_; }
    uint32_t pad_field(Bank bank, int pin) const;  // drive, receiver, slew and pull as in an HP pad
    bool receiver_on(Bank bank, int pin) const;
    bool seen_level(Bank bank, int pin) const;
    void check_gate(Bank bank) const;
    // Compares what the chip reads with what it read before and turns changes into edges.
    void sense(Bank bank);
    void update_irqs();
    void set_line(int index, int irq, bool high);

    Controller hp_;
    Controller ulp_;
    std::array<uint32_t, kHpPins> hp_pads_{};
    std::array<uint32_t, 3> ulp_pads_{};
    std::array<uint32_t, kUulpPins> uulp_ctrl_{};
    std::array<bool, kUulpPins> uulp_outside_drives_{};
    std::array<bool, kUulpPins> uulp_outside_level_{};
    std::array<bool, kUulpPins> uulp_seen_{};
    uint32_t uulp_enable_ = 0;
    uint32_t uulp_status_ = 0;
    uint32_t uulp_edge_ = 0;
    std::array<uint32_t, kUlpPins> ulp_soc_mode_{};
    std::array<uint32_t, 2> pad_selection_{};
    std::array<bool, kUnits + 2> lines_{};  // HP units, the ULP line, the UULP line
};

Gpio& gpio();

}  // namespace sim::soc
