// Test support for the core runtime: a board whose main brings up the
// cycle counter and the log with a sink that captures every byte.
#pragma once

#include <functional>
#include <string>

#include "sim/clock.h"
#include "sim/testing/board_support.h"

namespace sim::testing {

// Boots with the cycle counter on, the log initialised and captured, then `body`.
void boot_core(std::function<void()> body);
// The same, then `setup` and the scheduler's start.
void boot_core_scheduler(std::function<void()> setup);

// boot_core_scheduler with a task "test" (priority 5) that runs `body`, then
// lets woken tasks and interrupts settle for `settle_ticks`, sets `done` and
// parks.
void boot_test_task(std::function<void()> body, bool& done, uint32_t settle_ticks = 50);

// Boots as the firmware does: the reaper's queue, a thread "Init" that reaps
// ended threads, and a thread "test" (started by "Init") that runs `body`.
void boot_threads(std::function<void()> body);

// Runs the board until `flag` is set (true) or `within` has passed.
bool run_until_set(const bool& flag, Time within = 10 * kSecond);
// Runs the board until `flag` is set; fails the test, showing the log, when
// it is not set within `within` or the board halted.
void run_to(const bool& flag, Time within = 10 * kSecond);
// Runs `duration` of board time; fails the test, showing the log, when the
// board halted.
void run_without_halt(Time duration);
// Runs the board until it halts; true when it did and the log holds `message`.
bool halted_with(const std::string& message, Time within = 10 * kSecond);

// Everything the log's sinks received so far.
const std::string& log_text();
bool log_contains(const std::string& text);

}  // namespace sim::testing
