/*
 * The core's layer over the kernel: result and timeout types, ticks and
 * delays, the context tests, the scheduler lock and critical sections that
 * work in every context.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t {
    QoroStatusOk = 0,
    QoroStatusError = -1,
    QoroStatusErrorTimeout = -2,  /* a wait with a non-zero timeout failed */
    QoroStatusErrorResource = -3, /* a wait that was told not to wait failed */
    QoroStatusErrorParameter = -4,
    QoroStatusErrorNoMemory = -5,
    QoroStatusErrorISR = -6,
    QoroStatusReserved = 0x7FFFFFFF,
} QoroStatus;

/* The id of a thread: its kernel task handle. */
typedef void* QoroThreadId;

/* A timeout in kernel ticks of 1 ms. */
typedef uint32_t QoroWait;
#define QoroWaitForever ((QoroWait)0xFFFFFFFFu)

/* Options of thread-flag and event-flag waits. */
typedef enum : uint32_t {
    QoroFlagWaitAny = 0x00000000u,
    QoroFlagWaitAll = 0x00000001u,
    QoroFlagNoClear = 0x00000002u,
    /* A result with bit 31 set is an error. */
    QoroFlagError = 0x80000000u,
    QoroFlagErrorUnknown = 0xFFFFFFFFu,
    QoroFlagErrorTimeout = 0xFFFFFFFEu,
    QoroFlagErrorResource = 0xFFFFFFFDu,
    QoroFlagErrorParameter = 0xFFFFFFFCu,
    QoroFlagErrorISR = 0xFFFFFFFAu,
} QoroFlag;

typedef struct {
    uint32_t isrm;       /* BASEPRI before entry; 0 unless from_isr */
    bool from_isr;       /* entered in an interrupt or with interrupts masked */
    bool kernel_running; /* the scheduler was running at entry */
} __QoroCriticalInfo;

/* In an interrupt, or (once the scheduler runs) with interrupts masked. */
bool qoro_kernel_is_irq_or_masked(void);
bool qoro_kernel_is_running(void);

/* Scheduler lock: 0 locked now, 1 already locked, -1 not started. */
int32_t qoro_kernel_lock(void);
int32_t qoro_kernel_restore_lock(int32_t lock);

uint32_t qoro_kernel_get_tick_frequency(void);
uint32_t qoro_get_tick(void);
uint32_t qoro_ms_to_ticks(uint32_t milliseconds);

void qoro_delay_tick(uint32_t ticks);
void qoro_delay_ms(uint32_t milliseconds);
void qoro_delay_us(uint32_t microseconds);

__QoroCriticalInfo __qoro_critical_enter(void);
void __qoro_critical_exit(__QoroCriticalInfo info);

#ifdef __cplusplus
}

namespace qoro {
/* A critical section for the lifetime of a scope. */
class CriticalSection {
  public:
    CriticalSection() : info_(__qoro_critical_enter()) {}
    ~CriticalSection() { __qoro_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    __QoroCriticalInfo info_;
};
}  // namespace qoro
#endif
