/* Normal and recursive mutexes with the kernel's priority inheritance. */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A normal mutex blocks even its own owner on a second acquire; a recursive one counts, and needs
   one release per acquire. */
typedef enum : uint8_t {
    QoroMutexTypeNormal = 0,
    QoroMutexTypeRecursive = 1,
} QoroMutexType;

typedef struct QoroMutex QoroMutex;

QoroMutex* qoro_mutex_alloc(QoroMutexType type);
void qoro_mutex_free(QoroMutex* instance);
QoroStatus qoro_mutex_acquire(QoroMutex* instance, QoroWait timeout);
QoroStatus qoro_mutex_release(QoroMutex* instance);
QoroThreadId qoro_mutex_get_owner(QoroMutex* instance);

#ifdef __cplusplus
}
#endif
