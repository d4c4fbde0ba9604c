// The printf-family formatter of the platform, host build: the host C
// library's (on the device, the C library's own).
#include <cstdarg>
#include <cstdio>

extern "C" int qoro_platform_vsnprintf(char* str, size_t size, const char* format, va_list args) {
    return std::vsnprintf(str, size, format, args);
}
