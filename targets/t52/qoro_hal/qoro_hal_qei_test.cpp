// The encoder: position deltas from the QEI's interrupts as the knob is
// turned, paced by the velocity window, and back to rest when it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "FreeRTOS.h"
#include "clock.h"
#include "gpio.h"
#include "qei.h"
#include "qoro_hal_qei.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace qei = sim::soc::qei;

namespace {

constexpr sim::Time kWindow = 10 * sim::kMillisecond;

struct Report {
    sim::Time time;
    int16_t delta;
};

bool ready = false;
int context_token = 0;
std::vector<Report> reports;
std::vector<void*> contexts;

void record(int16_t delta, void* context) {
    reports.push_back({sim::Board::get().now(), delta});
    contexts.push_back(context);
}

// Boots with the encoder initialised and its callback set.
void boot_encoder() {
    boot_core_scheduler([] {
        qoro_hal_resources_init_early();  // the pins' clock gates
        create_task("test", 5, [] {
            qoro_hal_qei_init();
            qoro_hal_qei_set_delta_pos_callback(record, &context_token);
            ready = true;
            park();
        });
    });
    ASSERT_TRUE(sim::Board::get().run_until([] { return ready; }, sim::kSecond));
}

std::vector<int> deltas() {
    std::vector<int> values;
    for (const Report& report : reports) {
        values.push_back(report.delta);
    }
    return values;
}

void run_for(sim::Time duration) {
    sim::Board::get().run_for(duration);
    ASSERT_FALSE(sim::Board::get().halted());
}

}  // namespace

TEST(HalEncoderInit, RoutesThePinsAndArmsTheStartInterruptsInTheQeiSlot) {
    boot_encoder();
    using sim::soc::Gpio;
    struct PinCase {
        Gpio::Bank bank;
        int pin;
        uint32_t mode;
        uint32_t pull;
    };
    // ULP 9 and 10 pulled up and handed to the SoC; HP 73 and 74 on the QEI.
    for (const PinCase& want :
         {PinCase{Gpio::Bank::Ulp, 9, 6, 1}, PinCase{Gpio::Bank::Ulp, 10, 6, 1},
          PinCase{Gpio::Bank::Hp, 73, 3, 0}, PinCase{Gpio::Bank::Hp, 74, 3, 0}}) {
        const Gpio::PinConfig config = sim::soc::gpio().config(want.bank, want.pin);
        EXPECT_TRUE(config.input) << want.pin;
        EXPECT_EQ(config.mode, want.mode) << want.pin;
        EXPECT_EQ(config.pull, want.pull) << want.pin;
    }
    EXPECT_TRUE(sim::cpu::irq_enabled(QEI_IRQn));
    EXPECT_EQ(sim::cpu::irq_priority(QEI_IRQn), 10 << 2);
    EXPECT_EQ(qei::interrupt_mask() & 0x39u, 0x28u);  // start events open, velocity masked
    EXPECT_EQ(qei::velocity_window(), kWindow);
    EXPECT_FALSE(qei::velocity_counter_running());
    EXPECT_TRUE(sim::soc::clocks().gate_on(sim::soc::Clocks::GateRegister::M4Reg2, 17));
}

struct Move {
    int32_t steps;
    sim::Time pace;
    sim::Time then_wait;
};

struct SequenceCase {
    const char* name;
    std::vector<Move> moves;
    std::vector<int> deltas;
};

void PrintTo(const SequenceCase& sequence, std::ostream* out) {
    *out << sequence.name;
}

class HalEncoderSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(HalEncoderSequence, ReportsTheDeltas) {
    boot_encoder();
    for (const Move& move : GetParam().moves) {
        qei::turn(move.steps, move.pace);
        run_for(move.then_wait);
    }
    run_for(5 * kWindow);
    EXPECT_THAT(deltas(), ElementsAreArray(GetParam().deltas));
    EXPECT_THAT(contexts, ::testing::Each(&context_token));
    // Back at rest: counter cleared, start events armed, velocity counter off.
    EXPECT_EQ(qei::position(), 0u);
    EXPECT_EQ(qei::interrupt_mask() & 0x39u, 0x28u);
    EXPECT_FALSE(qei::velocity_counter_running());
}

constexpr sim::Time kQuick = 100 * sim::kMicrosecond;

INSTANTIATE_TEST_SUITE_P(
    HalEncoder, HalEncoderSequence,
    ::testing::Values(
        SequenceCase{"OneStepForwardFromRest", {{1, 0, 0}}, {1}},
        SequenceCase{"OneStepBackFromRest", {{-1, 0, 0}}, {-1}},
        // A window without a count reports nothing and ends the movement; the
        // next detent starts afresh from 0.
        SequenceCase{"StillWindowThenAgain", {{1, 0, 5 * kWindow}, {1, 0, 0}}, {1, 1}},
        SequenceCase{"BackAcrossZeroInOneWindow", {{-1, 0, kQuick}, {-2, 0, 0}}, {-1, -2}},
        SequenceCase{"ForwardThenBackInOneWindow", {{1, 0, kQuick}, {-3, 0, 0}}, {1, -3}},
        // More counts in one window than a signed 16-bit delta holds: the
        // sign holds, and the sum is the movement.
        SequenceCase{
            "ALargeMoveForwardKeepsItsSign", {{1, 0, kQuick}, {40000, 0, 0}}, {1, 32767, 7233}},
        SequenceCase{"ALargeMoveBackKeepsItsSign",
                     {{-1, 0, kQuick}, {-70000, 0, 0}},
                     {-1, -32767, -32767, -4466}},
        SequenceCase{"BackAndForthToNothing", {{1, 0, kQuick}, {2, 0, kQuick}, {-2, 0, 0}}, {1}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(HalEncoderRotation, OneDeltaPerWindowWhileTurning) {
    boot_encoder();
    qei::turn(10, 3 * sim::kMillisecond);  // detents at 3, 6, ..., 30 ms
    run_for(10 * kWindow);
    qei::turn(-7, 3 * sim::kMillisecond);
    run_for(10 * kWindow);
    EXPECT_THAT(deltas(), ElementsAre(1, 3, 3, 3, -1, -3, -3));
    ASSERT_EQ(reports.size(), 7u);
    // After the first detent of a movement, reports come at the window ends.
    for (size_t i : {1u, 2u, 5u}) {
        const sim::Time gap = reports[i + 1].time - reports[i].time;
        EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(kWindow),
                    static_cast<double>(10 * sim::kMicrosecond))
            << i;
    }
}

TEST(HalEncoderCallback, NullIsFatal) {
    boot_core_scheduler([] {
        qoro_hal_resources_init_early();  // the pins' clock gates
        create_task("test", 5, [] {
            qoro_hal_qei_init();
            qoro_hal_qei_set_delta_pos_callback(nullptr, nullptr);
            park();
        });
    });
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, sim::kSecond);
    EXPECT_TRUE(sim::testing::log_contains("QoroHalQei callback pointer NULL"));
}
