/*
 * Parses integers from NUL-terminated text without the C library. One parser does the work for the
 * three public functions: it skips white space, reads a sign, settles the base and collects digits
 * up to a limit given by the caller. A shared last step then narrows the result to the wanted type
 * and stores it. Errors are returned, and in that case neither output is touched.
 */
#include "toolbox/strint.h"

#include <stddef.h>

namespace {

bool is_space(char c) {
    // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_sign(char c) {
    return c == '+' || c == '-';
}

// 0 to 35, or -1 for a character that is no digit at all.
int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return -1;
}

bool has_prefix(const char* p, char lower) {
    // Setting bit 0x20 makes 'X' match 'x'. The second character is read only after a '0', so the
    // test never looks beyond the terminator.
    return p[0] == '0' && (p[1] | 0x20) == lower;
}

struct Parsed {
    StrintParseError error;
    uint32_t magnitude;
    bool negative;
    const char* end;
};

// `negative_limit` 0: no negative values.
Parsed parse(const char* str, uint8_t base, uint32_t positive_limit, uint32_t negative_limit) {
    const char* p = str;
    while (is_space(*p)) {
        p++;
    }
    bool negative = false;
    if (is_sign(*p)) {
        negative = *p == '-';
        p++;
        // Refuses "+-5", and for the unsigned types any minus, even "-0".
        if (is_sign(*p) || (negative && negative_limit == 0)) {
            return {StrintParseSignError, 0, false, nullptr};
        }
    }

    // A caller's base skips only its own prefix: with base 16, "0b12" is 0xb12.
    bool lone_zero_counts = false;
    if (base == 0) {
        if (has_prefix(p, 'x')) {
            base = 16;
            p += 2;
        } else if (has_prefix(p, 'b')) {
            base = 2;
            p += 2;
        } else if (*p == '0') {
            base = 8;
            p += 1;
            // The leading zero is consumed as the octal prefix, so it must be remembered as a
            // digit or "0" would count as empty.
            lone_zero_counts = true;
        } else {
            base = 10;
        }
    } else if ((base == 16 && has_prefix(p, 'x')) || (base == 2 && has_prefix(p, 'b'))) {
        p += 2;
    }

    // For int32 the negative limit is one larger, so -2147483648 is accepted while 2147483648
    // overflows.
    const uint32_t limit = negative ? negative_limit : positive_limit;
    uint32_t result = 0;
    const char* digits = p;
    for (;; p++) {
        const int digit = digit_value(*p);
        // The first character that is no digit of this base ends the number without an error:
        // "12ab" in base 10 gives 12 with `end` at 'a'. A caller that wants no trailing text must
        // check `end`.
        if (digit < 0 || digit >= base) {
            break;
        }
        // Tests before multiplying, so the product cannot wrap. With limit 65535 and base 10, a
        // result of 6553 leaves room for a last digit up to 5: "65535" passes and "65536"
        // overflows.
        if (result > limit / base || static_cast<uint32_t>(digit) > limit - result * base) {
            return {StrintParseOverflowError, 0, false, nullptr};
        }
        result = result * base + static_cast<uint32_t>(digit);
    }
    // Catches empty text, a lone sign and a bare "0x".
    if (p == digits && !lone_zero_counts) {
        return {StrintParseAbsentError, 0, false, nullptr};
    }
    return {StrintParseNoError, result, negative, p};
}

template <typename T>
StrintParseError finish(const Parsed& parsed, char** end, T* out) {
    if (parsed.error != StrintParseNoError) {
        return parsed.error;
    }
    if (end) {
        *end = const_cast<char*>(parsed.end);
    }
    if (out) {
        // A negative value is the two's complement of its magnitude.
        const uint32_t bits = parsed.negative ? 0u - parsed.magnitude : parsed.magnitude;
        *out = static_cast<T>(bits);
    }
    return StrintParseNoError;
}

}  // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return finish(parse(str, base, 0xFFFFFFFFu, 0), end, out);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return finish(parse(str, base, 0x7FFFFFFFu, 0x80000000u), end, out);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    // The 0xFFFF limit ensures that the later cast to 16 bits cuts nothing off.
    return finish(parse(str, base, 0xFFFFu, 0), end, out);
}

}  // extern "C"
