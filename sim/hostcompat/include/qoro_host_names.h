/*
 * Forced into every firmware translation unit of the host build.
 *
 * On the device the firmware defines the C library's allocation, output and
 * abort entry points itself, and every library in the image calls them. In the
 * host process those names belong to the host's C library, which GoogleTest,
 * the sanitizers and the virtual board rely on, so firmware code is given its
 * own names for them here. The target build has no such header.
 */
#ifndef QORO_HOST_NAMES_H
#define QORO_HOST_NAMES_H

/* Declarations of the originals first, so that later includes are no-ops. */
#include <stddef.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
#include <cstdlib>
#include <cstdio>
#include <cstring>
extern "C" {
#endif

void* qoro_fw_malloc(size_t size);
void qoro_fw_free(void* ptr);
void* qoro_fw_realloc(void* ptr, size_t size);
void* qoro_fw_calloc(size_t count, size_t size);
char* qoro_fw_strdup(const char* s);

int qoro_fw_printf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
int qoro_fw_vprintf(const char* format, va_list args);
int qoro_fw_snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(__printf__, 3, 4)));
int qoro_fw_vsnprintf(char* str, size_t size, const char* format, va_list args);
int qoro_fw_puts(const char* str);
int qoro_fw_putchar(int ch);
int qoro_fw_putc(int ch, FILE* stream);
int qoro_fw_fflush(FILE* stream);
int qoro_fw_fgetc(FILE* stream);
int qoro_fw_getchar(void);

void qoro_fw_abort(void) __attribute__((noreturn));
int qoro_fw_main(void);

#ifdef __cplusplus
}
namespace std {
using ::qoro_fw_abort;
using ::qoro_fw_calloc;
using ::qoro_fw_fflush;
using ::qoro_fw_fgetc;
using ::qoro_fw_free;
using ::qoro_fw_getchar;
using ::qoro_fw_malloc;
using ::qoro_fw_printf;
using ::qoro_fw_putc;
using ::qoro_fw_putchar;
using ::qoro_fw_puts;
using ::qoro_fw_realloc;
using ::qoro_fw_snprintf;
using ::qoro_fw_vprintf;
using ::qoro_fw_vsnprintf;
}  // namespace std
#endif

#undef putc
#undef putchar
#undef getchar

#define malloc qoro_fw_malloc
#define free qoro_fw_free
#define realloc qoro_fw_realloc
#define calloc qoro_fw_calloc
#define strdup qoro_fw_strdup
#define printf qoro_fw_printf
#define vprintf qoro_fw_vprintf
#define snprintf qoro_fw_snprintf
#define vsnprintf qoro_fw_vsnprintf
#define puts qoro_fw_puts
#define putchar qoro_fw_putchar
#define putc qoro_fw_putc
#define fflush qoro_fw_fflush
#define fgetc qoro_fw_fgetc
#define getchar qoro_fw_getchar
#define abort qoro_fw_abort
#define main qoro_fw_main

#endif /* QORO_HOST_NAMES_H */
