// The linker script's symbols, host build: the heap section (205,348 bytes,
// starting 4 bytes past an 8-byte boundary, as the device's linker places
// it) and the end of the firmware image in flash.
#include <cstddef>
#include <cstdint>

asm(".section .bss.qoro_heap,\"aw\",@nobits\n"
    ".balign 8\n"
    ".skip 4\n"
    ".globl __heap_start__\n"
    "__heap_start__:\n"
    ".skip 205348\n"
    ".balign 8\n"
    ".globl __free_flash_start__\n"
    "__free_flash_start__:\n"
    ".skip 8\n"
    ".text\n");

extern "C" const size_t __heap_size_bytes__ = 205348;
