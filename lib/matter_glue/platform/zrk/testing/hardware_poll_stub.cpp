// mbed TLS's entropy hook, which the crypto layer's tests never reach (the PAL
// takes its randomness from the TRNG directly) but the library links.
#include <stddef.h>

extern "C" int mbedtls_hardware_poll(void*, unsigned char*, size_t, size_t* olen) {
    *olen = 0;
    return -1;
}
