/*
 * Draws the thread table in passes until told to stop. cli_command_top reads the tick, refreshes
 * one thread list, has print_pass format it and then sits in wait_interval, which reports whether
 * to go on. The same list serves all passes, because a list's first snapshot shows no CPU use yet
 * and later ones need it to compare with.
 */
#include "cli_command_top.h"

#include <stdio.h>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread_list.h"

namespace {

constexpr int kDefaultIntervalMs = 1000;
constexpr uint32_t kWaitStepMs = 100;

// Escape codes redraw in place: [1;1H moves to the top left, [0K clears the rest of a line that
// got shorter, and the closing [0J removes rows left below when there are fewer threads.
void print_pass(QoroThreadList* list, uint32_t tick, bool home) {
    if (home) {
        printf("\x1b[1;1H");
    }
    // Hours are not split into days: 90061 s shows as 25h1m1s.
    const uint32_t seconds = tick / qoro_kernel_get_tick_frequency();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n",
           qoro_thread_list_size(list),
           static_cast<double>(qoro_thread_list_get_isr_time(list) * 100.0f),
           static_cast<unsigned long>(seconds / 3600),
           static_cast<unsigned long>(seconds % 3600 / 60),
           static_cast<unsigned long>(seconds % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < qoro_thread_list_size(list); ++i) {
        const QoroThreadListItem* item = qoro_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id,
               item->name, item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu));
    }
    printf("\x1b[0J");
    fflush(stdout);
}

// False when the wait was cut short by Ctrl+C or a broken pipe.
bool wait_interval(PipeSide* pipe, uint32_t interval) {
    // 250 ms is waited as 100, 100 and 50, with a look at the pipe after each.
    while (interval > 0) {
        const uint32_t step = interval < kWaitStepMs ? interval : kWaitStepMs;
        qoro_delay_ms(step);
        interval -= step;
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

void cli_command_top(PipeSide* pipe, QoroString* args, void*) {
    int interval = kDefaultIntervalMs;
    (void)args_read_int_and_trim(args, &interval);
    QoroThreadList* list = qoro_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        const uint32_t tick = qoro_get_tick();
        qoro_thread_enumerate(list);
        print_pass(list, tick, interval != 0);
        // Testing for 0 or less first keeps a negative value out of the cast, where it would
        // become a wait of weeks.
        if (interval <= 0 || !wait_interval(pipe, static_cast<uint32_t>(interval))) {
            break;
        }
    }
    qoro_thread_list_free(list);
}

}  // extern "C"
