/*
 * What every container shares: memory from the firmware heap, size
 * arithmetic that cannot overflow silently, the hashes, and the misuse check.
 *
 * The functions are out of line on purpose: templates instantiated in any
 * translation unit (host tests included) still allocate from the one
 * firmware heap and still end in the firmware's abort and assert.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware heap: never null (exhaustion crashes there), zero-filled. */
void* containers_alloc(size_t size);
void* containers_realloc(void* ptr, size_t size);
void containers_free(void* ptr);
/* count * size bytes, or abort when the product overflows. */
void* containers_realloc_array(void* ptr, size_t count, size_t size);

/* Capacity for a need: need + need / 2, or abort when that overflows. */
size_t containers_grow_capacity(size_t need);
/* a + b, or abort when that overflows. */
size_t containers_size_add(size_t a, size_t b);

/* 32-bit FNV-1a of the bytes: the hash of strings and string keys. */
uint32_t containers_hash_bytes(const void* data, size_t size);
/* A mix of all 32 bits, so that aligned addresses spread over the buckets. */
uint32_t containers_hash_u32(uint32_t key);

/* The C library's assertion handler (the firmware defines it: crash with the text). */
void __assert_func(const char* file, int line, const char* func, const char* e)
    __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

/*
 * Misuse of a container (index out of range, broken terminator, null text):
 * the C library's assertion, always compiled in like every check here.
 */
#define containers_assert(e) ((e) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, #e))
