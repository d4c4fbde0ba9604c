/*
 * Runs a test's closures as firmware on the simulated board. boot stores the main body and powers
 * the board on, whose start-up code is handed run_main; boot_scheduler puts the kernel start
 * behind a setup step. create_task carries a closure through the kernel's single context pointer,
 * and task_trampoline calls it and then parks. The C hooks at the end give the kernel its static
 * task memory and tick, and turn an assertion into a recorded place and a halt.
 */
#include "sim/testing/kernel_support.h"

#include "sim/board.h"
#include "sim_startup.h"

namespace sim::testing {
namespace {

KernelAssertion assertion;
std::function<void()> main_body;

// Takes no argument, so the body comes from main_body, which boot must set before power-on.
int run_main() {
    main_body();
    return 0;
}

struct TaskClosure {
    std::function<void()> body;
};

// A FreeRTOS task function must not return, so a finished body ends in park().
void task_trampoline(void* context) {
    auto* closure = static_cast<TaskClosure*>(context);
    closure->body();
    park();
}

}  // namespace

void boot(std::function<void()> body) {
    main_body = std::move(body);
    Board::get().power_on([] { sim_startup_run(run_main); });
}

void boot_scheduler(std::function<void()> setup) {
    boot([setup = std::move(setup)] {
        setup();
        vTaskStartScheduler();
    });
}

TaskHandle_t create_task(const char* name, UBaseType_t priority, std::function<void()> body,
                         uint32_t stack_words) {
    // The kernel uses the stack and control block for as long as the task exists, and the
    // trampoline reads the closure, so all three are on the heap and outlive this call.
    auto* closure = new TaskClosure{std::move(body)};
    auto* stack = new StackType_t[stack_words];
    auto* tcb = new StaticTask_t();
    return xTaskCreateStatic(task_trampoline, name, stack_words, closure, priority, stack, tcb);
}

const KernelAssertion& kernel_assertion() { return assertion; }

// The loop suspends the task again should something resume it.
void park() {
    for (;;) {
        vTaskSuspend(nullptr);
    }
}

}  // namespace sim::testing

extern "C" {

void vAssertCalled(const char* file, int line) {
    sim::testing::assertion = {true, file, line};
    sim::Board::get().halt("FreeRTOS Assert");
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *words = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *words = configTIMER_TASK_STACK_DEPTH;
}

void SysTick_Handler(void) { xPortSysTickHandler(); }

}  // extern "C"
