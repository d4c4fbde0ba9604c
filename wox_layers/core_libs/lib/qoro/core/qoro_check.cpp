// The crash routine: the end of every programming error.
#include "qoro/core/qoro_check.h"

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_log_i.h"
#include "qoro_hal_debug.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "task.h"

extern "C" bool qoro_crash_handler(bool dap_debug);

const void* volatile __qoro_check_message = nullptr;
uint32_t __qoro_check_registers[13] = {};

namespace {

constexpr uintptr_t kLastMessageCode = 2;
const char* const kMessageTexts[] = {"Fatal Error", "qoro_assert failed", "qoro_check failed"};

bool crashing = false;

#if !defined(__arm__)
void capture_registers() {
#if QORO_HOST && defined(__x86_64__)
    // The host's general registers stand in for r0 to r11; lr is the caller.
    uint64_t values[12];
    __asm__ volatile(
        "mov %%rdi, 0(%0)\n\t"
        "mov %%rsi, 8(%0)\n\t"
        "mov %%rdx, 16(%0)\n\t"
        "mov %%rcx, 24(%0)\n\t"
        "mov %%r8, 32(%0)\n\t"
        "mov %%r9, 40(%0)\n\t"
        "mov %%rax, 48(%0)\n\t"
        "mov %%rbx, 56(%0)\n\t"
        "mov %%r10, 64(%0)\n\t"
        "mov %%r11, 72(%0)\n\t"
        "mov %%r12, 80(%0)\n\t"
        "mov %%r13, 88(%0)\n\t"
        :
        : "r"(values)
        : "memory");
    for (int i = 0; i < 12; ++i) {
        __qoro_check_registers[i] = static_cast<uint32_t>(values[i]);
    }
    __qoro_check_registers[12] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
#endif
}
#endif

const char* message_text() {
    const auto word = reinterpret_cast<uintptr_t>(__qoro_check_message);
    if (word <= kLastMessageCode) {
        __qoro_check_message = kMessageTexts[word];
    }
    return static_cast<const char*>(const_cast<const void*>(__qoro_check_message));
}

}  // namespace

extern "C" {

// The report and the halt, after the registers are stored.
__attribute__((noreturn)) void __qoro_crash_report(void);

void __qoro_print_name(bool isr) {
    if (isr) {
        qoro_log_puts("[ISR ");
        const uint8_t exception = static_cast<uint8_t>(__get_IPSR() & 0xFFu);
        const char* name = qoro_hal_interrupt_get_name(exception);
        if (name != nullptr) {
            qoro_log_puts(name);
        } else {
            qoro_log_putu32(exception);
        }
        qoro_log_puts("] ");
        return;
    }
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (task == nullptr) {
        qoro_log_puts("[main] ");
        return;
    }
    qoro_log_puts("[");
    qoro_log_puts(pcTaskGetName(task));
    qoro_log_puts("] ");
}

void __qoro_print_register_info(void) {
    for (uint32_t i = 0; i < 12; ++i) {
        qoro_log_puts("\r\n\tr");
        qoro_log_putu32(i);
        qoro_log_puts(" : ");
        qoro_log_puthex32(__qoro_check_registers[i]);
    }
    qoro_log_puts("\r\n\tlr : ");
    qoro_log_puthex32(__qoro_check_registers[12]);
}

void __qoro_print_stack_info(void) {
    qoro_log_puts("\r\n\tstack watermark: ");
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    // Before the first task exists there is no stack to measure.
    qoro_log_putu32(task != nullptr ? uxTaskGetStackHighWaterMark(task) * 4u : 0u);
}

void __qoro_print_heap_info(void) {
    qoro_log_puts("\r\n\t     heap total: ");
    qoro_log_putu32(static_cast<uint32_t>(xPortGetTotalHeapSize()));
    qoro_log_puts("\r\n\t      heap free: ");
    qoro_log_putu32(static_cast<uint32_t>(xPortGetFreeHeapSize()));
    qoro_log_puts("\r\n\t heap watermark: ");
    qoro_log_putu32(static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    qoro_log_puts("\r\n\n");
}

#if defined(__arm__)
// The registers must be stored before any instruction of a compiled function
// could change them: interrupts off, r0 to r11 and lr into the slots, then on
// into the report. r12 is the scratch register of every call anyway.
__attribute__((naked, noreturn)) void __qoro_crash_implementation(void) {
    __asm volatile(
        "cpsid i\n\t"
        "movw r12, #:lower16:__qoro_check_registers\n\t"
        "movt r12, #:upper16:__qoro_check_registers\n\t"
        "stm r12, {r0-r11, lr}\n\t"
        "b __qoro_crash_report\n\t");
}

// The debugger flag comes in r0. r0 to r11 are loaded back as they were at
// the crash, for the debugger that finds the core halted here; interrupts
// stay masked, so only a reset leaves the loop.
__attribute__((naked, noreturn)) static void halt_with_crash_registers(uint32_t) {
    __asm volatile(
        "mov r12, r0\n\t"
        "movw lr, #:lower16:__qoro_check_registers\n\t"
        "movt lr, #:upper16:__qoro_check_registers\n\t"
        "ldm lr, {r0-r11}\n\t"
        "1:\n\t"
        "cmp r12, #0\n\t"
        "beq 2f\n\t"
        "bkpt #0\n\t"
        "2:\n\t"
        "wfi\n\t"
        "b 1b\n\t");
}
#else
void __qoro_crash_implementation(void) {
    __disable_irq();
    capture_registers();
    __qoro_crash_report();
}

__attribute__((noreturn)) static void halt_with_crash_registers(uint32_t debug) {
    for (;;) {
        if (debug) {
            __BKPT(0);
        }
        __WFI();
    }
}
#endif

__attribute__((used, noreturn)) void __qoro_crash_report(void) {
    if (!crashing) {
        // A fault while reporting goes straight to the halt.
        crashing = true;
        __qoro_log_enter_crash_mode();
        const bool isr = __get_IPSR() != 0;
        const char* text = message_text();
        qoro_log_puts("\r\n\x1b[0;31m[CRASH]");
        __qoro_print_name(isr);
        qoro_log_puts(text);
        __qoro_print_register_info();
        if (!isr) {
            __qoro_print_stack_info();
        }
        __qoro_print_heap_info();
    }
    const bool debug = (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0;
    (void)qoro_crash_handler(debug);  // this board never reboots
    qoro_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    qoro_log_puts("\x1b[0m\r\n");
    qoro_hal_debug_enable();
    halt_with_crash_registers(debug ? 1u : 0u);
}

// The kernel's assertions.
void vAssertCalled(const char*, int) {
    qoro_crash("FreeRTOS Assert");
}

// The C library's failed assertion: the expression is the message.
void __assert_func(const char*, int, const char*, const char* expression) {
    qoro_crash(expression);
}

}  // extern "C"
