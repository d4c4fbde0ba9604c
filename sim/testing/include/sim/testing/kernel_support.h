// Test support for code that runs on the kernel stand-in without the core
// runtime: the application hooks of the kernel and a few helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"

namespace sim::testing {

// Powers the board on with `body` as the firmware's main (reset context).
void boot(std::function<void()> body);

// Boots with `setup` run before the scheduler starts, then starts it.
void boot_scheduler(std::function<void()> setup);

// A task whose memory comes from the host and whose body is a closure.
TaskHandle_t create_task(const char* name, UBaseType_t priority, std::function<void()> body,
                         uint32_t stack_words = 512);

// The kernel assertion that halted the board, if any.
struct KernelAssertion {
    bool fired = false;
    std::string file;
    int line = 0;
};
const KernelAssertion& kernel_assertion();

// Parks the calling task for good.
[[noreturn]] void park();

}  // namespace sim::testing
