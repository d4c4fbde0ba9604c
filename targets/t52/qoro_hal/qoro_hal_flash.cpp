/*
 * Reports the fixed flash base and derives the free area's start from a symbol's address.
 */
#include "qoro_hal_flash.h"

extern "C" uint8_t __free_flash_start__[];

uint32_t qoro_hal_flash_get_base(void) {
    return 0x8000000u;
}

uint32_t qoro_hal_flash_get_free_end_address(void) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__free_flash_start__));
}
