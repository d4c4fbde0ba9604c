/*
 * lwIP's operating-system types on the core runtime's kernel objects. Plain
 * C: lwIP's own sources include it. The objects are only named here.
 */
#ifndef LWIP_ARCH_SYS_ARCH_H
#define LWIP_ARCH_SYS_ARCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QoroMutex;
struct QoroSemaphore;
struct QoroMessageQueue;
struct QoroThread;

/* Null until created. */
typedef struct {
    struct QoroMutex* mut;
} sys_mutex_t;

typedef struct {
    struct QoroSemaphore* sem;
} sys_sem_t;

/* A queue of pointers. */
typedef struct {
    struct QoroMessageQueue* mbx;
} sys_mbox_t;

/* The core thread that runs an lwIP thread function. */
typedef struct {
    struct QoroThread* thread;
    void (*function)(void* arg);
    void* arg;
} ThreadWrapper;

typedef struct {
    ThreadWrapper* thread_handle;
} sys_thread_t;

typedef uint32_t sys_prot_t;

/* The thread body of every thread lwIP makes; `arg` is its ThreadWrapper. */
int32_t sys_thread_wrapper(void* arg);

#ifdef __cplusplus
}
#endif

#endif /* LWIP_ARCH_SYS_ARCH_H */
