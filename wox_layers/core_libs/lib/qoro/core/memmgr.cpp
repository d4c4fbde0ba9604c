// The C library's allocation functions on the heap, and the heap's figures.
#include "qoro/core/memmgr.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro_hal_memory.h"

namespace {
// The 8-byte header in front of every block holds the block's size.
size_t usable_size(const void* ptr) {
    const uint32_t block_size = static_cast<const uint32_t*>(ptr)[-1] & 0x7FFFFFFFu;
    return block_size - 8u;
}
}  // namespace

extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* ptr) {
    vPortFree(ptr);
}

void* realloc(void* ptr, size_t size) {
    if (size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    // Always a new block, also when shrinking; the rest of it stays zero.
    void* moved = pvPortMalloc(size);
    if (ptr != nullptr) {
        const size_t old_size = usable_size(ptr);
        memcpy(moved, ptr, old_size < size ? old_size : size);
        vPortFree(ptr);
    }
    return moved;
}

void* calloc(size_t count, size_t size) {
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > UINT32_MAX) {
        // A product that does not fit the device's 32 bits would be a short block.
        qoro_crash("out of memory");
    }
    return pvPortMalloc(static_cast<size_t>(total));
}

char* strdup(const char* s) {
    qoro_check(s != nullptr);
    const size_t length = strlen(s);
    auto* copy = static_cast<char*>(pvPortMalloc(length + 1));
    memcpy(copy, s, length + 1);
    return copy;
}

void* _malloc_r(struct _reent*, size_t size) {
    return pvPortMalloc(size);
}

void _free_r(struct _reent*, void* ptr) {
    vPortFree(ptr);
}

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

void* memmgr_alloc_from_pool(size_t size) {
    void* pooled = qoro_hal_memory_alloc(size);
    return pooled != nullptr ? pooled : malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return qoro_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return qoro_hal_memory_max_pool_block();
}

}  // extern "C"
