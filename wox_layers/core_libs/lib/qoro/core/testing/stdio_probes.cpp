/*
 * Passes calls straight to the C library and hands back its results.
 */
#include "stdio_probes.h"

#include <stdio.h>

int stdio_probe_puts(const char* text) { return puts(text); }

int stdio_probe_printf_number(const char* prefix, int value) {
    return printf("%s%d", prefix, value);
}

int stdio_probe_putchar(int ch) { return putchar(ch); }

// The sum is 0 only if both flushes succeed, since EOF is negative.
int stdio_probe_fflush_any() { return fflush(stderr) + fflush(stdout); }

int stdio_probe_getchar() { return getchar(); }

int stdio_probe_fgetc_other_stream() { return fgetc(stderr); }
