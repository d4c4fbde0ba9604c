/*
 * A hash dictionary from a 32-bit key to a trivially copyable value. Each
 * entry is one heap node that never moves: a pointer to a value stays valid
 * until its entry is erased.
 *
 * A trivial type: zero-filled memory is an empty dictionary; init() makes
 * one, clear() releases every entry.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "containers/containers_core.h"
#include "containers/hash_table.h"

namespace containers {

template <typename V>
class U32Dict {
    static_assert(std::is_trivially_copyable_v<V>, "values are zero-filled and copied");

  public:
    struct Entry {
        HashNode link;
        uint32_t key;
        V value;
    };

    using Iterator = HashTableIterator<Entry>;

    void init() { table_.init(); }
    void clear() { table_.clear(); }
    size_t size() const { return table_.size(); }

    V* find(uint32_t key) {
        Entry* entry = lookup(key);
        return entry ? &entry->value : nullptr;
    }
    const V* find(uint32_t key) const { return const_cast<U32Dict*>(this)->find(key); }

    // The value of `key`; a new entry's value is zero-filled. `inserted`, when
    // given, tells whether the entry is new.
    V* get_or_insert(uint32_t key, bool* inserted = nullptr) {
        Entry* entry = lookup(key);
        if (inserted) {
            *inserted = entry == nullptr;
        }
        if (!entry) {
            HashNode* node = HashTable::alloc_node(sizeof(Entry));
            node->hash = containers_hash_u32(key);
            entry = reinterpret_cast<Entry*>(node);
            entry->key = key;
            table_.insert(node);
        }
        return &entry->value;
    }

    // Inserts or replaces.
    void set(uint32_t key, const V& value) { *get_or_insert(key) = value; }

    // False when the key is absent.
    bool erase(uint32_t key) {
        Entry* entry = lookup(key);
        if (!entry) {
            return false;
        }
        table_.unlink(&entry->link);
        HashTable::free_node(&entry->link);
        return true;
    }

    // Walks every entry in the dictionary's own order; do not erase meanwhile.
    Iterator begin() const { return Iterator(&table_, table_.first()); }
    Iterator end() const { return Iterator(&table_, nullptr); }

  private:
    Entry* lookup(uint32_t key) const {
        const uint32_t hash = containers_hash_u32(key);
        for (HashNode* node = table_.chain(hash); node; node = node->next) {
            auto* entry = reinterpret_cast<Entry*>(node);
            if (entry->key == key) {
                return entry;
            }
        }
        return nullptr;
    }

    HashTable table_;
};

}  // namespace containers
