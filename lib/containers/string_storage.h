/*
 * The storage of a growable, NUL-terminated text (the body of QoroString).
 *
 * Up to six characters live inline: eight bytes holding the characters, the
 * NUL and, in the last byte, the length. Longer text lives in a heap buffer
 * and the same eight bytes (sixteen on a 64-bit host) hold its size and
 * capacity. When the text and its NUL need more than the capacity, the
 * capacity becomes need + need / 2; it never shrinks except through clear().
 *
 * A trivial type: zero-filled memory is an empty, inline text; init() makes
 * one, clear() releases the buffer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace containers {

class StringStorage {
  public:
    // Six characters and the NUL; the eighth byte holds the length.
    static constexpr size_t kInlineCapacity = 7;
    // What a search that finds nothing returns.
    static constexpr size_t kNotFound = SIZE_MAX;

    void init();
    // Frees the heap buffer, if any; the text is empty and inline again.
    void clear();
    // Drops this text and takes over the source's storage; the source is left
    // empty and inline.
    void take(StringStorage& source);

    size_t size() const;
    // Bytes the text may use, its NUL included.
    size_t capacity() const;
    // Null while the text is inline.
    const char* heap_buffer() const { return heap_ptr_; }
    const char* c_str() const;
    // The characters for writing; set_size() ends what was written.
    char* data();

    // Makes room for `need` bytes (the NUL included) and returns the characters.
    char* reserve(size_t need);
    // Sets the length and writes the NUL at it; the size must be below the capacity.
    void set_size(size_t size);

    void set(const char* text, size_t length);
    void append(const char* text, size_t length);
    void push_back(char c);
    // Replaces `count` characters at `position` with the text.
    void replace(size_t position, size_t count, const char* text, size_t length);
    // Keeps the first `count` characters.
    void keep_left(size_t count);
    // Drops the first `count` characters.
    void drop_left(size_t count);
    // Removes leading and trailing characters that occur in the NUL-terminated set.
    void trim(const char* set);

    size_t find(const char* text, size_t start) const;
    size_t find(char c, size_t start) const;
    int compare(const char* text) const;
    bool equals(const char* text, size_t length) const;
    bool starts_with(const char* text, size_t length) const;
    uint32_t hash() const;

  private:
    struct Heap {
        size_t size;
        size_t capacity;
    };
    union Body {
        Heap heap;
        char text[8];
    };

    static constexpr size_t kInlineLengthByte = 7;

    bool is_inline() const { return heap_ptr_ == nullptr; }
    bool holds(const char* text) const;
    void check() const;

    Body body_;
    char* heap_ptr_;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(StringStorage) == 12, "two words of text or size and capacity, and a pointer");
#endif

}  // namespace containers
