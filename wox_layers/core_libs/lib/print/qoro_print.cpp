/*
 * Passes snprintf through vsnprintf to the platform's formatter and returns its result unchanged,
 * with C linkage for both.
 */
#include "qoro_print.h"

#include <stdio.h>

extern "C" {

int vsnprintf(char* str, size_t size, const char* format, va_list args) {
    return qoro_platform_vsnprintf(str, size, format, args);
}

int snprintf(char* str, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(str, size, format, args);
    va_end(args);
    return length;
}

}  // extern "C"
