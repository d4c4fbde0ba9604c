// The kernel's application hooks for tests of the kernel without the core.
#include "sim/board.h"
#include "sim/testing/kernel_support.h"
#include "timers.h"

namespace sim::testing {
namespace {
KernelAssertion assertion;
}
const KernelAssertion& kernel_assertion() {
    return assertion;
}
}  // namespace sim::testing

extern "C" {

// The place is recorded before the halt, so kernel_assertion() has it whether or not the halt
// returns.
void vAssertCalled(const char* file, int line) {
    sim::testing::assertion = {true, file, line};
    sim::Board::get().halt("FreeRTOS Assert");
}

// With static allocation the kernel asks the application for this memory and goes on using it,
// hence the statics. The size is in stack words, not bytes.
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *words = configMINIMAL_STACK_SIZE;
}

// Needed because software timers are enabled; the timer task must not share the idle task's
// buffers, as both tasks live at once.
void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *words = configTIMER_TASK_STACK_DEPTH;
}

// The vector's name forwards to the kernel port's tick routine; without it kernel time would stand
// still.
void SysTick_Handler(void) {
    xPortSysTickHandler();
}

}  // extern "C"
