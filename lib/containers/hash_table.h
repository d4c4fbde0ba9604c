/*
 * The untyped core of the hash dictionaries: chains of nodes in a bucket
 * array that doubles when the table gets three quarters full. Nodes are
 * single heap blocks that are relinked, never moved, so a pointer into a
 * node stays valid until that node is removed.
 *
 * A trivial type: zero-filled memory is an empty table.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace containers {

// The head of every node; the typed part follows it in the same block.
struct HashNode {
    HashNode* next;
    uint32_t hash;
};

class HashTable {
  public:
    void init();
    // Frees every node and the bucket array.
    void clear();
    size_t size() const { return size_; }

    // A zero-filled node block of `size` bytes (header included).
    static HashNode* alloc_node(size_t size);
    static void free_node(HashNode* node);

    // The chain in which nodes of that hash live (null when empty).
    HashNode* chain(uint32_t hash) const;
    // Links a node whose hash is set; grows the bucket array when needed.
    void insert(HashNode* node);
    // Unlinks a node of this table; the caller frees it.
    void unlink(HashNode* node);

    // Every node once, in the table's own order; stable while nothing is added or removed.
    HashNode* first() const;
    HashNode* next(const HashNode* node) const;

  private:
    static constexpr size_t kInitialBuckets = 8;

    size_t bucket_of(uint32_t hash) const { return hash & (bucket_count_ - 1); }
    HashNode* first_from(size_t bucket) const;
    void grow();

    HashNode** buckets_;
    size_t bucket_count_;  // 0 or a power of two
    size_t size_;
};

// Walks a table whose nodes begin with their HashNode, as `Entry`.
template <typename Entry>
class HashTableIterator {
  public:
    HashTableIterator(const HashTable* table, HashNode* node) : table_(table), node_(node) {}
    Entry& operator*() const { return *reinterpret_cast<Entry*>(node_); }
    Entry* operator->() const { return reinterpret_cast<Entry*>(node_); }
    HashTableIterator& operator++() {
        node_ = table_->next(node_);
        return *this;
    }
    bool operator==(const HashTableIterator& other) const { return node_ == other.node_; }
    bool operator!=(const HashTableIterator& other) const { return node_ != other.node_; }

  private:
    const HashTable* table_;
    HashNode* node_;
};

}  // namespace containers
