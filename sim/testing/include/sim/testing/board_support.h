// Test support: boot a board with a closure as the firmware's main, and
// tasks whose body is a closure.
#pragma once

#include <cstdint>
#include <functional>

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

// Parks the calling task for good.
[[noreturn]] void park();

}  // namespace sim::testing
