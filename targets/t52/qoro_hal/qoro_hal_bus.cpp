/*
 * Switches peripheral clock gates through one flat index. The index picks a single-bit mask from a
 * table built at compile time, and its range picks one of four registers. Three of them are M4
 * registers with separate set and clear addresses; the ultra-low-power one is read, changed and
 * written back. Enable and disable take the same path and check the gate's present state before
 * they write.
 */
#include "qoro_hal_bus.h"

#include <array>
#include <cstddef>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "si91x_device.h"

namespace {

// The four gate registers, by ranges of the gate index.
constexpr uint8_t kFirstRegister2 = QoroHalBusGEN_SPI_MST1_HCLK;
constexpr uint8_t kFirstRegister3 = QoroHalBusBUS_CLK;
constexpr uint8_t kFirstUlp = QoroHalBusUlpTOUCH_SENSOR_PCLK;

// The bit of each gate in its register, in QoroHalBus order.
constexpr std::array<uint8_t, QoroHalBusMAX> kGateBits = {
    // register 1
    0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28,
    29, 30, 31,
    // register 2
    0, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
    31,
    // register 3
    0, 1, 2, 4, 5, 6, 7, 8, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
    // ultra-low-power register
    31, 30, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
    4, 1, 0};

// Gate 32 is the fourth of register 2, whose bits start 0, 2, 3, 6, so its mask is 1 << 6, or
// 0x40.
constexpr std::array<uint32_t, QoroHalBusMAX> make_masks() {
    std::array<uint32_t, QoroHalBusMAX> masks{};
    for (size_t i = 0; i < masks.size(); ++i) {
        masks[i] = 1u << kGateBits[i];
    }
    return masks;
}

constexpr std::array<uint32_t, QoroHalBusMAX> qoro_hal_bus = make_masks();

// A bit missing from one of the first three runs would shift all later gates by one, and the
// boundary after it would no longer hold the value expected here.
static_assert(kGateBits[kFirstRegister2 - 1] == 31 && kGateBits[kFirstRegister3 - 1] == 31 &&
                  kGateBits[kFirstUlp - 1] == 27 && kGateBits[QoroHalBusMAX - 1] == 0,
              "each register's run of gates ends where the next begins");
static_assert(qoro_hal_bus[QoroHalBusUDMA_HCLK] == 1u << 6 &&
                  qoro_hal_bus[QoroHalBusEGPIO_CLK] == 1u << 16 &&
                  qoro_hal_bus[QoroHalBusUlpEGPIO_CLK_EN] == 1u << 14,
              "gates this firmware switches");

enum class GateRegister { M4Reg1, M4Reg2, M4Reg3, Ulp };

// Relies on the enum keeping its gates in register order: index 45 is not below 29 but is below
// 56, so it belongs to register 2.
GateRegister register_of(QoroHalBus bus) {
    if (bus < kFirstRegister2) {
        return GateRegister::M4Reg1;
    }
    if (bus < kFirstRegister3) {
        return GateRegister::M4Reg2;
    }
    return bus < kFirstUlp ? GateRegister::M4Reg3 : GateRegister::Ulp;
}

// The M4 registers: the set register reads back the enables.
using GateControl = decltype(M4CLK_Type::CLK_ENABLE_SET_REG1);

// Meant for the three M4 registers only; Ulp would end up at register 3, so callers deal with it
// first.
GateControl& set_register(GateRegister reg) {
    return reg == GateRegister::M4Reg1   ? M4CLK->CLK_ENABLE_SET_REG1
           : reg == GateRegister::M4Reg2 ? M4CLK->CLK_ENABLE_SET_REG2
                                         : M4CLK->CLK_ENABLE_SET_REG3;
}

GateControl& clear_register(GateRegister reg) {
    return reg == GateRegister::M4Reg1   ? M4CLK->CLK_ENABLE_CLEAR_REG1
           : reg == GateRegister::M4Reg2 ? M4CLK->CLK_ENABLE_CLEAR_REG2
                                         : M4CLK->CLK_ENABLE_CLEAR_REG3;
}

}  // namespace

void qoro_hal_bus_init_early(void) {}

void qoro_hal_bus_enable(QoroHalBus bus) {
    qoro_check(bus < QoroHalBusMAX);
    const uint32_t mask = qoro_hal_bus[bus];
    if (mask == 0) {
        return;
    }
    // The test and the write must be one step: the ULP register is read-modify-write.
    qoro::CriticalSection critical;
    const GateRegister reg = register_of(bus);
    if (reg == GateRegister::Ulp) {
        // One read serves both the check and the new value, and the other gates are written back
        // unchanged.
        const uint32_t enables = ULPCLK->ULP_CLK_ENABLE_REG;
        qoro_check((enables & mask) == 0);
        ULPCLK->ULP_CLK_ENABLE_REG = enables | mask;
        return;
    }
    qoro_check((set_register(reg) & mask) == 0);
    set_register(reg) = mask;
}

void qoro_hal_bus_disable(QoroHalBus bus) {
    qoro_check(bus < QoroHalBusMAX);
    const uint32_t mask = qoro_hal_bus[bus];
    if (mask == 0) {
        return;
    }
    qoro::CriticalSection critical;
    const GateRegister reg = register_of(bus);
    if (reg == GateRegister::Ulp) {
        const uint32_t enables = ULPCLK->ULP_CLK_ENABLE_REG;
        qoro_check((enables & mask) != 0);
        ULPCLK->ULP_CLK_ENABLE_REG = enables & ~mask;
        return;
    }
    qoro_check((set_register(reg) & mask) != 0);
    clear_register(reg) = mask;
}
