/* lwIP's compiler and platform glue for the chip build's compile check. */
#ifndef T52_LWIP_ARCH_CC_H
#define T52_LWIP_ARCH_CC_H

#include <stdint.h>

#include "qoro/core/qoro_check.h"
#include "qoro_hal_random.h"

/* Diagnostics have no sink here; assertions end in the crash routine with their text. */
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) qoro_crash(x)

static inline uint32_t t52_lwip_rand(void) {
    uint32_t value;
    qoro_hal_random_fill_buf((uint8_t*)&value, sizeof(value));
    return value;
}
#define LWIP_RAND() t52_lwip_rand()

#endif /* T52_LWIP_ARCH_CC_H */
