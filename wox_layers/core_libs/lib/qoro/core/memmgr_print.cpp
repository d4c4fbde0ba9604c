// The free-list printout ("free_blocks"), on the caller's standard output.
#include <stdio.h>
#include <stdlib.h>

#include "qoro/core/memmgr.h"
#include "qoro/core/memmgr_i.h"

extern "C" void memmgr_heap_printf_free_blocks(void) {
    size_t count = 0;
    MemmgrFreeBlock* blocks = __memmgr_heap_free_list_copy(&count);
    for (size_t i = 0; i < count; ++i) {
        printf("A %p S %lu\r\n", blocks[i].address, static_cast<unsigned long>(blocks[i].size));
    }
    free(blocks);
}
