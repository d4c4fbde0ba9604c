/*
 * Takes arguments off the front of a command's text, one word at a time. Each reader measures the
 * first word and converts or copies it; the integer and string readers then cut it from the text,
 * so calls in sequence walk through the arguments. The hex reader leaves its word in place.
 */
#include "cli/cli_args.h"

#include "qoro/core/qoro_check.h"
#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kTrimmed = " \n\r\t";

// Keeps the text from index `length` on, then trims: "12 abc" with length 2 becomes " abc", then
// "abc".
void drop_first_word(QoroString* args, size_t length) {
    qoro_string_right(args, length);
    qoro_string_trim(args, kTrimmed);
}

}  // namespace

extern "C" {

size_t args_get_first_word_length(QoroString* args) {
    qoro_check(args != nullptr);
    const size_t space = qoro_string_search_char(args, ' ', 0);
    return space == SIZE_MAX ? qoro_string_size(args) : space;
}

bool args_read_int_and_trim(QoroString* args, int* value) {
    qoro_check(value != nullptr);
    // Zero for an empty text and also for one that starts with a space.
    const size_t length = args_get_first_word_length(args);
    if (length == 0) {
        return false;
    }
    int32_t parsed = 0;
    if (strint_to_int32(qoro_string_get_cstr(args), nullptr, &parsed, 0) != StrintParseNoError) {
        return false;
    }
    *value = parsed;
    drop_first_word(args, length);
    return true;
}

bool args_read_string_and_trim(QoroString* args, QoroString* word) {
    qoro_check(word != nullptr);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) {
        return false;
    }
    // The word is copied out before the cut below removes it from `args`.
    qoro_string_set_n(word, args, 0, length);
    drop_first_word(args, length);
    return true;
}

bool args_read_hex_bytes(QoroString* args, uint8_t* bytes, size_t bytes_count) {
    qoro_check(bytes != nullptr || bytes_count == 0);
    const size_t length = args_get_first_word_length(args);
    // The exact length is required before anything is converted: 16 bytes need a word of 32
    // characters.
    if (length != bytes_count * 2) {
        return false;
    }
    if (bytes_count == 0) {
        return true;
    }
    // The word is the text's first 2 x bytes_count characters: convert in place, no copy of
    // what may be key material.
    size_t written = 0;
    return hex_string_to_bytes(args, bytes, bytes_count, &written) && written == bytes_count;
}

}  // extern "C"
