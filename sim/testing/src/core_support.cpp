/*
 * Boots the firmware core on the simulated board with a test's body on top, then moves simulated
 * time and checks the outcome. The boot functions are layers: boot_core readies the early hardware
 * layer and the log before its body runs, boot_core_scheduler and boot_threads start the scheduler
 * after their setup, and boot_test_task adds one task with a completion flag. The run functions
 * belong to the test's side: they advance time until a flag, a halt or a limit. Log output gathers
 * in one string that failure messages print and halted_with searches.
 */
#include "sim/testing/core_support.h"

#include <gtest/gtest.h>

#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_cortex.h"
#include "sim/board.h"
#include "task.h"

namespace sim::testing {
namespace {

// Nothing here empties it, so a later boot in the same process adds to the same text.
std::string captured;
std::function<void()> init_body;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

void boot_core(std::function<void()> body) {
    boot([body = std::move(body)] {
        qoro_hal_cortex_init_early();
        qoro_log_init();
        qoro_log_add_handler({capture, nullptr});
        body();
    });
}

// The test's own body (assertions, containers) runs on this task: its stack
// is the test's, not the firmware's, and sized for the sanitizers.
constexpr uint32_t kTestTaskStackWords = 4096;

// `done` is kept as a pointer and written after the body returns, so it must outlive the run. A
// second call replaces the stored body, flag and delay.
void boot_test_task(std::function<void()> body, bool& done, uint32_t settle_ticks) {
    static std::function<void()> stored;
    static bool* stored_done;
    static uint32_t stored_settle;
    stored = std::move(body);
    stored_done = &done;
    stored_settle = settle_ticks;
    boot_core_scheduler([] {
        create_task("test", 5, [] {
            stored();
            // The flag waits for the delay, so other tasks get simulated time to finish before the
            // test looks: with 50, `done` turns true 50 ticks after the body returns.
            if (stored_settle != 0) {
                vTaskDelay(stored_settle);
            }
            *stored_done = true;
            park();
        }, kTestTaskStackWords);
    });
}

void boot_core_scheduler(std::function<void()> setup) {
    boot_core([setup = std::move(setup)] {
        setup();
        vTaskStartScheduler();
    });
}

void boot_threads(std::function<void()> body) {
    // The thread bodies below capture nothing and get a null context, so they can reach the body
    // only through this variable.
    init_body = std::move(body);
    boot_core([] {
        qoro_thread_init();
        QoroThread* init = qoro_thread_alloc_ex(
            "Init", 1024,
            [](void*) -> int32_t {
                QoroThread* test = qoro_thread_alloc_ex(
                    "test", 4096,
                    [](void*) -> int32_t {
                        init_body();
                        // The thread stays alive after the body, waking once every 1000 ticks,
                        // instead of returning.
                        for (;;) {
                            qoro_delay_tick(1000);
                        }
                    },
                    nullptr);
                qoro_thread_start(test);
                qoro_thread_scrub();
            },
            nullptr);
        qoro_thread_start(init);
        vTaskStartScheduler();
    });
}

bool run_until_set(const bool& flag, Time within) {
    return Board::get().run_until([&flag] { return flag; }, within);
}

void run_to(const bool& flag, Time within) {
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(run_until_set(flag, within)) << log_text();
    ASSERT_FALSE(Board::get().halted()) << log_text();
}

void run_without_halt(Time duration) {
    Board::get().run_for(duration);
    ASSERT_FALSE(Board::get().halted()) << log_text();
}

bool halted_with(const std::string& message, Time within) {
    // The result can be dropped because the halt state is read again below; running out of time
    // gives false.
    Board::get().run_until([] { return Board::get().halted(); }, within);
    return Board::get().halted() && log_contains(message);
}

const std::string& log_text() {
    return captured;
}

bool log_contains(const std::string& text) {
    return captured.find(text) != std::string::npos;
}

}  // namespace sim::testing
