#include "matter_manual_code.h"

#include <string.h>

#include "qoro/core/qoro_check.h"

namespace {

bool all_digits(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void matter_hyphenate_manual_code(char* buffer, size_t buf_size) {
    qoro_check(buffer != nullptr);
    qoro_check(buf_size >= MATTER_HYPHENATED_CODE_SIZE);
    // The terminator must lie inside the buffer before strlen may look.
    qoro_check(memchr(buffer, '\0', buf_size) != nullptr);
    size_t length = strlen(buffer);
    if (length == 0) {
        return;
    }
    qoro_check((length == 11 || length == 21) && all_digits(buffer, length));
    size_t position = 0;
    size_t step = 4;
    for (;;) {
        position += step;
        step = step == 4 ? 3 : 4;
        if (buffer[position] == '\0') {
            return;
        }
        // 21 digits and five hyphens end exactly at the buffer's 27th byte.
        memmove(buffer + position + 1, buffer + position, length - position + 1);
        buffer[position] = '-';
        ++length;
        ++position;
    }
}
