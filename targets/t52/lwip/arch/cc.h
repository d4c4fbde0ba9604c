/* Compiler and platform definitions for lwIP. */
#ifndef LWIP_ARCH_CC_H
#define LWIP_ARCH_CC_H

#include <stdio.h>

#include "lwip_port.h"

/* The device is little-endian, and so is the host that runs the board. */
#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif

/* Only the statistics printout uses it; it goes to the caller's standard output. */
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        printf x;             \
    } while (0)

#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert_failed(x)

#endif /* LWIP_ARCH_CC_H */
