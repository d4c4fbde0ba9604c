// The Cortex-M4F port: critical sections by BASEPRI, yields, the tick handler.
#include "kernel_i.h"
#include "sim/cpu.h"

using namespace kernel;

extern "C" {

// Masks interrupts through BASEPRI for critical sections, asks the core for context switches, and
// passes elapsed ticks to the kernel. Critical sections nest by a kernel-held count: each entry
// raises the mask, and the mask drops to 0 when the count returns to 0.
void vPortEnterCritical(void) {
    ApiCall call;
    sim::cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    const UBaseType_t nesting = critical_nesting() + 1;
    set_critical_nesting(nesting);
    // The task-level form: interrupts use the FromISR mask instead.
    if (nesting == 1) {
        configASSERT(!in_isr());
    }
}

void vPortExitCritical(void) {
    ApiCall call;
    const UBaseType_t nesting = critical_nesting();
    configASSERT(nesting > 0);
    set_critical_nesting(nesting - 1);
    if (nesting == 1) {
        sim::cpu::set_basepri(0);
    }
}

// Hands back the old mask so that the caller can restore it with vPortSetBASEPRI, as the tick
// handler does.
uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t before = sim::cpu::basepri();
    sim::cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return before;
}

void vPortSetBASEPRI(uint32_t basepri) { sim::cpu::set_basepri(basepri); }

void vPortYield(void) {
    ApiCall call;
    if (!in_isr()) {
        request_rotation();
    }
    sim::cpu::request_context_switch();
    sim::cpu::take_pending();
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if (switch_required != pdFALSE) {
        sim::cpu::request_context_switch();
    }
}

void xPortSysTickHandler(void) {
    ApiCall call;
    const uint32_t before = ulPortRaiseBASEPRI();
    const uint32_t wraps = sim::cpu::systick_take_wraps();
    // No recorded wrap still counts as one tick, so 0 and 1 both advance by 1, and 3 by 3.
    if (increment_tick(wraps == 0 ? 1 : wraps)) {
        sim::cpu::request_context_switch();
    }
    vPortSetBASEPRI(before);
}

}  // extern "C"
