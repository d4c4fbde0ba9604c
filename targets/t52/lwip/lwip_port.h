/*
 * What lwIP needs of the platform besides its sys layer: its share of the
 * firmware heap, random numbers and the core-lock check. Plain C: lwIP's own
 * sources include it through lwipopts.h.
 */
#ifndef LWIP_PORT_H
#define LWIP_PORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* lwIP's heap: the firmware heap, but null once lwIP holds MEM_SIZE bytes. */
void* lwip_port_mem_malloc(size_t size);
void* lwip_port_mem_calloc(size_t count, size_t size);
void lwip_port_mem_free(void* ptr);
/* Bytes lwIP holds on the firmware heap now (headers included). */
size_t lwip_port_mem_get_used(void);

/* A word from the hardware random generator. */
uint32_t lwip_port_rand(void);

/* A fatal check unless the calling thread holds lwIP's core lock; before
 * tcpip_init has made the lock, lwIP is still single-threaded. */
void lwip_port_assert_core_locked(void);

/* Ends in the crash routine with `message` as its text. */
__attribute__((noreturn)) void lwip_port_assert_failed(const char* message);

#ifdef __cplusplus
}
#endif

#endif /* LWIP_PORT_H */
