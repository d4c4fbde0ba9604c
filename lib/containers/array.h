/*
 * A growable array of trivially copyable values on the firmware heap. The
 * capacity grows to need + need / 2; elements move when it grows, so keep
 * pointers to elements only until the next insertion.
 *
 * A trivial type: zero-filled memory is an empty array; init() makes one,
 * clear() releases the storage.
 */
#pragma once

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "containers/containers_core.h"

namespace containers {

template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memmove");

  public:
    void init() {
        items_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
    // Releases the storage; the array is empty.
    void clear() {
        containers_free(items_);
        init();
    }
    // Empties the array and keeps its storage.
    void reset() { size_ = 0; }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](size_t index) {
        containers_assert(index < size_);
        return items_[index];
    }
    const T& operator[](size_t index) const {
        containers_assert(index < size_);
        return items_[index];
    }

    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }

    void push_back(const T& value) { insert(size_, value); }

    // Inserts before `index` (size() appends); later elements move up.
    void insert(size_t index, const T& value) {
        containers_assert(index <= size_);
        const T copy = value;  // `value` may be an element, which growing moves
        if (size_ == capacity_) {
            const size_t capacity = containers_grow_capacity(containers_size_add(size_, 1));
            items_ = static_cast<T*>(containers_realloc_array(items_, capacity, sizeof(T)));
            capacity_ = capacity;
        }
        memmove(static_cast<void*>(items_ + index + 1), items_ + index,
                (size_ - index) * sizeof(T));
        items_[index] = copy;
        size_++;
    }

    // Removes the element at `index`; later elements move down, keeping their order.
    void erase(size_t index) {
        containers_assert(index < size_);
        memmove(static_cast<void*>(items_ + index), items_ + index + 1,
                (size_ - index - 1) * sizeof(T));
        size_--;
    }

  private:
    T* items_;
    size_t size_;
    size_t capacity_;
};

}  // namespace containers
