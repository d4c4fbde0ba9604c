/*
 * Strict integer parsing for command arguments: white space, an optional
 * sign, a base prefix, digits; overflow is an error, not a clamp.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/*
 * Base 0 detects the base: "0x"/"0X" hexadecimal, "0b"/"0B" binary, a leading
 * 0 octal, else decimal. An explicit base skips only its own prefix ("0x" for
 * 16, "0b" for 2). On success `end` (when given) points past the number and
 * `out` (when given) holds the value; on an error neither is touched.
 */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
