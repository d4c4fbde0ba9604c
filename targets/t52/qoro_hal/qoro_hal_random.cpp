#include "qoro_hal_random.h"

#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro_hal_bus.h"
#include "si91x_device.h"

#define TAG "RNG"

namespace {

// The generator is switched on and off around each fill: without the lock,
// one caller's switch-off would land in the middle of another's reads.
QoroMutex* random_mutex = nullptr;

}  // namespace

void qoro_hal_random_init(void) {
    qoro_log_print_format(QoroLogLevelDebug, TAG, "Initializing RNG");
    qoro_hal_bus_enable(QoroHalBusHWRNG_PCLK);
    random_mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
}

void qoro_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    qoro_check(random_mutex != nullptr);
    qoro_check(qoro_mutex_acquire(random_mutex, QoroWaitForever) == QoroStatusOk);
    TRNG->TRNG_CTRL = TRNG->TRNG_CTRL | TRNG_CTRL_ENABLE_Msk;
    for (uint32_t done = 0; done < len;) {
        const uint32_t word = TRNG->TRNG_RAND;
        const uint32_t take = len - done < sizeof(word) ? len - done : sizeof(word);
        memcpy(buf + done, &word, take);
        done += take;
    }
    TRNG->TRNG_CTRL = 0;
    qoro_check(qoro_mutex_release(random_mutex) == QoroStatusOk);
}
