/*
 * Sets exception priorities, routes five peripheral interrupts to handlers installed at run time,
 * and turns processor faults into a crash with a message. An installed handler sits with its
 * context in a slot table; the interrupt's vector function finds the slot, calls the handler and
 * adds the cycles spent to a total that SysTick also feeds. The install function fills a slot
 * before it enables the interrupt and empties it only after disabling it, so a vector function
 * finds a handler in its slot. The memory, bus and usage fault handlers are reached only once the
 * init function has enabled those faults.
 */
#include "qoro_hal_interrupt.h"

#include <array>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_os.h"
#include "qoro_hal_ram_code.h"
#include "si91x_device.h"

#define TAG "QoroHalInterrupt"

namespace {

// A null isr marks the slot as empty.
struct QoroHalInterruptISRPair {
    QoroHalInterruptISR isr;
    void* context;
};

struct QoroHalIterrupt {
    std::array<QoroHalInterruptISRPair, QoroHalInterruptIdMax> isr;
    uint32_t counter_time_in_isr_total;
};

QoroHalIterrupt qoro_hal_interrupt = {};

// Indexed by QoroHalInterruptId, so the order must follow that enum. The vector functions further
// down have to agree with it as well.
constexpr IRQn_Type qoro_hal_interrupt_irqn[QoroHalInterruptIdMax] = {
    TIMER0_IRQn, TIMER1_IRQn, TIMER2_IRQn, TIMER3_IRQn, QEI_IRQn};

// A slot's preemption priority: the higher the slot priority, the lower the number.
constexpr int32_t kSlotPriorityBase = 10;
// Less urgent than every slot, whose numbers run from 4 to 13, so a slot interrupt can preempt
// PendSV but not the other way round.
constexpr uint32_t kPendSvPriority = 15;

constexpr uint8_t kFirstIrqException = 16;

// Names of exception numbers; IRQ n is exception 16 + n.
struct ExceptionName {
    uint8_t number;
    const char* name;
};
// Searched from the top. Numbers left out have no name, and the lookup returns null for them.
constexpr ExceptionName kExceptionNames[] = {
    {2, "NMI"},
    {3, "HardFault"},
    {4, "MemMgmt"},
    {5, "BusFault"},
    {6, "UsageFault"},
    {11, "SVC"},
    {12, "DebugMon"},
    {14, "PendSV"},
    {15, "SysTick"},
    {16 + 2, "TIMER0"},
    {16 + 3, "TIMER1"},
    {16 + 4, "TIMER2"},
    {16 + 5, "TIMER3"},
    {16 + 6, "CAP_SENSOR"},
    {16 + 7, "COMP2"},
    {16 + 8, "COMP1"},
    {16 + 10, "UDMA1"},
    {16 + 11, "ADC"},
    {16 + 12, "ULPSS_UART"},
    {16 + 13, "I2C2"},
    {16 + 14, "I2S1"},
    {16 + 15, "IR_DECODER"},
    {16 + 16, "SSI2"},
    {16 + 17, "FIM"},
    {16 + 18, "ULP_EGPIO_PIN"},
    {16 + 19, "ULP_EGPIO_GROUP"},
    {16 + 20, "NPSS_TO_MCU_WDT_INTR"},
    {16 + 21, "NPSS_TO_MCU_GPIO_INTR"},
    {16 + 22, "NPSS_TO_MCU_SYSRTC_INTR"},
    {16 + 23, "NPSS_TO_MCU_BOD_INTR"},
    {16 + 24, "NPSS_TO_MCU_BUTTON_INTR"},
    {16 + 25, "NPSS_TO_MCU_SDC_INTR"},
    {16 + 26, "NPSS_TO_MCU_WIRELESS_INTR"},
    {16 + 27, "NPSS_MCU_INTR"},
    {16 + 28, "MCU_CAL_ALARM"},
    {16 + 29, "MCU_CAL_RTC"},
    {16 + 31, "GPDMA"},
    {16 + 33, "UDMA0"},
    {16 + 34, "CT"},
    {16 + 35, "HIF0"},
    {16 + 36, "HIF1"},
    {16 + 37, "SIO"},
    {16 + 38, "USART0"},
    {16 + 39, "UART1"},
    {16 + 41, "EGPIO_WAKEUP"},
    {16 + 42, "I2C0"},
    {16 + 44, "SSISlave"},
    {16 + 46, "GSPI0"},
    {16 + 47, "SSI0"},
    {16 + 48, "MCPWM"},
    {16 + 49, "QEI"},
    {16 + 50, "EGPIO_GROUP_0"},
    {16 + 51, "EGPIO_GROUP_1"},
    {16 + 52, "EGPIO_PIN_0"},
    {16 + 53, "EGPIO_PIN_1"},
    {16 + 54, "EGPIO_PIN_2"},
    {16 + 55, "EGPIO_PIN_3"},
    {16 + 56, "EGPIO_PIN_4"},
    {16 + 57, "EGPIO_PIN_5"},
    {16 + 58, "EGPIO_PIN_6"},
    {16 + 59, "EGPIO_PIN_7"},
    {16 + 60, "QSPI"},
    {16 + 61, "I2C1"},
    {16 + 62, "MVP"},
    {16 + 63, "MVP_WAKEUP"},
    {16 + 64, "I2S0"},
    {16 + 69, "PLL_CLOCK"},
    {16 + 74, "TASS_P2P"},
};

// Common body of the five slot vectors. An interrupt that arrives while its slot is empty stops at
// the check.
QORO_RAM_CODE void run_slot(QoroHalInterruptId index) {
    const QoroHalInterruptISRPair& pair = qoro_hal_interrupt.isr[index];
    qoro_check(pair.isr != nullptr);
    const uint32_t start = qoro_hal_cpu_get_cycle_count();
    pair.isr(pair.context);
    // Unsigned subtraction stays right when the cycle counter wraps during the call: from
    // 0xFFFFFFF0 to 0x10 is 0x20 cycles.
    qoro_hal_interrupt.counter_time_in_isr_total += qoro_hal_cpu_get_cycle_count() - start;
}

// bit is a position in the fault status register, not a mask.
struct FaultBit {
    uint32_t bit;
    const char* text;
};

// Bus fault causes sit in bits 8 to 15 of the register. Bit 15 is no cause but marks the fault
// address as valid, so BusFault_Handler tests it separately.
constexpr FaultBit kBusFaultBits[] = {
    {13, " - lazy stacking for exception entry\r\n"},
    {12, " - stacking for exception entry\r\n"},
    {11, " - unstacking for exception return\r\n"},
    {10, " - imprecise data access\r\n"},
    {9, " - precise data access\r\n"},
    {8, " - instruction\r\n"},
};

// Usage fault causes take the upper half of the same register, from bit 16.
constexpr FaultBit kUsageFaultBits[] = {
    {25, " - division by zero\r\n"}, {24, " - unaligned access\r\n"},
    {19, " - no coprocessor\r\n"},   {18, " - invalid PC\r\n"},
    {17, " - invalid state\r\n"},    {16, " - undefined instruction\r\n"},
};

// Several causes can be set at once, and each gets its own line in table order. Set bits without
// an entry are skipped: a bus status of 0x8200 prints only the line for bit 9.
QORO_RAM_CODE void print_set_bits(uint32_t status, const FaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if ((status & (1u << bits[i].bit)) != 0) {
            qoro_log_puts(bits[i].text);
        }
    }
}

}  // namespace

// irqn is signed because system exceptions such as SVCall and PendSV have negative numbers. The
// subpriority is fixed at 0.
QORO_RAM_CODE void qoro_hal_interrupt_set_nvic_priority(int32_t irqn, uint32_t preempt_priority) {
    NVIC_SetPriority(static_cast<IRQn_Type>(irqn),
                     NVIC_EncodePriority(NVIC_GetPriorityGrouping(), preempt_priority, 0));
}

QORO_RAM_CODE void qoro_hal_interrupt_init(void) {
    qoro_hal_interrupt_set_nvic_priority(SVCall_IRQn, 0);
    qoro_hal_interrupt_set_nvic_priority(PendSV_IRQn, kPendSvPriority);
    // Without these, the three faults would escalate to HardFault.
    SCB->SHCSR = SCB->SHCSR | SCB_SHCSR_USGFAULTENA_Msk;
    SCB->SHCSR = SCB->SHCSR | SCB_SHCSR_BUSFAULTENA_Msk;
    SCB->SHCSR = SCB->SHCSR | SCB_SHCSR_MEMFAULTENA_Msk;
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Init OK");
}

QORO_RAM_CODE void qoro_hal_interrupt_set_isr(QoroHalInterruptId index, QoroHalInterruptISR isr,
                                              void* context) {
    qoro_hal_interrupt_set_isr_ex(index, QoroHalInterruptPriorityNormal, isr, context);
}

// To replace a handler, remove the old one first, since installing into an occupied slot stops at
// the check. The priority is checked on removal too, although it is not used there.
QORO_RAM_CODE void qoro_hal_interrupt_set_isr_ex(QoroHalInterruptId index,
                                                 QoroHalInterruptPriority priority,
                                                 QoroHalInterruptISR isr, void* context) {
    qoro_check(index < QoroHalInterruptIdMax);
    // The accepted values have a gap: -3 to 3 and 6 pass, 4 and 5 do not.
    qoro_check((priority >= QoroHalInterruptPriorityLowest &&
                priority <= QoroHalInterruptPriorityHighest) ||
               priority == QoroHalInterruptPriorityKamiSama);
    const IRQn_Type irqn = qoro_hal_interrupt_irqn[index];
    QoroHalInterruptISRPair& pair = qoro_hal_interrupt.isr[index];
    if (isr != nullptr) {
        qoro_check(pair.isr == nullptr);
        pair = {isr, context};
        // The pair has to be in memory before the interrupt is enabled, or run_slot could find the
        // slot empty.
        __DMB();
        // Drops a request left from earlier, so the new handler is not called for an old event.
        NVIC_ClearPendingIRQ(irqn);
        // Lowest, -3, gives 13; Normal gives 10; Highest, 3, gives 7; KamiSama, 6, gives 4.
        qoro_hal_interrupt_set_nvic_priority(irqn,
                                             static_cast<uint32_t>(kSlotPriorityBase - priority));
        NVIC_EnableIRQ(irqn);
    } else {
        NVIC_DisableIRQ(irqn);  // with the barriers, before the pair is cleared
        // A request that came in before the disable would otherwise stay pending with no handler
        // behind it.
        NVIC_ClearPendingIRQ(irqn);
        pair = {nullptr, nullptr};
    }
}

QORO_RAM_CODE uint32_t qoro_hal_interrupt_get_time_in_isr_total(void) {
    return qoro_hal_interrupt.counter_time_in_isr_total;
}

// For 65, which is 16 + 49, it returns "QEI".
QORO_RAM_CODE const char* qoro_hal_interrupt_get_name(uint8_t exception_number) {
    for (const ExceptionName& entry : kExceptionNames) {
        if (entry.number == exception_number) {
            return entry.name;
        }
    }
    return nullptr;
}

extern "C" {

// Timed like a slot handler, but with a fixed call instead of a slot. C linkage keeps the names
// here unmangled, so the vector table can refer to them.
QORO_RAM_CODE void SysTick_Handler(void) {
    const uint32_t start = qoro_hal_cpu_get_cycle_count();
    qoro_hal_os_tick();
    qoro_hal_interrupt.counter_time_in_isr_total += qoro_hal_cpu_get_cycle_count() - start;
}

// The number in the name is the IRQ number: 2 is TIMER0, exception 18 in the name table.
QORO_RAM_CODE void IRQ002_Handler(void) {
    run_slot(QoroHalInterruptIdTimer0);
}
QORO_RAM_CODE void IRQ003_Handler(void) {
    run_slot(QoroHalInterruptIdTimer1);
}
QORO_RAM_CODE void IRQ004_Handler(void) {
    run_slot(QoroHalInterruptIdTimer2);
}
QORO_RAM_CODE void IRQ005_Handler(void) {
    run_slot(QoroHalInterruptIdTimer3);
}
QORO_RAM_CODE void IRQ049_Handler(void) {
    run_slot(QoroHalInterruptIdQEI);
}

QORO_RAM_CODE void NMI_Handler(void) {
    qoro_crash("NMIHandler");
}

QORO_RAM_CODE void HardFault_Handler(void) {
    qoro_crash("HardFault");
}

// Goes from the most specific cause to the most general and relies on qoro_crash not returning.
QORO_RAM_CODE void MemManage_Handler(void) {
    const uint32_t status = SCB->CFSR;
    // Bit 7 says that MMFAR holds the faulting address; without it the register must not be
    // trusted.
    if ((status & (1u << 7)) != 0) {
        // The whole first megabyte counts as null, so reading a member at offset 0x10 through a
        // null pointer, which faults at 0x10, is reported as such.
        if (SCB->MMFAR < 0x100000u) {
            qoro_crash("NULL pointer dereference");
        }
        qoro_crash("MPU fault, possibly stack overflow");
    }
    // Bit 4 is set when saving registers on exception entry failed, which is why the message
    // points at the stack.
    if ((status & (1u << 4)) != 0) {
        qoro_crash("MemManage fault, possibly stack overflow");
    }
    qoro_crash("MemManage");
}

QORO_RAM_CODE void BusFault_Handler(void) {
    const uint32_t status = SCB->CFSR;
    qoro_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    print_set_bits(status, kBusFaultBits, sizeof(kBusFaultBits) / sizeof(kBusFaultBits[0]));
    // BFAR is meaningful only with bit 15 set; an imprecise error leaves no address to print.
    if ((status & (1u << 15)) != 0) {
        const uint32_t address = SCB->BFAR;
        qoro_log_puts(" -- at 0x");
        qoro_log_puthex32(address);
        qoro_log_puts("\r\n");
        // Only address 0 itself counts here, unlike the megabyte range in MemManage_Handler.
        if (address == 0) {
            qoro_log_puts(" -- NULL pointer dereference");
        }
    }
    // Resets the terminal colour set by the first line, so it does not carry over into later
    // output.
    qoro_log_puts("\x1b[0m\r\n");
    qoro_crash("BusFault");
}

QORO_RAM_CODE void UsageFault_Handler(void) {
    const uint32_t status = SCB->CFSR;
    qoro_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    print_set_bits(status, kUsageFaultBits, sizeof(kUsageFaultBits) / sizeof(kUsageFaultBits[0]));
    // Printed for every usage fault, whichever bits are set.
    qoro_log_puts("possible stack overflow\r\n");
    qoro_log_puts("\x1b[0m");
    qoro_crash("UsageFault");
}

QORO_RAM_CODE void DebugMon_Handler(void) {}

// Interrupts that nothing in this firmware uses.
#define QORO_IGNORED_IRQ(number) \
    QORO_RAM_CODE void IRQ##number##_Handler(void) {}
// The number is pasted as text, so its leading zeros stay: 011 makes IRQ011_Handler and is never
// read as octal. These handlers return without doing anything.
QORO_IGNORED_IRQ(006)
QORO_IGNORED_IRQ(007)
QORO_IGNORED_IRQ(008)
QORO_IGNORED_IRQ(009)
QORO_IGNORED_IRQ(011)
QORO_IGNORED_IRQ(013)
QORO_IGNORED_IRQ(014)
QORO_IGNORED_IRQ(015)
QORO_IGNORED_IRQ(016)
QORO_IGNORED_IRQ(017)
QORO_IGNORED_IRQ(020)
QORO_IGNORED_IRQ(022)
QORO_IGNORED_IRQ(023)
QORO_IGNORED_IRQ(024)
QORO_IGNORED_IRQ(025)
QORO_IGNORED_IRQ(026)
QORO_IGNORED_IRQ(027)
QORO_IGNORED_IRQ(028)
QORO_IGNORED_IRQ(029)
QORO_IGNORED_IRQ(034)
QORO_IGNORED_IRQ(035)
QORO_IGNORED_IRQ(036)
QORO_IGNORED_IRQ(037)
QORO_IGNORED_IRQ(041)
QORO_IGNORED_IRQ(042)
QORO_IGNORED_IRQ(044)
QORO_IGNORED_IRQ(046)
QORO_IGNORED_IRQ(048)
QORO_IGNORED_IRQ(060)
QORO_IGNORED_IRQ(061)
QORO_IGNORED_IRQ(062)
QORO_IGNORED_IRQ(064)
QORO_IGNORED_IRQ(066)
QORO_IGNORED_IRQ(068)
QORO_IGNORED_IRQ(069)
QORO_IGNORED_IRQ(071)
QORO_IGNORED_IRQ(072)
QORO_IGNORED_IRQ(073)
#undef QORO_IGNORED_IRQ

}  // extern "C"
