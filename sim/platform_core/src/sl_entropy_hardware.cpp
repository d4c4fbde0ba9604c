// mbed TLS's entropy source on the device: the chip's true random number
// generator. Its own file, so that a program with a source of its own
// links that one instead.
#include <stddef.h>
#include <stdint.h>

#include "qoro_hal_random.h"
#include "sl_entropy_hardware.h"

int mbedtls_hardware_poll(void*, unsigned char* output, size_t len, size_t* olen) {
    // The generator fills at most 32 bits at a time; a u32 length is plenty.
    const uint32_t take = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
    qoro_hal_random_fill_buf(output, take);
    *olen = take;
    return 0;
}
