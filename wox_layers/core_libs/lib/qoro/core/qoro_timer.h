/*
 * Software timers: one kernel timer each, whose callback runs in the kernel's
 * timer task "TimersSrv" (priority 30), so it must be short and never block.
 * Services use event-loop timers instead. Nothing here may be called from an
 * interrupt or with interrupts masked.
 */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroTimer QoroTimer;

typedef void (*QoroTimerCallback)(void* context);

typedef enum : uint8_t {
    QoroTimerTypeOnce = 0,
    QoroTimerTypePeriodic = 1,
} QoroTimerType;

/* The timer is dormant until started. */
QoroTimer* qoro_timer_alloc(QoroTimerCallback func, QoroTimerType type, void* context);
/* Returns once the timer task has deleted the timer: no callback comes after it.
 * Not from a timer callback. */
void qoro_timer_free(QoroTimer* instance);
/* (Re)starts the timer: it expires `ticks` after the timer task handles the start.
 * `ticks` must not be QoroWaitForever, and 0 is refused by the kernel. */
QoroStatus qoro_timer_start(QoroTimer* instance, uint32_t ticks);
QoroStatus qoro_timer_stop(QoroTimer* instance);
/* Returns once the timer task has handled every command posted before. Not from
 * a timer callback. */
void qoro_timer_flush(void);

/* Run by the timer task: the kernel timer's callback and the flush's last step. */
void qoro_timer_callback(void* hTimer);
void qoro_timer_flush_epilogue(void* context, uint32_t arg);

#ifdef __cplusplus
}
#endif
