/*
 * The firmware's print layer: bounded formatting with the platform's
 * printf-family formatter. snprintf and vsnprintf are the firmware's own
 * and may be used anywhere, interrupts included.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's formatter (C standard conversions). */
int qoro_platform_vsnprintf(char* str, size_t size, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
