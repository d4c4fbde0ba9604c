/*
 * Puts a C interface over StringStorage: a handle is a small heap object whose storage does the
 * text work, while the functions here check the handle, measure C texts and pass pointer and
 * length on. Formatting meets in string_format, which replaces the text; the appending calls run
 * it on a temporary storage first. A handle starts in qoro_string_alloc and ends in
 * qoro_string_free or as the source of qoro_string_move.
 */
#include "qoro/core/qoro_string.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_string_i.h"

using containers::StringStorage;

namespace {

// Formats into the current capacity; when the text does not fit, grows to
// the reported length plus one and formats again.
int string_format(StringStorage& storage, const char* format, va_list args) {
    assert(format);
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // fresh for a second one.
    va_list first;
    va_copy(first, args);
    int length = vsnprintf(storage.data(), storage.capacity(), format, first);
    va_end(first);
    // The reported length leaves out the NUL, so a length equal to the capacity is already too
    // long: a capacity of 7 holds 6 characters, and a text of 7 needs reserve(8).
    if (length >= 0 && static_cast<size_t>(length) >= storage.capacity()) {
        // The first pass may have overwritten the old text: empty it before growing.
        storage.set_size(0);
        storage.reserve(static_cast<size_t>(length) + 1);
        length = vsnprintf(storage.data(), storage.capacity(), format, args);
    }
    // A formatting error leaves an empty string and passes the negative count on.
    storage.set_size(length >= 0 ? static_cast<size_t>(length) : 0);
    return length;
}

// Formats into a storage of its own, so the arguments may point into the text that is being
// extended. After a formatting error the temporary is empty: the old text stays as it was and the
// negative count is returned.
int string_cat_format(StringStorage& storage, const char* format, va_list args) {
    StringStorage formatted;
    formatted.init();
    const int length = string_format(formatted, format, args);
    storage.append(formatted.c_str(), formatted.size());
    // Gives back the heap buffer that a longer text needed.
    formatted.clear();
    return length;
}

}  // namespace

extern "C" {

QoroString* qoro_string_alloc(void) {
    auto* string = static_cast<QoroString*>(malloc(sizeof(QoroString)));
    // malloc runs no constructor, so init has to make the storage valid before any other call
    // touches it.
    string->storage.init();
    return string;
}

QoroString* qoro_string_alloc_set(const QoroString* source) {
    QoroString* string = qoro_string_alloc();
    qoro_string_set(string, source);
    return string;
}

QoroString* qoro_string_alloc_set_str(const char* text) {
    QoroString* string = qoro_string_alloc();
    qoro_string_set_str(string, text);
    return string;
}

// The formatter's count is dropped here, so a formatting error shows only as an empty string.
QoroString* qoro_string_alloc_vprintf(const char* format, va_list args) {
    QoroString* string = qoro_string_alloc();
    qoro_string_vprintf(string, format, args);
    return string;
}

void qoro_string_free(QoroString* string) {
    assert(string);
    // Must come before the handle is freed, since the handle holds the only way to the heap
    // buffer.
    string->storage.clear();
    free(string);
}

void qoro_string_reset(QoroString* string) {
    assert(string);
    string->storage.clear();
}

void qoro_string_move(QoroString* destination, QoroString* source) {
    assert(destination);
    assert(source);
    // Moving a string onto itself would end in freeing the handle that the caller goes on using.
    assert(destination != source);
    destination->storage.take(source->storage);
    // Only the handle is freed; its storage now belongs to the destination.
    free(source);
}

void qoro_string_set(QoroString* string, const QoroString* source) {
    assert(string);
    assert(source);
    string->storage.set(source->storage.c_str(), source->storage.size());
}

void qoro_string_set_str(QoroString* string, const char* text) {
    assert(string);
    assert(text);
    string->storage.set(text, strlen(text));
}

// The length is cut to what is left after the offset: offset 2 and length 10 on "hello" give
// "llo". An offset equal to the size is allowed and gives an empty string.
void qoro_string_set_n(QoroString* string, const QoroString* source, size_t offset, size_t length) {
    assert(string);
    assert(source);
    const size_t source_size = source->storage.size();
    assert(offset <= source_size);
    // Cannot wrap below zero, because the offset has just been checked against the size.
    const size_t available = source_size - offset;
    string->storage.set(source->storage.c_str() + offset, length < available ? length : available);
}

const char* qoro_string_get_cstr(const QoroString* string) {
    assert(string);
    return string->storage.c_str();
}

size_t qoro_string_size(const QoroString* string) {
    assert(string);
    return string->storage.size();
}

bool qoro_string_empty(const QoroString* string) {
    return qoro_string_size(string) == 0;
}

char qoro_string_get_char(const QoroString* string, size_t index) {
    assert(string);
    // Stops short of the closing NUL, which is not a character of the string.
    assert(index < string->storage.size());
    return string->storage.c_str()[index];
}

void qoro_string_push_back(QoroString* string, char c) {
    assert(string);
    string->storage.push_back(c);
}

void qoro_string_cat(QoroString* string, const QoroString* other) {
    assert(string);
    assert(other);
    string->storage.append(other->storage.c_str(), other->storage.size());
}

void qoro_string_cat_str(QoroString* string, const char* text) {
    assert(string);
    assert(text);
    string->storage.append(text, strlen(text));
}

// The arguments must not point into this string's own text, because the formatting writes over it
// while reading them.
int qoro_string_printf(QoroString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = qoro_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int qoro_string_vprintf(QoroString* string, const char* format, va_list args) {
    assert(string);
    return string_format(string->storage, format, args);
}

int qoro_string_cat_printf(QoroString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = qoro_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int qoro_string_cat_vprintf(QoroString* string, const char* format, va_list args) {
    assert(string);
    return string_cat_format(string->storage, format, args);
}

// The other string is handed over without its length, so for this comparison its text ends at the
// first NUL. qoro_string_equal passes the size as well and can therefore tell apart strings that
// compare as 0 here.
int qoro_string_cmp(const QoroString* string, const QoroString* other) {
    assert(other);
    return qoro_string_cmp_str(string, other->storage.c_str());
}

int qoro_string_cmp_str(const QoroString* string, const char* text) {
    assert(string);
    return string->storage.compare(text);
}

bool qoro_string_equal(const QoroString* string, const QoroString* other) {
    assert(string);
    assert(other);
    return string->storage.equals(other->storage.c_str(), other->storage.size());
}

bool qoro_string_equal_str(const QoroString* string, const char* text) {
    assert(string);
    assert(text);
    return string->storage.equals(text, strlen(text));
}

bool qoro_string_start_with(const QoroString* string, const QoroString* prefix) {
    assert(string);
    assert(prefix);
    return string->storage.starts_with(prefix->storage.c_str(), prefix->storage.size());
}

// To step through all matches of a non-empty text, pass the last index plus one; that is at most
// the length and so still a valid start.
size_t qoro_string_search_str(const QoroString* string, const char* text, size_t start) {
    assert(string);
    return string->storage.find(text, start);
}

size_t qoro_string_search_char(const QoroString* string, char c, size_t start) {
    assert(string);
    return string->storage.find(c, start);
}

// A count of 0 inserts the text and an empty text deletes. Replacing 2 characters at position 1 of
// "abcd" with "X" gives "aXd".
void qoro_string_replace_at(QoroString* string, size_t position, size_t count, const char* text) {
    assert(string);
    assert(text);
    string->storage.replace(position, count, text, strlen(text));
}

void qoro_string_left(QoroString* string, size_t index) {
    assert(string);
    string->storage.keep_left(index);
}

void qoro_string_right(QoroString* string, size_t index) {
    assert(string);
    string->storage.drop_left(index);
}

// The order matters, because the size counts from the new start: index 2 and size 3 on "abcdef"
// leave first "cdef" and then "cde". Cutting to 3 first would leave only "c".
void qoro_string_mid(QoroString* string, size_t index, size_t size) {
    qoro_string_right(string, index);
    qoro_string_left(string, size);
}

void qoro_string_trim(QoroString* string, const char* chars) {
    assert(string);
    string->storage.trim(chars);
}

size_t qoro_string_hash(const QoroString* string) {
    assert(string);
    return string->storage.hash();
}

}  // extern "C"
