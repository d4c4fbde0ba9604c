/* Hooks the vendor SDK and the C library call into the firmware. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor SDK's assertion: a crash ("AssertEFM"). */
__attribute__((noreturn)) void assertEFM(const char* file, int line);
/* The C library's low-level write: no output may take that road. */
__attribute__((noreturn)) int __wrap__write_r(void* reent, int file, const void* data, unsigned size);

#ifdef __cplusplus
}
#endif
