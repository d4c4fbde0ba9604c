/*
 * The one heap of the system and its figures. malloc, free, realloc, calloc
 * and strdup are defined on it; allocation never returns null (exhaustion,
 * a zero-byte request and use from an interrupt are fatal) and new blocks
 * are zero-filled.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
/* Largest free block, header included. */
size_t memmgr_heap_get_max_free_block(void);
/* The free list on the caller's standard output, head first. */
void memmgr_heap_printf_free_blocks(void);

/* The hardware layer's secondary pool if it has one, else the heap; never released. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

/* The kernel's heap interface. */
void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
