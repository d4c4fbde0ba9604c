/* Internal to the heap and its printout. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const void* address;
    uint32_t size;
} MemmgrFreeBlock;

MemmgrFreeBlock* __memmgr_heap_free_list_copy(size_t* count);

#ifdef __cplusplus
}
#endif
