// mbed TLS's threading on the core runtime, as the vendor's platform core
// installs it: each library mutex is a CMSIS-RTOS2 mutex; a mutex that cannot
// be made or freed is the vendor's assertion.
#include "sl_mbedtls.h"

#include "cmsis_os2.h"
#include "mbedtls/threading.h"
#include "sl_debug.h"

namespace {

void mutex_init(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr) {
        return;
    }
    mutex->mutex = osMutexNew(nullptr);
    if (mutex->mutex == nullptr) {
        assertEFM(__FILE__, __LINE__);
    }
}

void mutex_free(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) {
        return;
    }
    if (osMutexDelete(mutex->mutex) != osOK) {
        assertEFM(__FILE__, __LINE__);
    }
    mutex->mutex = nullptr;
}

int mutex_lock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) {
        return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    }
    return osMutexAcquire(mutex->mutex, osWaitForever) == osOK ? 0
                                                              : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) {
        return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    }
    return osMutexRelease(mutex->mutex) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

}  // namespace

extern "C" void sl_mbedtls_init(void) {
    // Also makes the library's global mutexes, the PSA key-slot mutex included.
    mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
}
