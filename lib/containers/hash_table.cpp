/*
 * Keeps nodes in singly linked chains chosen by the low bits of each node's hash. Keys are not
 * compared here: a caller gets a chain for a hash and does the matching itself. Growing relinks
 * the same nodes by their stored hash, so that hash must not change while a node is in the table.
 * Walking goes through the buckets in index order and skips empty ones.
 */
#include "containers/hash_table.h"

#include <string.h>

#include "containers/containers_core.h"

namespace containers {

void HashTable::init() {
    buckets_ = nullptr;
    bucket_count_ = 0;
    size_ = 0;
}

void HashTable::clear() {
    for (size_t bucket = 0; bucket < bucket_count_; bucket++) {
        HashNode* node = buckets_[bucket];
        while (node) {
            HashNode* next = node->next;
            free_node(node);
            node = next;
        }
    }
    containers_free(buckets_);
    init();
}

HashNode* HashTable::alloc_node(size_t size) {
    containers_assert(size >= sizeof(HashNode));
    auto* node = static_cast<HashNode*>(containers_alloc(size));
    memset(node, 0, size);
    return node;
}

void HashTable::free_node(HashNode* node) {
    containers_free(node);
}

HashNode* HashTable::chain(uint32_t hash) const {
    return bucket_count_ ? buckets_[bucket_of(hash)] : nullptr;
}

void HashTable::insert(HashNode* node) {
    containers_assert(node != nullptr);
    // Keep the load at or below three quarters.
    if (containers_size_add(size_, 1) > bucket_count_ - bucket_count_ / 4) {
        // With 8 buckets the limit is 8 - 2 = 6, so the seventh insert doubles them to 16. An
        // empty table has limit 0 and gets its first buckets here, before the mask is used.
        grow();
    }
    HashNode** head = &buckets_[bucket_of(node->hash)];
    node->next = *head;
    *head = node;
    size_++;
}

void HashTable::unlink(HashNode* node) {
    containers_assert(node != nullptr && bucket_count_ != 0);
    HashNode** link = &buckets_[bucket_of(node->hash)];
    while (*link != node) {
        containers_assert(*link != nullptr);
        link = &(*link)->next;
    }
    *link = node->next;
    node->next = nullptr;
    size_--;
}

void HashTable::grow() {
    const size_t new_count = bucket_count_ ? bucket_count_ * 2 : kInitialBuckets;
    auto* new_buckets =
        static_cast<HashNode**>(containers_realloc_array(nullptr, new_count, sizeof(HashNode*)));
    memset(new_buckets, 0, new_count * sizeof(HashNode*));
    for (size_t bucket = 0; bucket < bucket_count_; bucket++) {
        HashNode* node = buckets_[bucket];
        while (node) {
            HashNode* next = node->next;
            // Masks with the new count directly, because bucket_of still works with the old one
            // until the end.
            HashNode** head = &new_buckets[node->hash & (new_count - 1)];
            node->next = *head;
            *head = node;
            node = next;
        }
    }
    containers_free(buckets_);
    buckets_ = new_buckets;
    bucket_count_ = new_count;
}

HashNode* HashTable::first_from(size_t bucket) const {
    for (; bucket < bucket_count_; bucket++) {
        if (buckets_[bucket]) {
            return buckets_[bucket];
        }
    }
    return nullptr;
}

HashNode* HashTable::first() const {
    return first_from(0);
}

HashNode* HashTable::next(const HashNode* node) const {
    containers_assert(node != nullptr);
    // At the end of a chain, the walk goes on with the next bucket that is not empty.
    return node->next ? node->next : first_from(bucket_of(node->hash) + 1);
}

}  // namespace containers
