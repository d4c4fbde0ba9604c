/*
 * Hands the containers' memory requests to the C allocator and does their size arithmetic and
 * hashing. A sum or product that would wrap ends in abort, instead of yielding a block that is too
 * small.
 */
#include "containers/containers_core.h"

#include <stdlib.h>

extern "C" {

void* containers_alloc(size_t size) {
    return malloc(size);
}

void* containers_realloc(void* ptr, size_t size) {
    return realloc(ptr, size);
}

void containers_free(void* ptr) {
    free(ptr);
}

void* containers_realloc_array(void* ptr, size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        abort();
    }
    return realloc(ptr, bytes);
}

size_t containers_grow_capacity(size_t need) {
    return containers_size_add(need, need / 2);
}

size_t containers_size_add(size_t a, size_t b) {
    size_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        abort();
    }
    return sum;
}

uint32_t containers_hash_bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

// Each step can be undone, so two different keys never give the same result; zero stays zero.
uint32_t containers_hash_u32(uint32_t key) {
    key ^= key >> 16;
    key *= 0x85EBCA6Bu;
    key ^= key >> 13;
    key *= 0xC2B2AE35u;
    key ^= key >> 16;
    return key;
}

}  // extern "C"
