/* CRC-32 of IEEE 802.3 and zlib, as the key store's records carry it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `crc` is the result of the previous piece (0 to start), so a buffer may go in pieces. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
