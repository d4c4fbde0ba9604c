// Interrupt slots, exception set-up, names, time in handlers and fault texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Set as the last step of a test's boot thread, so results stored in statics before it are
// complete when the assertions read them.
bool done = false;

// A fatal assertion returns from this helper only, so the calling test goes on to its own
// expectations even when the wait fails.
void run() {
    ASSERT_TRUE(sim::testing::run_until_set(done));
}

constexpr int kTimer0Irq = 2;

}  // namespace

TEST(HalInterrupt, InitSetsTheKernelsExceptionPrioritiesAndEnablesTheFaults) {
    // Static because the boot lambda captures nothing and can reach only objects with static
    // storage; the same holds for the other statics in these tests.
    static uint32_t shcsr = 0;
    sim::testing::boot_threads([] {
        qoro_hal_interrupt_init();
        shcsr = sim::cpu::system_handler_control();
        done = true;
    });
    run();
    EXPECT_EQ(sim::cpu::exception_priority(sim::cpu::kSvCall), 0u);
    // A lower number is more urgent on Cortex-M, so PendSV at level 15 (15 << 2 = 60) gives way to
    // SVCall at 0.
    EXPECT_EQ(sim::cpu::exception_priority(sim::cpu::kPendSv), 15u << 2);
    EXPECT_EQ(shcsr & 0x70000u, 0x70000u);  // usage, bus and memory-management faults
    EXPECT_THAT(sim::testing::log_text(), HasSubstr("[I][QoroHalInterrupt] \x1b[0mInit OK\r\n"));
}

// Takes one slot through each priority and compares the NVIC value with (10 - priority) << 2. The
// normal priority gives 10 << 2 = 40, and the top one, expected at 4 << 2 = 16, is therefore 6. A
// higher slot priority thus becomes a lower and more urgent NVIC number.
TEST(HalInterrupt, ASlotsNvicPriorityIsTenLessItsPriorityShiftedIntoTheImplementedBits) {
    struct Case {
        QoroHalInterruptPriority priority;
        uint8_t nvic;
    };
    static const std::vector<Case> cases = {
        {QoroHalInterruptPriorityLowest, 13 << 2}, {QoroHalInterruptPriorityLower, 12 << 2},
        {QoroHalInterruptPriorityLow, 11 << 2},    {QoroHalInterruptPriorityNormal, 10 << 2},
        {QoroHalInterruptPriorityHigh, 9 << 2},    {QoroHalInterruptPriorityHigher, 8 << 2},
        {QoroHalInterruptPriorityHighest, 7 << 2}, {QoroHalInterruptPriorityKamiSama, 4 << 2},
    };
    static std::vector<uint8_t> seen;
    static std::vector<bool> enabled;
    sim::testing::boot_threads([] {
        for (const Case& c : cases) {
            qoro_hal_interrupt_set_isr_ex(
                QoroHalInterruptIdTimer0, c.priority, [](void*) {}, nullptr);
            seen.push_back(sim::cpu::irq_priority(kTimer0Irq));
            // A null handler empties the slot. Without this the next round would register over an
            // occupied slot, which is fatal.
            qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0, nullptr, nullptr);
        }
        // Read after the loop's last removal and again after the extra one: both times the
        // interrupt line has to be off.
        enabled.push_back(sim::cpu::irq_enabled(kTimer0Irq));
        // Removing a slot that is already empty is allowed.
        qoro_hal_interrupt_set_isr(QoroHalInterruptIdTimer0, nullptr, nullptr);
        enabled.push_back(sim::cpu::irq_enabled(kTimer0Irq));
        done = true;
    });
    run();
    std::vector<uint8_t> expected;
    for (const Case& c : cases) {
        expected.push_back(c.nvic);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_THAT(enabled, ElementsAre(false, false));
}

// One forbidden call. The body runs in the boot thread and the report is the text the halted
// system must have logged, including the context in brackets, which tells a thread from an
// interrupt handler.
struct Misuse {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*body)();
    const char* report;
};

class HalInterruptMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(HalInterruptMisuse, IsFatal) {
    static void (*body)() = nullptr;
    body = GetParam().body;
    sim::testing::boot_threads([] { body(); });
    // There is no wait for the done flag here, since a body that is stopped by a failed check
    // could not set it.
    EXPECT_TRUE(sim::testing::halted_with(GetParam().report)) << sim::testing::log_text();
}

INSTANTIATE_TEST_SUITE_P(
    HalInterruptCases, HalInterruptMisuse,
    ::testing::Values(Misuse{"index_five",
                             [] {
                                 // The cast forces in an index that the function has to refuse
                                 // before it touches a slot.
                                 qoro_hal_interrupt_set_isr(
                                     static_cast<QoroHalInterruptId>(5), [](void*) {}, nullptr);
                             },
                             "[test] qoro_check failed"},
                      Misuse{"priority_four",
                             [] {
                                 // By the rule of ten less the priority, the highest ordinary
                                 // priority is 3 and the top one 6. So 4 and 5 lie in the gap
                                 // between them and 7 lies above, and each needs its own case: a
                                 // plain range check would let 4 and 5 through.
                                 qoro_hal_interrupt_set_isr_ex(
                                     QoroHalInterruptIdTimer1,
                                     static_cast<QoroHalInterruptPriority>(4), [](void*) {},
                                     nullptr);
                             },
                             "[test] qoro_check failed"},
                      Misuse{"priority_five",
                             [] {
                                 qoro_hal_interrupt_set_isr_ex(
                                     QoroHalInterruptIdTimer1,
                                     static_cast<QoroHalInterruptPriority>(5), [](void*) {},
                                     nullptr);
                             },
                             "[test] qoro_check failed"},
                      Misuse{"priority_seven",
                             [] {
                                 qoro_hal_interrupt_set_isr_ex(
                                     QoroHalInterruptIdTimer1,
                                     static_cast<QoroHalInterruptPriority>(7), [](void*) {},
                                     nullptr);
                             },
                             "[test] qoro_check failed"},
                      Misuse{"occupied_slot",
                             [] {
                                 // A slot that holds a handler refuses another, even an equivalent
                                 // one. It has to be emptied with a null handler first, as the
                                 // priority test does between rounds.
                                 qoro_hal_interrupt_set_isr(
                                     QoroHalInterruptIdQEI, [](void*) {}, nullptr);
                                 qoro_hal_interrupt_set_isr(
                                     QoroHalInterruptIdQEI, [](void*) {}, nullptr);
                             },
                             "[test] qoro_check failed"},
                      Misuse{"slot_without_handler",
                             [] {
                                 // Goes straight to the NVIC, so the interrupt fires although no
                                 // handler was registered. The check then fails inside the
                                 // interrupt, hence the ISR prefix in the expected report in place
                                 // of the thread's name.
                                 NVIC_EnableIRQ(TIMER2_IRQn);
                                 NVIC_SetPendingIRQ(TIMER2_IRQn);
                                 qoro_delay_tick(1);
                             },
                             "[ISR TIMER2] qoro_check failed"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// The argument is an exception number, not an IRQ number: the core takes the first 16, so IRQ 33
// is asked for as 49.
TEST(HalInterrupt, ExceptionNamesCoverTheCoreAndTheDevice) {
    EXPECT_STREQ(qoro_hal_interrupt_get_name(3), "HardFault");
    EXPECT_STREQ(qoro_hal_interrupt_get_name(15), "SysTick");
    EXPECT_STREQ(qoro_hal_interrupt_get_name(16 + 33), "UDMA0");
    EXPECT_STREQ(qoro_hal_interrupt_get_name(16 + 59), "EGPIO_PIN_7");
    EXPECT_STREQ(qoro_hal_interrupt_get_name(16 + 74), "TASS_P2P");
    // Numbers without a name give null and not an empty string, so a caller has to test the result
    // before printing it.
    for (uint8_t unnamed : {0, 1, 7, 10, 13, 16 + 0, 16 + 9, 16 + 30, 16 + 65, 16 + 73}) {
        EXPECT_EQ(qoro_hal_interrupt_get_name(unnamed), nullptr) << int(unnamed);
    }
}

TEST(HalInterrupt, CyclesSpentInSlotHandlersAddUpInTheTotal) {
    static uint32_t spent = 0;
    sim::testing::boot_threads([] {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer3, [](void*) { qoro_delay_us(100); }, nullptr);
        // The total also holds time from earlier handlers, so only the difference counts. Unsigned
        // subtraction keeps it right even if the total wraps in between.
        const uint32_t before = qoro_hal_interrupt_get_time_in_isr_total();
        NVIC_SetPendingIRQ(TIMER3_IRQn);
        qoro_delay_tick(1);
        spent = qoro_hal_interrupt_get_time_in_isr_total() - before;
        done = true;
    });
    run();
    // 100 us at 40 MHz, and the short ticks that may fall in between.
    EXPECT_GE(spent, 4000u);
    // The extra 2000 cycles are 50 us at 40 MHz, the room left for those ticks.
    EXPECT_LT(spent, 4000u + 2000u);
}

struct Fault {
    const char* name;
    int exception;
    // The combined fault status: memory-management bits in 0 to 7, bus-fault bits in 8 to 15,
    // usage-fault bits from 16 up.
    uint32_t cfsr;
    // Counts only when bit 7 of the status marks it as valid; for the bus-fault address that is
    // bit 15.
    uint32_t mmfar;
    uint32_t bfar;
    const char* printed;  // what precedes the crash report
    const char* report;
};

class HalFault : public ::testing::TestWithParam<Fault> {};

TEST_P(HalFault, PrintsItsTextAndCrashesWithItsName) {
    static Fault fault;
    fault = GetParam();
    sim::testing::boot_threads([] {
        qoro_hal_interrupt_init();
        // Status and addresses have to be in place before the exception is raised, because the
        // handler builds its text from them.
        sim::cpu::set_fault_status(fault.cfsr, 0, fault.mmfar, fault.bfar);
        sim::cpu::raise_exception(fault.exception);
        qoro_delay_tick(1);
    });
    ASSERT_TRUE(sim::testing::halted_with(fault.report)) << sim::testing::log_text();
    // Joining the two parts proves that the text comes directly before the crash line. Where the
    // printed part is empty, only the start of the crash line is checked here.
    EXPECT_THAT(sim::testing::log_text(),
                HasSubstr(std::string(fault.printed) + "\r\n\x1b[0;31m[CRASH][ISR "));
}

// 0x3F00 sets the bus-fault bits 8 to 13, and their six lines are expected from the highest bit
// down. Bit 15 adds the address, and address 0 the null-pointer line. Usage faults mention a stack
// overflow with or without a status bit. For memory faults with bit 7 set the address decides:
// 0x1234 reads as a null-pointer access, 0x20001000 as an MPU fault.
INSTANTIATE_TEST_SUITE_P(
    HalFaultTexts, HalFault,
    ::testing::Values(
        Fault{"bus_fault_at_null", sim::cpu::kBusFault, (1u << 15) | (1u << 9), 0, 0,
              "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n"
              " -- NULL pointer dereference\x1b[0m\r\n",
              "[ISR BusFault] BusFault"},
        Fault{"bus_fault_every_bit", sim::cpu::kBusFault, 0x3F00u | (1u << 15), 0, 0x2000ABC0,
              "\r\n\x1b[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n"
              " - stacking for exception entry\r\n - unstacking for exception return\r\n"
              " - imprecise data access\r\n - precise data access\r\n - instruction\r\n"
              " -- at 0x2000abc0\r\n\x1b[0m\r\n",
              "[ISR BusFault] BusFault"},
        Fault{"usage_fault_without_bits", sim::cpu::kUsageFault, 0, 0, 0,
              "\r\n\x1b[0;31mUsage fault\r\npossible stack overflow\r\n\x1b[0m",
              "[ISR UsageFault] UsageFault"},
        Fault{"usage_fault_division", sim::cpu::kUsageFault, 1u << 25, 0, 0,
              "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\npossible stack overflow\r\n"
              "\x1b[0m",
              "[ISR UsageFault] UsageFault"},
        Fault{"mem_manage_low_address", sim::cpu::kMemManage, 1u << 7, 0x1234, 0, "",
              "[ISR MemMgmt] NULL pointer dereference"},
        Fault{"mem_manage_high_address", sim::cpu::kMemManage, 1u << 7, 0x20001000, 0, "",
              "[ISR MemMgmt] MPU fault, possibly stack overflow"},
        Fault{"mem_manage_stacking", sim::cpu::kMemManage, 1u << 4, 0, 0, "",
              "[ISR MemMgmt] MemManage fault, possibly stack overflow"},
        Fault{"mem_manage_plain", sim::cpu::kMemManage, 0, 0, 0, "", "[ISR MemMgmt] MemManage"},
        Fault{"hard_fault", sim::cpu::kHardFault, 0, 0, 0, "", "[ISR HardFault] HardFault"},
        Fault{"nmi", sim::cpu::kNmi, 0, 0, 0, "", "[ISR NMI] NMIHandler"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });
