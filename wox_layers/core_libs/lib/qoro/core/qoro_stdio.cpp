// The C library's output and input functions on the calling thread's own
// standard output and input.
#include "qoro/core/qoro_stdio.h"

#include <stdarg.h>
#include <string.h>

#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_thread.h"

extern "C" {

// Formats the whole text first and then writes it one character at a time. The loop goes by the
// string's size, so a NUL produced by %c is written too. After a formatting error the string is
// empty: nothing is written and the negative count is returned.
int vprintf(const char* format, va_list args) {
    QoroString* text = qoro_string_alloc();
    const int count = qoro_string_vprintf(text, format, args);
    const char* characters = qoro_string_get_cstr(text);
    for (size_t i = 0; i < qoro_string_size(text); ++i) {
        qoro_thread_stdout_write(&characters[i], 1);
    }
    qoro_string_free(text);
    return count;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vprintf(format, args);
    va_end(args);
    return count;
}

// Returns the number of bytes written, line feed included: 4 for "abc".
int puts(const char* str) {
    size_t written = qoro_thread_stdout_write(str, strlen(str));
    written += qoro_thread_stdout_write("\n", 1);
    return static_cast<int>(written);
}

int putchar(int ch) {
    const char byte = static_cast<char>(ch);
    return static_cast<int>(qoro_thread_stdout_write(&byte, 1));
}

int putc(int ch, FILE*) { return putchar(ch); }

// Any stream other than stdout, null included, is left alone and still reports success.
int fflush(FILE* stream) {
    if (stream == stdout) {
        qoro_thread_stdout_flush();
    }
    return 0;
}

int fgetc(FILE* stream) {
    if (stream != stdin) {
        return -1;
    }
    // Unsigned, so that byte 0xE9 returns 233 and cannot be confused with the -1 for the end.
    unsigned char byte = 0;
    if (qoro_thread_stdin_read(reinterpret_cast<char*>(&byte), 1, QoroWaitForever) != 1) {
        return -1;  // the input's end
    }
    return byte;
}

int getchar(void) { return fgetc(stdin); }

}  // extern "C"
