// Firmware-side calls of the C library's I/O, for tests of its routing.
#pragma once

int stdio_probe_puts(const char* text);
int stdio_probe_printf_number(const char* prefix, int value);
int stdio_probe_putchar(int ch);
int stdio_probe_fflush_any();
int stdio_probe_getchar();
int stdio_probe_fgetc_other_stream();
