// The platform's formatter on the chip: the C library's own string printer.
// The firmware defines vsnprintf itself (any context may format), so the C
// library's vsnprintf object must stay out of the image; its core, which
// formats into a string stream, is what that object calls too.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include "qoro_print.h"

extern "C" int _svfprintf_r(struct _reent* reent, FILE* stream, const char* format, va_list args);

extern "C" int qoro_platform_vsnprintf(char* str, size_t size, const char* format, va_list args) {
    char unused;
    FILE stream = {};
    stream._flags = __SWR | __SSTR;  // a fixed string: never grown, never flushed
    stream._file = -1;
    stream._bf._base = stream._p =
        reinterpret_cast<unsigned char*>(size > 0 ? str : &unused);
    const size_t room = size > 0 ? size - 1 : 0;
    stream._bf._size = stream._w = room > INT_MAX ? INT_MAX : static_cast<int>(room);
    const int length = _svfprintf_r(_REENT, &stream, format, args);
    if (size > 0) {
        *stream._p = '\0';
    }
    return length;
}
