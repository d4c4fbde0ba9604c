/* mbed TLS's mutex type on this target: a CMSIS-RTOS2 mutex of the core. */
#ifndef QORO_MBEDTLS_THREADING_ALT_H
#define QORO_MBEDTLS_THREADING_ALT_H

typedef struct {
    void* mutex; /* osMutexId_t */
} mbedtls_threading_mutex_t;

#endif
