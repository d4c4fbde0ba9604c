/*
 * Argument readers on the argument text of a command: words separated by a
 * single space, read from the front.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the first space, or the whole length when there is none. */
size_t args_get_first_word_length(QoroString* args);
/* A signed 32-bit integer at the start ("0x", "0b", leading 0 or decimal). On success the first
 * word is removed and the rest trimmed of " \n\r\t"; on failure nothing changes. */
bool args_read_int_and_trim(QoroString* args, int* value);
/* The first word into `word`, removed from `args`, the rest trimmed; false when it is empty. */
bool args_read_string_and_trim(QoroString* args, QoroString* word);
/* True only if the first word is exactly 2 x `bytes_count` hex digits, converted into `bytes`.
 * The word stays in `args`. */
bool args_read_hex_bytes(QoroString* args, uint8_t* bytes, size_t bytes_count);

#ifdef __cplusplus
}
#endif
