// Peripheral clock gates: each gate lands on its register and bit, and
// switching a gate to the state it already has is fatal.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "clock.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_clock.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

using sim::soc::Clocks;
using sim::testing::boot_core;

namespace {

// Set by the firmware code once its results are complete; the test thread runs the board until it
// sees this.
bool done = false;

// GateCase::reg and the arrays from all_gates() are indexed in this order, so the three must
// change together.
constexpr Clocks::GateRegister kRegisters[] = {
    Clocks::GateRegister::M4Reg1, Clocks::GateRegister::M4Reg2, Clocks::GateRegister::M4Reg3,
    Clocks::GateRegister::Ulp};

// Takes all four registers, not just the one under test, so that a gate landing in the wrong
// register shows up as well.
std::array<uint32_t, 4> all_gates() {
    std::array<uint32_t, 4> gates{};
    for (size_t i = 0; i < gates.size(); ++i) {
        gates[i] = sim::soc::clocks().gates(kRegisters[i]);
    }
    return gates;
}

struct GateCase {
    QoroHalBus bus;
    int reg;  // index into kRegisters
    unsigned bit;
};

// Both ends of every register's run, and the gates this firmware switches.
constexpr GateCase kGateCases[] = {
    {QoroHalBusUSART1_PCLK, 0, 0},      {QoroHalBusUSART1_SCLK, 0, 1},
    {QoroHalBusUSART2_PCLK, 0, 2},      {QoroHalBusUSART2_SCLK, 0, 3},
    {QoroHalBusCT_CLK, 0, 9},           {QoroHalBusHWRNG_PCLK, 0, 22},
    {QoroHalBusULPSS_CLK, 0, 31},       {QoroHalBusGEN_SPI_MST1_HCLK, 1, 0},
    {QoroHalBusUDMA_HCLK, 1, 6},        {QoroHalBusQEI_PCLK, 1, 17},
    {QoroHalBusMCPWM_PCLK, 1, 18},      {QoroHalBusRMII_SOFT_RESET, 1, 31},
    {QoroHalBusBUS_CLK, 2, 0},          {QoroHalBusEGPIO_CLK, 2, 16},
    {QoroHalBusICACHE, 2, 27},          {QoroHalBusUlpTOUCH_SENSOR_PCLK, 3, 31},
    {QoroHalBusUlpEGPIO_CLK_EN, 3, 14}, {QoroHalBusUlpSCLK_UART, 3, 10},
    {QoroHalBusUlpPCLK_UART, 3, 9},     {QoroHalBusUlpPCM, 3, 0},
};

}  // namespace

// Switches each listed gate on and off in turn with a snapshot of all registers before, between
// and after, then compares the snapshots once the firmware code has finished.
TEST(HalBusGate, EachGateSwitchesItsOwnBitOnlyAndComesBackOff) {
    struct Seen {
        std::array<uint32_t, 4> before, on, off;
    };
    // The firmware lambda captures nothing, so its results have to leave through static storage.
    static std::vector<Seen> seen;
    boot_core([] {
        qoro_hal_clock_init_early();
        qoro_hal_bus_init_early();
        // Another gate already on in each register: read-modify-write must keep it.
        qoro_hal_bus_enable(QoroHalBusCT_PCLK);
        // None of these four gates may appear in kGateCases, since enabling one a second time
        // would be fatal.
        qoro_hal_bus_enable(QoroHalBusCAN1_PCLK);
        qoro_hal_bus_enable(QoroHalBusEFUSE_CLK);
        qoro_hal_bus_enable(QoroHalBusUlpFIM_PCLK);
        for (const GateCase& gate : kGateCases) {
            Seen record{};
            record.before = all_gates();
            qoro_hal_bus_enable(gate.bus);
            record.on = all_gates();
            qoro_hal_bus_disable(gate.bus);
            record.off = all_gates();
            seen.push_back(record);
        }
        done = true;
        for (;;) {
            qoro_get_tick();
        }
    });
    // The limit is ten seconds of board time; a failed check in the firmware code would leave done
    // false and end here.
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
    ASSERT_EQ(seen.size(), std::size(kGateCases));
    for (size_t i = 0; i < seen.size(); ++i) {
        const GateCase& gate = kGateCases[i];
        SCOPED_TRACE(testing::Message() << "gate " << static_cast<int>(gate.bus));
        std::array<uint32_t, 4> expected = seen[i].before;
        // For QoroHalBusUDMA_HCLK this adds 1 << 6 to the second register and leaves the other
        // three as they were.
        expected[gate.reg] |= 1u << gate.bit;
        // The bit has to start off, or the comparison with the enabled state would prove nothing.
        EXPECT_EQ(seen[i].before[gate.reg] & (1u << gate.bit), 0u);
        EXPECT_EQ(seen[i].on, expected);
        EXPECT_EQ(seen[i].off, seen[i].before);
    }
}

// One wrong use of the gates, kept as a plain function pointer because its lambdas capture
// nothing.
struct FatalGateCase {
    const char* name;
    void (*misuse)();
};

class HalBusMisuse : public testing::TestWithParam<FatalGateCase> {};

// The pointer is copied to a static so that the firmware lambda, which has no captures, can reach
// it. Success means that the board halted with the check's message.
TEST_P(HalBusMisuse, IsAFatalCheck) {
    static void (*misuse)() = nullptr;
    misuse = GetParam().misuse;
    boot_core([] {
        qoro_hal_clock_init_early();
        misuse();
    });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

// The M4 and ultra-low-power registers go through separate branches, so each has its own misuse
// cases. The value 107 equals QoroHalBusMAX, the first index past the table.
INSTANTIATE_TEST_SUITE_P(
    HalBus, HalBusMisuse,
    testing::Values(
        FatalGateCase{"EnableTwice",
                      [] {
                          qoro_hal_bus_enable(QoroHalBusUDMA_HCLK);
                          qoro_hal_bus_enable(QoroHalBusUDMA_HCLK);
                      }},
        FatalGateCase{"EnableUlpTwice",
                      [] {
                          qoro_hal_bus_enable(QoroHalBusUlpEGPIO_CLK_EN);
                          qoro_hal_bus_enable(QoroHalBusUlpEGPIO_CLK_EN);
                      }},
        FatalGateCase{"DisableWhileOff", [] { qoro_hal_bus_disable(QoroHalBusQEI_PCLK); }},
        FatalGateCase{"DisableTwice",
                      [] {
                          // The gate goes through a valid on and off first, so that it is the
                          // second disable that fails.
                          qoro_hal_bus_enable(QoroHalBusMCPWM_PCLK);
                          qoro_hal_bus_disable(QoroHalBusMCPWM_PCLK);
                          qoro_hal_bus_disable(QoroHalBusMCPWM_PCLK);
                      }},
        FatalGateCase{"DisableUlpWhileOff", [] { qoro_hal_bus_disable(QoroHalBusUlpPCLK_UART); }},
        FatalGateCase{"EnableBeyondTheTable",
                      [] { qoro_hal_bus_enable(static_cast<QoroHalBus>(107)); }},
        FatalGateCase{"DisableBeyondTheTable",
                      [] { qoro_hal_bus_disable(static_cast<QoroHalBus>(107)); }}),
    [](const testing::TestParamInfo<FatalGateCase>& info) { return info.param.name; });
