/*
 * Turns closures into the plain function pointers that the firmware's startup and the kernel's
 * task creation take. boot keeps its closure in main_body for run_main to call, while create_task
 * passes its own to task_trampoline through the task's context pointer.
 */
#include "sim/testing/board_support.h"

#include "sim/board.h"
#include "sim_startup.h"

namespace sim::testing {
namespace {

std::function<void()> main_body;

int run_main() {
    main_body();
    return 0;
}

struct TaskClosure {
    std::function<void()> body;
};

void task_trampoline(void* context) {
    auto* closure = static_cast<TaskClosure*>(context);
    closure->body();
    // A FreeRTOS task function must not return, so a task whose body has ended stays here.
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
    auto* closure = new TaskClosure{std::move(body)};
    auto* stack = new StackType_t[stack_words];
    auto* tcb = new StaticTask_t();
    return xTaskCreateStatic(task_trampoline, name, stack_words, closure, priority, stack, tcb);
}

void park() {
    for (;;) {
        // The loop suspends the task again should something resume it.
        vTaskSuspend(nullptr);
    }
}

}  // namespace sim::testing
