/*
 * QoroString: the system's growable, NUL-terminated text, passed around as a
 * pointer to a heap handle. Text of up to six characters lives in the handle
 * itself; longer text in a heap buffer whose capacity grows to need + need / 2
 * (need = length + 1) and shrinks only through reset and free.
 *
 * Positions and lengths count bytes. A search that finds nothing returns
 * SIZE_MAX. Null handles and positions past the end are assertions. A string
 * has no lock: a handle belongs to one thread at a time.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroString QoroString;

QoroString* qoro_string_alloc(void);
QoroString* qoro_string_alloc_set(const QoroString* source);
QoroString* qoro_string_alloc_set_str(const char* text);
QoroString* qoro_string_alloc_vprintf(const char* format, va_list args);
/* Frees the heap buffer, if any, and the handle. */
void qoro_string_free(QoroString* string);
/* Frees the heap buffer: the string is empty and inline again. */
void qoro_string_reset(QoroString* string);
/* The destination drops its text and takes the source's storage; the source handle is freed. */
void qoro_string_move(QoroString* destination, QoroString* source);

void qoro_string_set(QoroString* string, const QoroString* source);
void qoro_string_set_str(QoroString* string, const char* text);
/* At most `length` characters of the source from `offset` (at most the source's length). */
void qoro_string_set_n(QoroString* string, const QoroString* source, size_t offset, size_t length);

/* Valid until the next change of the string. */
const char* qoro_string_get_cstr(const QoroString* string);
size_t qoro_string_size(const QoroString* string);
bool qoro_string_empty(const QoroString* string);
/* The index must be below the length. */
char qoro_string_get_char(const QoroString* string, size_t index);

void qoro_string_push_back(QoroString* string, char c);
void qoro_string_cat(QoroString* string, const QoroString* other);
void qoro_string_cat_str(QoroString* string, const char* text);

/* Replace the text with the formatted text; return the formatter's count. */
int qoro_string_printf(QoroString* string, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int qoro_string_vprintf(QoroString* string, const char* format, va_list args);
/* Append the formatted text; return the formatter's count. */
int qoro_string_cat_printf(QoroString* string, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int qoro_string_cat_vprintf(QoroString* string, const char* format, va_list args);

/* Byte-wise, with the sign convention of strcmp. */
int qoro_string_cmp(const QoroString* string, const QoroString* other);
int qoro_string_cmp_str(const QoroString* string, const char* text);
bool qoro_string_equal(const QoroString* string, const QoroString* other);
bool qoro_string_equal_str(const QoroString* string, const char* text);
bool qoro_string_start_with(const QoroString* string, const QoroString* prefix);

/* First index at or after `start` (at most the length), else SIZE_MAX; an empty text is found at
 * `start`. */
size_t qoro_string_search_str(const QoroString* string, const char* text, size_t start);
/* First index of the character at or after `start` (at most the length), else SIZE_MAX. */
size_t qoro_string_search_char(const QoroString* string, char c, size_t start);

/* Replaces `count` characters at `position` with the text; both must lie within the string. */
void qoro_string_replace_at(QoroString* string, size_t position, size_t count, const char* text);
/* Keeps the first `index` characters. */
void qoro_string_left(QoroString* string, size_t index);
/* Drops the first `index` characters. */
void qoro_string_right(QoroString* string, size_t index);
/* qoro_string_right with `index`, then qoro_string_left with `size`. */
void qoro_string_mid(QoroString* string, size_t index, size_t size);
/* Removes every leading and trailing character that occurs in `chars`. */
void qoro_string_trim(QoroString* string, const char* chars);

size_t qoro_string_hash(const QoroString* string);

#ifdef __cplusplus
}
#endif
