/*
 * Puts normal and recursive FreeRTOS mutexes behind one type. The kind is chosen at allocation and
 * later read back from the kernel object, so acquire and release pick the matching kernel call
 * themselves. Allocating or freeing in an interrupt is fatal, while acquire and release return an
 * error status there and the owner can still be queried.
 */
#include "qoro/core/qoro_mutex.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "semphr.h"
#include "si91x_device.h"

struct QoroMutex {
    StaticSemaphore_t container;
};

namespace {

// Looks only at the active exception: a thread that has masked interrupts still counts as a thread
// here.
bool in_interrupt() {
    return __get_IPSR() != 0;
}

// The static semaphore's address is its handle, which qoro_mutex_alloc verifies; a null mutex is
// fatal.
SemaphoreHandle_t handle_of(QoroMutex* instance) {
    qoro_check(instance != nullptr);
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

// The kernel needs its trace facility enabled to provide this query.
bool is_recursive(SemaphoreHandle_t handle) {
    return ucQueueGetQueueType(handle) == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

QoroStatus failed_wait(QoroWait timeout) {
    return timeout != 0 ? QoroStatusErrorTimeout : QoroStatusErrorResource;
}

}  // namespace

extern "C" {

QoroMutex* qoro_mutex_alloc(QoroMutexType type) {
    qoro_check(!in_interrupt());
    auto* instance = static_cast<QoroMutex*>(malloc(sizeof(QoroMutex)));
    SemaphoreHandle_t handle = nullptr;
    if (type == QoroMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&instance->container);
    } else if (type == QoroMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    } else {
        qoro_crash();
    }
    qoro_check(handle == handle_of(instance));
    return instance;
}

void qoro_mutex_free(QoroMutex* instance) {
    qoro_check(!in_interrupt());
    vSemaphoreDelete(handle_of(instance));
    free(instance);
}

// A recursive mutex may be taken again by its owner and is freed only after as many releases. A
// timeout of 0 tries once and gives QoroStatusErrorResource if the mutex is taken.
QoroStatus qoro_mutex_acquire(QoroMutex* instance, QoroWait timeout) {
    SemaphoreHandle_t handle = handle_of(instance);
    if (in_interrupt()) {
        return QoroStatusErrorISR;
    }
    const BaseType_t taken = is_recursive(handle) ? xSemaphoreTakeRecursive(handle, timeout)
                                                  : xSemaphoreTake(handle, timeout);
    return taken == pdTRUE ? QoroStatusOk : failed_wait(timeout);
}

QoroStatus qoro_mutex_release(QoroMutex* instance) {
    SemaphoreHandle_t handle = handle_of(instance);
    if (in_interrupt()) {
        return QoroStatusErrorISR;
    }
    const BaseType_t given =
        is_recursive(handle) ? xSemaphoreGiveRecursive(handle) : xSemaphoreGive(handle);
    // Giving a recursive mutex fails when the caller is not its owner, which ends up as
    // QoroStatusErrorResource.
    return given == pdTRUE ? QoroStatusOk : QoroStatusErrorResource;
}

// Null while nobody holds the mutex. The answer may be outdated at once unless the caller is the
// owner or keeps other tasks from running.
QoroThreadId qoro_mutex_get_owner(QoroMutex* instance) {
    SemaphoreHandle_t handle = handle_of(instance);
    return in_interrupt() ? xSemaphoreGetMutexHolderFromISR(handle)
                          : xSemaphoreGetMutexHolder(handle);
}

}  // extern "C"
