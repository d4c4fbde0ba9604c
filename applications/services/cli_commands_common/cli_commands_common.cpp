/*
 * Prints uptime, echoed text and memory figures with printf, which goes to the calling thread's
 * standard output. The commands use neither the pipe nor the context, so they can be called with
 * null for both.
 */
#include "cli_commands_common.h"

#include <stdio.h>

#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_kernel.h"

extern "C" {

void cli_command_uptime(PipeSide*, QoroString*, void*) {
    const uint32_t seconds = qoro_get_tick() / qoro_kernel_get_tick_frequency();
    // Each remainder feeds the next smaller unit: 200000 s gives 02d, 27200 s left give 07h, 2000
    // s left give 33m 20s.
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
           static_cast<unsigned long>(seconds % 86400 / 3600),
           static_cast<unsigned long>(seconds % 3600 / 60),
           static_cast<unsigned long>(seconds % 60));
}

void cli_command_echo(PipeSide*, QoroString* args, void*) {
    printf("%s\r\n", qoro_string_get_cstr(args));
}

void cli_command_free(PipeSide*, QoroString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, QoroString*, void*) {
    memmgr_heap_printf_free_blocks();
}

}  // extern "C"
