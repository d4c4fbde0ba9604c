/*
 * Keeps a hub's subscriptions in a linked list guarded by one mutex, and calls them directly from
 * publish. The handle given to a subscriber is the address of the subscription inside its list
 * node, so unsubscribing finds the node by comparing addresses and then frees it. Subscribe,
 * unsubscribe and publish all hold the mutex through HubLock while they touch the list.
 */
#include "qoro/core/qoro_pubsub.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_mutex.h"

struct QoroPubSubSubscription {
    QoroPubSubCallback callback;
    void* callback_context;
};

namespace {

struct Node {
    QoroPubSubSubscription subscription;
    Node* next;
};

}  // namespace

struct QoroPubSub {
    Node* items;  // newest first
    QoroMutex* mutex;
};

namespace {

// Holds the hub's mutex for a scope. Failure to take or give it is fatal, which includes use in an
// interrupt handler, where the mutex returns an error.
class HubLock {
  public:
    explicit HubLock(QoroPubSub* pubsub) : mutex_(pubsub->mutex) {
        qoro_check(qoro_mutex_acquire(mutex_, QoroWaitForever) == QoroStatusOk);
    }
    ~HubLock() { qoro_check(qoro_mutex_release(mutex_) == QoroStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

  private:
    QoroMutex* mutex_;
};

}  // namespace

extern "C" {

QoroPubSub* qoro_pubsub_alloc(void) {
    auto* pubsub = static_cast<QoroPubSub*>(malloc(sizeof(QoroPubSub)));
    pubsub->mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
    return pubsub;
}

QoroPubSubSubscription* qoro_pubsub_subscribe(QoroPubSub* pubsub, QoroPubSubCallback callback,
                                              void* context) {
    qoro_check(pubsub != nullptr);
    qoro_check(callback != nullptr);
    // The node is allocated and filled before the lock, so the mutex is held only for the two
    // pointer changes.
    auto* node = static_cast<Node*>(malloc(sizeof(Node)));
    node->subscription = {callback, context};
    HubLock lock(pubsub);
    node->next = pubsub->items;
    pubsub->items = node;
    return &node->subscription;
}

void qoro_pubsub_unsubscribe(QoroPubSub* pubsub, QoroPubSubSubscription* subscription) {
    qoro_assert(pubsub != nullptr);
    qoro_assert(subscription != nullptr);
    bool found = false;
    {
        HubLock lock(pubsub);
        for (Node** link = &pubsub->items; *link != nullptr; link = &(*link)->next) {
            Node* node = *link;
            // The handle is only compared, not read through, so one from another hub simply is not
            // found and fails the check below.
            if (&node->subscription == subscription) {
                *link = node->next;
                free(node);
                found = true;
                // Needed because the link already leads to the next node; another loop step would
                // skip it.
                break;
            }
        }
    }
    qoro_check(found);
}

void qoro_pubsub_publish(QoroPubSub* pubsub, void* message) {
    qoro_check(pubsub != nullptr);
    // Held across all callbacks, so the list cannot change during delivery; a slow callback delays
    // other threads that subscribe, unsubscribe or publish.
    HubLock lock(pubsub);
    for (Node* node = pubsub->items; node != nullptr; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
}

}  // extern "C"
