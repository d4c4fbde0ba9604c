// Pins: configuration as the pads and controllers see it, levels, edge
// interrupts per bank, and the misuse that is fatal.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "gpio.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_gpio.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"

using Bank = sim::soc::Gpio::Bank;
using sim::soc::gpio;
using sim::testing::boot_core;

namespace {

// Set on the core once the test's body has returned. Tests pass it to run_to before they inspect
// the simulated pins.
bool done = false;

// A pin read on the core at the test's request.
const GpioPin* volatile pin_to_read = nullptr;
// Valid once pin_to_read has gone back to null.
bool pin_read = false;

// A non-null pin_to_read is the request and its return to null the answer. If the core does not
// answer within one simulated second, the expectation fails and the returned value is a stale one.
bool read_on_the_core(const GpioPin* pin) {
    pin_to_read = pin;
    EXPECT_TRUE(sim::Board::get().run_until([] { return pin_to_read == nullptr; }, sim::kSecond));
    return pin_read;
}

// Boots with the GPIO controllers clocked, runs `body`, then serves reads.
void boot_gpio(void (*body)()) {
    // The lambda given to boot_core captures nothing, so the body reaches it through a static.
    static void (*run)() = nullptr;
    run = body;
    boot_core([] {
        qoro_hal_clock_init_early();
        // The HP and ULP controllers have separate clock enables; both are switched on before the
        // body touches a pin.
        qoro_hal_bus_enable(QoroHalBusEGPIO_CLK);
        qoro_hal_bus_enable(QoroHalBusUlpEGPIO_CLK_EN);
        run();
        done = true;
        // Stays on the core for the rest of the test, so that reads go through the real
        // qoro_hal_gpio_read after setup is over.
        for (;;) {
            if (pin_to_read != nullptr) {
                pin_read = qoro_hal_gpio_read(pin_to_read);
                // Cleared after the result is stored, because the waiting side takes pin_read as
                // soon as it sees null.
                pin_to_read = nullptr;
            }
            qoro_get_tick();
        }
    });
}

constexpr GpioPin kHp7 = {GpioTypeHp, 7};
constexpr GpioPin kHp12 = {GpioTypeHp, 12};
constexpr GpioPin kHp46 = {GpioTypeHp, 46};
constexpr GpioPin kHp50 = {GpioTypeHp, 50};
constexpr GpioPin kHp51 = {GpioTypeHp, 51};
constexpr GpioPin kHp55 = {GpioTypeHp, 55};
// The index equals the pin number, so kUlp[9] is ULP pin 9; kUulp follows the same rule.
constexpr GpioPin kUlp[12] = {{GpioTypeUlp, 0}, {GpioTypeUlp, 1},  {GpioTypeUlp, 2},
                              {GpioTypeUlp, 3}, {GpioTypeUlp, 4},  {GpioTypeUlp, 5},
                              {GpioTypeUlp, 6}, {GpioTypeUlp, 7},  {GpioTypeUlp, 8},
                              {GpioTypeUlp, 9}, {GpioTypeUlp, 10}, {GpioTypeUlp, 11}};
constexpr GpioPin kUulp[4] = {
    {GpioTypeUulp, 0}, {GpioTypeUulp, 1}, {GpioTypeUulp, 2}, {GpioTypeUulp, 3}};

// Relies on the simulator's Bank listing its values in the same order as GpioType.
Bank bank_of(const GpioPin& pin) {
    return static_cast<Bank>(pin.type);
}

// The first five fields are the arguments of qoro_hal_gpio_init_ex; the last two are the expected
// outcome. An open-drain pin is expected to be an input, since it starts released.
struct ConfigCase {
    const GpioPin* pin;
    GpioMode mode;
    GpioPull pull;
    GpioSpeed speed;
    GpioAltFn alt_fn;
    bool input;
    bool output_latch;
};

// Distinct pad groups on the ULP bank, so that the cases do not overlap.
const ConfigCase kConfigCases[] = {
    {&kHp7, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_0H, false, false},
    {&kHp55, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX, true, false},
    {&kHp12, GpioModeOutputOpenDrain, GpioPullDown, GpioSpeedLow, GpioAltFnUnused, true, false},
    {&kUlp[9], GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6SOCPERH_ON_ULP_GPIO_9, true,
     false},
    {&kUlp[2], GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn9, false, false},
    {&kUulp[1], GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, true, false},
    {&kUulp[3], GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, false, false},
    {&kUulp[2], GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn2, true, false},
};

}  // namespace

// Applies the whole table in one boot and inspects it afterwards, so a case that disturbed another
// pin's settings would show up too.
TEST(HalGpioConfig, PadsAndMultiplexersTakeTheRequestedSetUp) {
    boot_gpio([] {
        // Drive strength and an output latch left over from before are cleared.
        HP_PAD->PAD_CONFIG_REG[7] = PAD_DRIVE_STRENGTH_Msk;
        // The seeded pins all occur in the table: HP 7 for the drive strength, HP 12 and UULP 2
        // for the latch. The last two are the open-drain cases, whose setup has to clear it.
        EGPIO->PIN_CONFIG[12].BIT_LOAD_REG = 1;
        UULP_GPIO->NPSS_GPIO_CTRLS[2] = NPSS_GPIO_OUT;
        for (const ConfigCase& c : kConfigCases) {
            qoro_hal_gpio_init_ex(c.pin, c.mode, c.pull, c.speed, c.alt_fn);
        }
    });
    sim::testing::run_to(done);
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int{c.pin->type} << " pin " << int{c.pin->pin});
        const auto config = gpio().config(bank_of(*c.pin), c.pin->pin);
        EXPECT_EQ(config.input, c.input);
        EXPECT_EQ(config.mode, static_cast<uint32_t>(c.alt_fn));
        EXPECT_TRUE(config.receiver);
        EXPECT_EQ(config.output_latch, c.output_latch);
        // The UULP setup has no pull, speed or drive strength to apply, so there is nothing to
        // compare for those pins.
        if (c.pin->type != GpioTypeUulp) {
            EXPECT_EQ(config.pull, static_cast<uint32_t>(c.pull));
            EXPECT_EQ(config.fast_slew, c.speed == GpioSpeedHigh);
            EXPECT_EQ(config.drive, 0u);
        }
    }
    EXPECT_TRUE(gpio().driven_by_chip(Bank::Uulp, 3));
    EXPECT_FALSE(gpio().driven_by_chip(Bank::Uulp, 2));  // open drain, released
}

// Configures one pin in each of two groups and checks all twelve. Pin 6 must change pins 4 to 7
// and pin 9 must change pins 8 to 11, while pins 0 to 3 keep their reset pull of 0.
TEST(HalGpioConfig, AUlpPadIsSharedByItsGroupOfFour) {
    boot_gpio([] {
        qoro_hal_gpio_init(&kUlp[6], GpioModeInput, GpioPullUp, GpioSpeedHigh);
        qoro_hal_gpio_init(&kUlp[9], GpioModeInput, GpioPullDown, GpioSpeedLow);
    });
    sim::testing::run_to(done);
    for (int pin = 0; pin < 12; ++pin) {
        SCOPED_TRACE(testing::Message() << "ULP pin " << pin);
        const auto config = gpio().config(Bank::Ulp, pin);
        // The values are those of GpioPull: 1 is pull-up, from pin 6, and 2 is pull-down, from pin
        // 9.
        const uint32_t expected_pull = pin < 4 ? 0u : pin < 8 ? 1u : 2u;
        EXPECT_EQ(config.pull, expected_pull);
        EXPECT_EQ(config.fast_slew, pin >= 4 && pin < 8);
        EXPECT_EQ(config.receiver, pin == 6 || pin == 9);  // one bit per pin
    }
}

TEST(HalGpioConfig, AUlpPinReachesTheSocThroughItsMultiplexer) {
    boot_gpio([] { qoro_hal_gpio_enable_ulp_on_hp(&kUlp[3], GpioAltFn3ULP_UART_TX); });
    sim::testing::run_to(done);
    EXPECT_EQ(gpio().ulp_soc_mode(3), 3u);
    // The neighbouring pin still reads 0, which shows that only the requested pin's register was
    // written.
    EXPECT_EQ(gpio().ulp_soc_mode(2), 0u);
}

TEST(HalGpioRead, ReadsThePullUntilTheOutsideDrivesThePin) {
    struct ReadCase {
        const GpioPin* pin;
        GpioPull pull;
        bool idle;
    };
    // Static, so that the captureless lambda running on the core can use the table as well.
    static const ReadCase cases[] = {
        {&kHp50, GpioPullUp, true},    {&kHp51, GpioPullDown, false},
        {&kUlp[7], GpioPullUp, true},  {&kUlp[1], GpioPullDown, false},
        {&kUulp[0], GpioPullNo, true},  // the board pulls the UULP buttons up
    };
    boot_gpio([] {
        for (const ReadCase& c : cases) {
            qoro_hal_gpio_init(c.pin, GpioModeInput, c.pull, GpioSpeedLow);
        }
    });
    sim::testing::run_to(done);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int{c.pin->type} << " pin " << int{c.pin->pin});
        // Three reads per pin: idle, driven to the opposite level, and released again. A stuck or
        // inverted result fails at least one of them.
        EXPECT_EQ(read_on_the_core(c.pin), c.idle);
        gpio().set_input(bank_of(*c.pin), c.pin->pin, !c.idle);
        EXPECT_EQ(read_on_the_core(c.pin), !c.idle);
        gpio().release(bank_of(*c.pin), c.pin->pin);
        EXPECT_EQ(read_on_the_core(c.pin), c.idle);
    }
}

namespace {

// Names the callback that ran and the exception it ran in. IPSR holds the exception number, which
// is 16 plus the IRQ number, so IRQ 52 is seen as 68.
struct Event {
    int source;
    uint32_t ipsr;
    bool operator==(const Event&) const = default;
};
// Appended to by callbacks in interrupt context; the test reads it after the simulated core has
// run.
std::vector<Event> events;

void record(void* context) {
    events.push_back({static_cast<int>(reinterpret_cast<intptr_t>(context)), __get_IPSR()});
}

// Carries a small integer in the context pointer. It is never dereferenced; record converts it
// back.
void* tag(int source) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(source));
}

}  // namespace

// Units are handed out in order of registration within a bank: HP 50 gets unit 0 and so IRQ 52, HP
// 51 gets unit 1 and IRQ 53. ULP 7 takes unit 0 of its own bank and arrives through the shared IRQ
// 18, UULP 1 through IRQ 21.
TEST(HalGpioInterrupt, EdgesReachTheirCallbacksInTheirBanksInterrupt) {
    boot_gpio([] {
        qoro_hal_gpio_init(&kHp50, GpioModeInput, GpioPullUp, GpioSpeedLow);
        qoro_hal_gpio_init(&kHp51, GpioModeInput, GpioPullDown, GpioSpeedLow);
        qoro_hal_gpio_init(&kUlp[7], GpioModeInput, GpioPullUp, GpioSpeedLow);
        qoro_hal_gpio_init(&kUulp[1], GpioModeInput, GpioPullNo, GpioSpeedLow);
        qoro_hal_gpio_add_int_callback(&kHp50, GpioConditionFall, record, tag(1));
        qoro_hal_gpio_add_int_callback(&kHp51, GpioConditionRise, record, tag(2));
        qoro_hal_gpio_add_int_callback(&kUlp[7], GpioConditionFall, record, tag(3));
        qoro_hal_gpio_add_int_callback(&kUulp[1], GpioConditionRiseFall, record, tag(4));
        qoro_hal_resources_init();  // the pin interrupts' priorities and enables
    });
    sim::testing::run_to(done);
    // Registering and enabling must not produce a callback while the pins rest at their idle
    // levels.
    ASSERT_TRUE(events.empty());

    struct Step {
        const GpioPin* pin;
        bool level;
        std::vector<Event> expected;
    };
    // The order matters, since each step makes an edge from the level the pin had before. HP 51
    // rests low on its pull-down, so driving it high is its rising edge; UULP 1 reports both
    // directions.
    const Step steps[] = {
        {&kHp50, false, {{1, 16 + 52}}},  // HP unit 0
        {&kHp50, true, {}},               // falling edges only
        {&kHp51, true, {{2, 16 + 53}}},   // HP unit 1
        {&kUlp[7], false, {{3, 16 + 18}}},
        {&kUlp[7], true, {}},
        {&kUulp[1], false, {{4, 16 + 21}}},
        {&kUulp[1], true, {{4, 16 + 21}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "type " << int{step.pin->type} << " pin "
                                        << int{step.pin->pin} << " to " << step.level);
        // Emptied for each step, so that an unexpected extra callback is charged to the step that
        // caused it.
        events.clear();
        gpio().set_input(bank_of(*step.pin), step.pin->pin, step.level);
        sim::testing::run_without_halt(5 * sim::kMillisecond);
        EXPECT_EQ(events, step.expected);
    }
    // Each handler must have cleared its source; a status left set would leave its line pending.
    for (int irq : {52, 53, 18, 21}) {
        EXPECT_FALSE(sim::cpu::irq_pending(irq)) << irq;
    }
}

// Passes if the body finishes without a crash. The same HP pin fills eight units, because units
// are counted per registration and not per pin, while the ULP bank fills up independently with
// eight different pins. The ninth registration is covered by the misuse cases.
TEST(HalGpioInterrupt, EachBankHasEightUnits) {
    boot_gpio([] {
        for (int unit = 0; unit < 8; ++unit) {
            qoro_hal_gpio_add_int_callback(&kHp50, GpioConditionFall, record, nullptr);
            qoro_hal_gpio_add_int_callback(&kUlp[unit], GpioConditionFall, record, nullptr);
        }
    });
    sim::testing::run_to(done);
}

TEST(HalGpioInterrupt, AnHpUnitWithoutCallbackIsStillCleared) {
    boot_gpio([] {
        qoro_hal_gpio_init(&kHp46, GpioModeInput, GpioPullUp, GpioSpeedLow);
        // Programs unit 5 by hand, so its slot keeps a null callback. Pin 46 splits into port 2
        // and pin 14, as 2 * 16 + 14 = 46.
        EGPIO->INTR[5].GPIO_INTR_CTRL = EGPIO_INTR_FALL_EDGE_ENABLE |
                                        (2u << EGPIO_INTR_PORT_NUMBER_Pos) |
                                        (14u << EGPIO_INTR_PIN_NUMBER_Pos);  // pin 46
        EGPIO->INTR[5].GPIO_INTR_STATUS = EGPIO_INTR_STATUS_MASK_CLEAR;
        qoro_hal_resources_init();
    });
    sim::testing::run_to(done);
    gpio().set_input(Bank::Hp, 46, false);
    // Checked before the core runs again, which proves that the edge did raise IRQ 57; otherwise
    // the final check could pass without any interrupt.
    EXPECT_TRUE(sim::cpu::irq_pending(52 + 5));
    sim::testing::run_without_halt(5 * sim::kMillisecond);
    EXPECT_FALSE(sim::cpu::irq_pending(52 + 5));
}

// Raises the extra status bit before the edge on pin 2, and still expects the pin's callback to
// have been recorded by the time of the halt.
TEST(HalGpioInterrupt, AFifthUulpStatusIsFatalAfterThePinsAreServed) {
    boot_gpio([] {
        qoro_hal_gpio_init(&kUulp[2], GpioModeInput, GpioPullNo, GpioSpeedLow);
        qoro_hal_gpio_add_int_callback(&kUulp[2], GpioConditionFall, record, tag(7));
        qoro_hal_resources_init();
    });
    sim::testing::run_to(done);
    gpio().raise_uulp_status(5);
    gpio().set_input(Bank::Uulp, 2, false);
    EXPECT_TRUE(sim::testing::halted_with("Not present"));
    EXPECT_EQ(events, (std::vector<Event>{{7, 16 + 21}}));
}

// The misuse runs on the simulated core, and the message is the text expected in the resulting
// halt.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class HalGpioMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(HalGpioMisuse, Crashes) {
    // boot_gpio takes a plain function pointer, so the parameter is passed on through a static.
    static void (*misuse)() = nullptr;
    misuse = GetParam().misuse;
    boot_gpio([] { misuse(); });
    EXPECT_TRUE(sim::testing::halted_with(GetParam().message)) << sim::testing::log_text();
}

namespace {

// Makes nine registrations for one pin: the first eight take units 0 to 7 and the ninth finds no
// free slot.
void fill_bank(const GpioPin* pin) {
    for (int unit = 0; unit < 9; ++unit) {
        qoro_hal_gpio_add_int_callback(pin, GpioConditionRise, record, nullptr);
    }
}

// Sets the line pending in software, so the handler runs without a pin event. It enables the IRQ
// itself, as these cases do not call qoro_hal_resources_init.
void pend(IRQn_Type irqn) {
    NVIC_EnableIRQ(irqn);
    NVIC_SetPendingIRQ(irqn);
}

}  // namespace

// The expected message tells which guard stopped the call: a qoro_check, a qoro_assert, a
// qoro_crash with its own text, or a bare qoro_crash, which reports "Fatal Error". The last lambda
// names each test after its case, so those names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    HalGpio, HalGpioMisuse,
    testing::Values(
        MisuseCase{"UulpPullUp",
                   [] { qoro_hal_gpio_init(&kUulp[0], GpioModeInput, GpioPullUp, GpioSpeedLow); },
                   "qoro_check failed"},
        MisuseCase{"UnknownMode",
                   [] { qoro_hal_gpio_init_simple(&kHp50, static_cast<GpioMode>(3)); },
                   "Fatal Error"},
        MisuseCase{"UnknownType",
                   [] {
                       // The value 3 is one past GpioTypeUulp, so the read falls through to the
                       // default branch.
                       static const GpioPin pin = {static_cast<GpioType>(3), 0};
                       qoro_hal_gpio_read(&pin);
                   },
                   "Fatal Error"},
        MisuseCase{
            "InterruptWithoutPin",
            [] { qoro_hal_gpio_add_int_callback(nullptr, GpioConditionRise, record, nullptr); },
            "qoro_check failed"},
        MisuseCase{
            "InterruptWithoutCallback",
            [] { qoro_hal_gpio_add_int_callback(&kHp50, GpioConditionRise, nullptr, nullptr); },
            "qoro_check failed"},
        MisuseCase{"UnknownCondition",
                   [] {
                       // Pin and callback are valid here, so the call passes both checks and fails
                       // only in the switch on the condition.
                       qoro_hal_gpio_add_int_callback(&kHp50, static_cast<GpioCondition>(3), record,
                                                      nullptr);
                   },
                   "Fatal Error"},
        MisuseCase{"NinthHpInterrupt", [] { fill_bank(&kHp50); },
                   "Maximum HP/ULP interrupt count exceeded"},
        MisuseCase{"NinthUlpInterrupt", [] { fill_bank(&kUlp[7]); },
                   "Maximum HP/ULP interrupt count exceeded"},
        MisuseCase{"UulpInterruptOnAFifthPin",
                   [] {
                       // The type is valid, so the dispatch accepts the pin; the range assertion
                       // in the UULP function then stops it before the slot array is indexed with
                       // 4.
                       static const GpioPin pin = {GpioTypeUulp, 4};
                       qoro_hal_gpio_add_int_callback(&pin, GpioConditionRise, record, nullptr);
                   },
                   "qoro_assert failed"},
        MisuseCase{"UlpOnHpWithoutPin", [] { qoro_hal_gpio_enable_ulp_on_hp(nullptr, GpioAltFn3); },
                   "qoro_check failed"},
        MisuseCase{"UlpOnHpWithAnHpPin", [] { qoro_hal_gpio_enable_ulp_on_hp(&kHp50, GpioAltFn3); },
                   "qoro_check failed"},
        MisuseCase{"UlpGroupInterrupt", [] { pend(ULP_EGPIO_GROUP_IRQn); }, "Not implemented"},
        MisuseCase{"HpGroup0Interrupt", [] { pend(EGPIO_GROUP_0_IRQn); }, "Not implemented"},
        MisuseCase{"HpGroup1Interrupt", [] { pend(EGPIO_GROUP_1_IRQn); }, "Not implemented"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });
