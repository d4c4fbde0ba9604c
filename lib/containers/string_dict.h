/*
 * A hash dictionary from text to a trivially copyable value. The dictionary
 * keeps its own copy of each key and compares keys by content, so a lookup
 * may pass any pointer to an equal text. Each entry is one heap node that
 * never moves: a pointer to a value stays valid for the dictionary's life.
 * Keys hash with containers_hash_bytes, the hash of QoroString.
 *
 * A trivial type: zero-filled memory is an empty dictionary; init() makes
 * one, clear() releases every entry.
 */
#pragma once

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "containers/containers_core.h"
#include "containers/hash_table.h"

namespace containers {

template <typename V>
class StringDict {
    static_assert(std::is_trivially_copyable_v<V>, "values are zero-filled and copied");

  public:
    // One node: the table's link, the value, then the key's text.
    struct Entry {
        HashNode link;
        V value;
        const char* key() const { return reinterpret_cast<const char*>(this + 1); }
    };

    using Iterator = HashTableIterator<Entry>;

    void init() { table_.init(); }
    void clear() { table_.clear(); }
    size_t size() const { return table_.size(); }

    V* find(const char* key) {
        Entry* entry = lookup(key, strlen(key));
        return entry ? &entry->value : nullptr;
    }
    const V* find(const char* key) const { return const_cast<StringDict*>(this)->find(key); }

    // The value of `key`; a new entry's value is zero-filled. `inserted`, when
    // given, tells whether the entry is new.
    V* get_or_insert(const char* key, bool* inserted = nullptr) {
        const size_t length = strlen(key);
        Entry* entry = lookup(key, length);
        if (inserted) {
            *inserted = entry == nullptr;
        }
        if (!entry) {
            HashNode* node = HashTable::alloc_node(
                containers_size_add(sizeof(Entry), containers_size_add(length, 1)));
            node->hash = containers_hash_bytes(key, length);
            entry = reinterpret_cast<Entry*>(node);
            memcpy(const_cast<char*>(entry->key()), key, length + 1);
            table_.insert(node);
        }
        return &entry->value;
    }

    // Inserts or replaces.
    void set(const char* key, const V& value) { *get_or_insert(key) = value; }

    // Walks every entry in the dictionary's own order (neither sorted nor by insertion).
    Iterator begin() const { return Iterator(&table_, table_.first()); }
    Iterator end() const { return Iterator(&table_, nullptr); }

  private:
    Entry* lookup(const char* key, size_t length) const {
        containers_assert(key != nullptr);
        const uint32_t hash = containers_hash_bytes(key, length);
        for (HashNode* node = table_.chain(hash); node; node = node->next) {
            auto* entry = reinterpret_cast<Entry*>(node);
            if (node->hash == hash && strcmp(entry->key(), key) == 0) {
                return entry;
            }
        }
        return nullptr;
    }

    HashTable table_;
};

}  // namespace containers
