// Views over contiguous data; a mutable span shrinks to what was written.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/support/CodeUtils.h"

namespace chip {

// Non-owning views made of a pointer and, for Span, a length. Nothing here allocates, frees or
// extends the life of the memory, so the buffer must outlive every view on it. Span checks its
// bounds through VerifyOrDie, while FixedSpan keeps only the pointer and converts to Span when a
// length is needed. The copy helpers at the end take the destination by reference, so the caller's
// own span ends up describing just the copied data.
template <class T>
class Span {
public:
    using pointer = T*;

    constexpr Span() : mData(nullptr), mSize(0) {}
    constexpr Span(pointer data, size_t size) : mData(data), mSize(size) {
        VerifyOrDie(data != nullptr || size == 0);
    }
    template <size_t N>
    constexpr explicit Span(T (&array)[N]) : Span(array, N) {}
    // Takes part only where U* casts to T*, so Span<uint8_t> passes as Span<const uint8_t> but
    // const is never dropped.
    template <class U, typename = decltype(static_cast<T*>(static_cast<U*>(nullptr)))>
    constexpr Span(const Span<U>& other) : Span(other.data(), other.size()) {}

    constexpr pointer data() const { return mData; }
    constexpr size_t size() const { return mSize; }
    constexpr bool empty() const { return mSize == 0; }
    constexpr pointer begin() const { return mData; }
    constexpr pointer end() const { return mData + mSize; }
    constexpr T& operator[](size_t index) const {
        VerifyOrDie(index < mSize);
        return mData[index];
    }
    constexpr T& front() const { return (*this)[0]; }
    // On an empty span mSize - 1 wraps to the largest size_t, which the index check then rejects.
    constexpr T& back() const { return (*this)[mSize - 1]; }

    Span SubSpan(size_t offset, size_t length) const {
        // Comparing length with mSize - offset avoids the overflow that offset + length could
        // have; the first test keeps the subtraction from wrapping. With size 10 and offset 8,
        // length 2 passes and 3 stops.
        VerifyOrDie(offset <= mSize && length <= mSize - offset);
        return Span(mData + offset, length);
    }
    Span SubSpan(size_t offset) const {
        VerifyOrDie(offset <= mSize);
        return Span(mData + offset, mSize - offset);
    }
    bool data_equal(const Span<const T>& other) const {
        // Lengths are compared first so memcmp stays within both buffers, and two empty spans are
        // equal even with null data.
        return mSize == other.size() &&
               (mSize == 0 || memcmp(mData, other.data(), mSize * sizeof(T)) == 0);
    }
    void reduce_size(size_t new_size) {
        VerifyOrDie(new_size <= mSize);
        mSize = new_size;
    }

private:
    pointer mData;
    size_t mSize;
};

// A span whose length is part of its type.
template <class T, size_t N>
class FixedSpan {
public:
    using pointer = T*;

    constexpr FixedSpan() : mData(nullptr) {}
    constexpr explicit FixedSpan(pointer data) : mData(data) { VerifyOrDie(data != nullptr); }
    template <class U, typename = decltype(static_cast<T*>(static_cast<U*>(nullptr)))>
    constexpr FixedSpan(U (&array)[N]) : mData(array) {}

    constexpr pointer data() const { return mData; }
    constexpr size_t size() const { return N; }
    // Tests the pointer, not the length: a default FixedSpan is empty although size() still
    // returns N, and converting it to Span stops in the constructor's check when N is not 0.
    constexpr bool empty() const { return data() == nullptr; }
    constexpr pointer begin() const { return mData; }
    constexpr pointer end() const { return mData + N; }
    constexpr operator Span<T>() const { return Span<T>(mData, N); }
    template <class U, typename = decltype(static_cast<U*>(static_cast<T*>(nullptr)))>
    constexpr operator Span<U>() const {
        return Span<U>(mData, N);
    }

private:
    pointer mData;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
template <size_t N>
using FixedByteSpan = FixedSpan<const uint8_t, N>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;

// Copies `from` into `to` and shrinks `to` to its length; a shorter `to` is
// left unchanged and gives CHIP_ERROR_BUFFER_TOO_SMALL.
inline CHIP_ERROR CopySpanToMutableSpan(ByteSpan from, MutableByteSpan& to) {
    VerifyOrReturnError(to.size() >= from.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!from.empty()) {
        memcpy(to.data(), from.data(), from.size());
    }
    // A 32-byte destination that receives 8 bytes now has size 8, so reusing it for a longer copy
    // needs a fresh span over the buffer.
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR CopyCharSpanToMutableCharSpan(CharSpan from, MutableCharSpan& to) {
    VerifyOrReturnError(to.size() >= from.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    if (!from.empty()) {
        memcpy(to.data(), from.data(), from.size());
    }
    // No terminator is added, so the text's end is known only from the span's size.
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

}  // namespace chip
