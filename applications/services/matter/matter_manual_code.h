/* The manual pairing code as the other side shows it: digit groups of 4,
 * 3, 4, 3 ... joined by hyphens. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a 21-digit code with its five hyphens and the terminator. */
#define MATTER_HYPHENATED_CODE_SIZE 27u

/* Hyphenates the NUL-terminated code in `buffer` in place. An empty code
 * is left alone; anything but 11 or 21 digits, or a buffer smaller than
 * MATTER_HYPHENATED_CODE_SIZE, is a fatal check. */
void matter_hyphenate_manual_code(char* buffer, size_t buf_size);

#ifdef __cplusplus
}
#endif
