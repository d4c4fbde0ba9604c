#include "sl_debug.h"

#include "qoro/core/qoro_check.h"

void assertEFM(const char*, int) { qoro_crash("AssertEFM"); }

// Text goes through the core's standard I/O and log, never the C library's streams.
int __wrap__write_r(void*, int, const void*, unsigned) { qoro_crash("write_r()"); }
