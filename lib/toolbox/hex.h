/* Hexadecimal text to bytes, for command arguments. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* '0'-'9', 'A'-'F', 'a'-'f'; anything else gives false and leaves `nibble` alone. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
/* hi * 16 + low when both are hex digits; else false and `value` is left alone. */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
/*
 * Converts character pairs from the start: at most half the length (an odd
 * last character is ignored) and at most `bytes_count` bytes, stopping at the
 * first pair that is not two hex digits. `bytes_written`, when given, counts
 * the bytes converted. True when the last conversion made succeeded, so an
 * empty string or a `bytes_count` of 0 gives false.
 */
bool hex_string_to_bytes(const QoroString* string, uint8_t* bytes, size_t bytes_count,
                         size_t* bytes_written);

#ifdef __cplusplus
}
#endif
