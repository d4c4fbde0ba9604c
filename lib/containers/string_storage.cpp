/*
 * Holds a text either inside the object or in a heap buffer, with a null heap pointer as the only
 * mark of the inline form, and edits it in place. A growing edit verifies the text with check(),
 * makes room through reserve(), moves the bytes and ends with set_size(), which records the length
 * and writes the NUL. Since reserve() may move the characters, pointers obtained earlier are stale
 * after such an edit. Shortening edits need no room and keep the buffer.
 */
#include "containers/string_storage.h"

#include <string.h>

#include "containers/containers_core.h"

namespace containers {

// Frees nothing, so calling it on a text that owns a heap buffer would lose that buffer.
void StringStorage::init() {
    memset(&body_, 0, sizeof(body_));
    heap_ptr_ = nullptr;
}

void StringStorage::clear() {
    containers_free(heap_ptr_);
    init();
}

void StringStorage::take(StringStorage& source) {
    // Taking from itself would free the buffer and then adopt it again.
    containers_assert(&source != this);
    containers_free(heap_ptr_);
    body_ = source.body_;
    heap_ptr_ = source.heap_ptr_;
    // init() and not clear(): the buffer now belongs to this text and must not be freed through
    // the source.
    source.init();
}

size_t StringStorage::size() const {
    return is_inline() ? static_cast<uint8_t>(body_.text[kInlineLengthByte]) : body_.heap.size;
}

size_t StringStorage::capacity() const {
    return is_inline() ? kInlineCapacity : body_.heap.capacity;
}

const char* StringStorage::c_str() const {
    return is_inline() ? body_.text : heap_ptr_;
}

char* StringStorage::data() {
    return is_inline() ? body_.text : heap_ptr_;
}

// The text must end at its length and fit its capacity.
void StringStorage::check() const {
    // Strictly below, as the NUL needs a byte too: six characters are the most for the inline
    // capacity of 7.
    containers_assert(size() < capacity());
    containers_assert(c_str()[size()] == '\0');
}

bool StringStorage::holds(const char* text) const {
    const char* begin = c_str();
    // Compares against the capacity, not the size, so a pointer to the NUL or the unused space
    // behind it also counts as own.
    return text >= begin && text < begin + capacity();
}

char* StringStorage::reserve(size_t need) {
    if (need <= capacity()) {
        return data();
    }
    // A seventh character needs 8 bytes with its NUL, more than the inline 7, and gives a buffer
    // of 8 + 4 = 12.
    const size_t new_capacity = containers_grow_capacity(need);
    if (is_inline()) {
        // The inline characters share their bytes with the heap size and capacity. The length must
        // be read and the text copied out before either field is written.
        const size_t length = size();
        auto* buffer = static_cast<char*>(containers_alloc(new_capacity));
        memcpy(buffer, body_.text, length + 1);
        body_.heap.size = length;
        heap_ptr_ = buffer;
    } else {
        heap_ptr_ = static_cast<char*>(containers_realloc(heap_ptr_, new_capacity));
    }
    body_.heap.capacity = new_capacity;
    return heap_ptr_;
}

void StringStorage::set_size(size_t size) {
    containers_assert(size < capacity());
    if (is_inline()) {
        // For "abcdef" the characters fill bytes 0 to 5, the NUL byte 6 and the length byte 7, so
        // the two writes never collide.
        body_.text[kInlineLengthByte] = static_cast<char>(size);
        body_.text[size] = '\0';
    } else {
        body_.heap.size = size;
        heap_ptr_[size] = '\0';
    }
}

void StringStorage::set(const char* text, size_t length) {
    containers_assert(text != nullptr);
    check();
    // Text taken from this string is no longer than it, so reserve() keeps
    // the buffer in place; memmove copes with the overlap.
    char* buffer = reserve(containers_size_add(length, 1));
    memmove(buffer, text, length);
    set_size(length);
}

void StringStorage::append(const char* text, size_t length) {
    containers_assert(text != nullptr);
    check();
    const size_t old_size = size();
    // The text may be this string's own, which growing moves.
    const bool own = holds(text);
    // The offset is taken before reserve() can release or overwrite the old place. Appending
    // "abcd" to itself needs 9 bytes, moves to a buffer of 13 and copies from its offset 0 to
    // position 4.
    const size_t offset = own ? static_cast<size_t>(text - c_str()) : 0;
    char* buffer = reserve(containers_size_add(containers_size_add(old_size, length), 1));
    if (own) {
        text = buffer + offset;
    }
    memmove(buffer + old_size, text, length);
    set_size(old_size + length);
}

void StringStorage::push_back(char c) {
    check();
    const size_t old_size = size();
    char* buffer = reserve(containers_size_add(old_size, 2));
    buffer[old_size] = c;
    set_size(old_size + 1);
}

void StringStorage::replace(size_t position, size_t count, const char* text, size_t length) {
    containers_assert(text != nullptr);
    check();
    const size_t old_size = size();
    containers_assert(position <= old_size);
    // Written as a subtraction because position + count could wrap around; the check before it
    // keeps the difference from going below zero.
    containers_assert(count <= old_size - position);
    if (holds(text)) {
        // Moving the tail would overwrite the replacement: work from a copy.
        StringStorage copy;
        copy.init();
        copy.set(text, length);
        // The text now lies outside this string, so the nested call takes the direct path below.
        // The copy has no destructor and needs its clear().
        replace(position, count, copy.c_str(), length);
        copy.clear();
        return;
    }
    const size_t new_size = containers_size_add(old_size - count, length);
    char* buffer = reserve(containers_size_add(new_size, 1));
    // Replacing 2 characters at 1 of "abcdef" with "XYZ" moves the 3-byte tail from 3 to 4 and
    // yields "aXYZdef". The tail goes first, or the new text would overwrite it.
    memmove(buffer + position + length, buffer + position + count, old_size - position - count);
    memcpy(buffer + position, text, length);
    set_size(new_size);
}

void StringStorage::keep_left(size_t count) {
    check();
    if (count < size()) {
        set_size(count);
    }
}

void StringStorage::drop_left(size_t count) {
    check();
    const size_t old_size = size();
    if (count >= old_size) {
        set_size(0);
        return;
    }
    char* buffer = data();
    memmove(buffer, buffer + count, old_size - count);
    set_size(old_size - count);
}

void StringStorage::trim(const char* set) {
    containers_assert(set != nullptr);
    check();
    const size_t set_length = strlen(set);
    const auto in_set = [&](char c) { return memchr(set, c, set_length) != nullptr; };
    const char* text = c_str();
    size_t begin = 0;
    size_t end = size();
    while (begin < end && in_set(text[begin])) {
        begin++;
    }
    while (end > begin && in_set(text[end - 1])) {
        end--;
    }
    // The end is cut first because it is counted from the old start. For "  ab " and a set of one
    // space, begin is 2 and end 4: "  ab" remains, then "ab".
    keep_left(end);
    drop_left(begin);
}

size_t StringStorage::find(const char* text, size_t start) const {
    containers_assert(text != nullptr);
    check();
    containers_assert(start <= size());
    const char* begin = c_str();
    // strstr stops at the first NUL, whereas the overload for one character searches the full
    // size. An empty text is found at `start`; the result counts from the beginning of the string.
    const char* found = strstr(begin + start, text);
    return found ? static_cast<size_t>(found - begin) : kNotFound;
}

size_t StringStorage::find(char c, size_t start) const {
    check();
    containers_assert(start <= size());
    const char* begin = c_str();
    const void* found = memchr(begin + start, c, size() - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - begin) : kNotFound;
}

int StringStorage::compare(const char* text) const {
    containers_assert(text != nullptr);
    check();
    return strcmp(c_str(), text);
}

bool StringStorage::equals(const char* text, size_t length) const {
    containers_assert(text != nullptr);
    check();
    // The length is compared first, so memcmp never reads past this text.
    return size() == length && memcmp(c_str(), text, length) == 0;
}

bool StringStorage::starts_with(const char* text, size_t length) const {
    containers_assert(text != nullptr);
    check();
    return size() >= length && memcmp(c_str(), text, length) == 0;
}

uint32_t StringStorage::hash() const {
    check();
    return containers_hash_bytes(c_str(), size());
}

}  // namespace containers
