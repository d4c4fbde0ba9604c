/*
 * An ordered map from an address to a trivially copyable value: a sorted
 * array searched by halving, which suits the few entries of each user (an
 * event loop's subscriptions). Values move on insertion and removal; keep no
 * pointer to one across either.
 *
 * A trivial type: zero-filled memory is an empty map; init() makes one,
 * clear() releases the storage.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "containers/array.h"

namespace containers {

template <typename V>
class PtrMap {
    static_assert(std::is_trivially_copyable_v<V>, "values are moved with memmove");

  public:
    struct Entry {
        const void* key;
        V value;
    };

    void init() { entries_.init(); }
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    V* find(const void* key) {
        const size_t index = lower_bound(key);
        return index < entries_.size() && entries_[index].key == key ? &entries_[index].value
                                                                     : nullptr;
    }
    bool contains(const void* key) const { return const_cast<PtrMap*>(this)->find(key) != nullptr; }

    // False, and the map unchanged, when the key is already present.
    bool insert(const void* key, const V& value) {
        const size_t index = lower_bound(key);
        if (index < entries_.size() && entries_[index].key == key) {
            return false;
        }
        entries_.insert(index, Entry{key, value});
        return true;
    }

    // False when the key is absent; otherwise the value goes to `value` (when given).
    bool erase(const void* key, V* value = nullptr) {
        const size_t index = lower_bound(key);
        if (index == entries_.size() || entries_[index].key != key) {
            return false;
        }
        if (value) {
            *value = entries_[index].value;
        }
        entries_.erase(index);
        return true;
    }

    // In ascending key order.
    const Entry* begin() const { return entries_.begin(); }
    const Entry* end() const { return entries_.end(); }

  private:
    // The index of the first entry whose key is not below `key`.
    size_t lower_bound(const void* key) const {
        const auto wanted = reinterpret_cast<uintptr_t>(key);
        size_t low = 0;
        size_t high = entries_.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (reinterpret_cast<uintptr_t>(entries_[middle].key) < wanted) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    Array<Entry> entries_;
};

}  // namespace containers
