/*
 * Standard I/O of the C library, routed to the calling thread: printf,
 * puts, putchar and putc write to its standard output, fgetc and getchar
 * read its standard input. The functions keep their C library names;
 * nothing else is declared here.
 */
#pragma once

#include <stdio.h>
