/*
 * Turns hexadecimal text into bytes in three layers: a character to a nibble, two characters to a
 * byte, a string to a buffer. A bad digit travels up as false through each layer.
 */
#include "toolbox/hex.h"

#include "qoro/core/qoro_check.h"

extern "C" {

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    qoro_check(nibble);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    qoro_check(value);
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    // Both digits go into locals first, so a bad second digit cannot leave a half-built byte in
    // `value`.
    if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = static_cast<uint8_t>(hi_nibble * 16 + low_nibble);
    return true;
}

bool hex_string_to_bytes(const QoroString* string, uint8_t* bytes, size_t bytes_count,
                         size_t* bytes_written) {
    qoro_check(string);
    qoro_check(bytes);
    if (bytes_written) {
        *bytes_written = 0;
    }
    const char* text = qoro_string_get_cstr(string);
    size_t count = qoro_string_size(string) / 2;
    // Longer text is cut, not refused: "0aFF" with room for one byte writes 0x0A and returns true.
    if (count > bytes_count) {
        count = bytes_count;
    }
    bool converted = false;
    for (size_t i = 0; i < count; i++) {
        // Pairs converted before a bad one stay in the buffer: "0aZZ11" writes 0x0A, counts 1 and
        // returns false.
        converted = hex_char_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i]);
        if (!converted) {
            break;
        }
        if (bytes_written) {
            (*bytes_written)++;
        }
    }
    return converted;
}

}  // extern "C"
