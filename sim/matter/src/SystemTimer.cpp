/*
 * Keeps pending timers in a singly linked list sorted by due time, so the next one to fire is at
 * the head. The links live inside the nodes; the list neither allocates nor frees them, and a node
 * must stay alive while it is linked. Removed and popped nodes get their link cleared.
 */
#include "system/SystemTimer.h"

namespace chip::System {

TimerList::Node* TimerList::Add(Node* add) {
    // A node must not be in the list already; this catches only null and the current head.
    VerifyOrDie(add != nullptr && add != mEarliestTimer);
    if (mEarliestTimer == nullptr || add->AwaitTime() < mEarliestTimer->AwaitTime()) {
        add->mNextTimer = mEarliestTimer;
        mEarliestTimer = add;
        return mEarliestTimer;
    }
    Node* before = mEarliestTimer;
    // Equal times are passed over, so timers due together fire in the order they were added.
    // Adding 20 to 10, 20, 30 puts it after the existing 20.
    while (before->mNextTimer != nullptr && before->mNextTimer->AwaitTime() <= add->AwaitTime()) {
        before = before->mNextTimer;
    }
    add->mNextTimer = before->mNextTimer;
    before->mNextTimer = add;
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(Node* remove) {
    if (remove == nullptr || mEarliestTimer == nullptr) {
        return mEarliestTimer;
    }
    if (remove == mEarliestTimer) {
        mEarliestTimer = remove->mNextTimer;
    } else {
        for (Node* prior = mEarliestTimer; prior->mNextTimer != nullptr; prior = prior->mNextTimer) {
            if (prior->mNextTimer == remove) {
                prior->mNextTimer = remove->mNextTimer;
                break;
            }
        }
    }
    remove->mNextTimer = nullptr;
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(TimerCompleteCallback onComplete, void* appState) {
    for (Node* node = mEarliestTimer; node != nullptr; node = node->mNextTimer) {
        if (node->Is(onComplete, appState)) {
            // Only the first match is removed. Unlike the overload above, which returns the new
            // head, this one returns the removed node.
            Remove(node);
            return node;
        }
    }
    return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
    Node* const earliest = mEarliestTimer;
    if (earliest != nullptr) {
        mEarliestTimer = earliest->mNextTimer;
        earliest->mNextTimer = nullptr;
    }
    return earliest;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
    // The limit is exclusive: a timer due exactly at t stays in the list.
    if (mEarliestTimer == nullptr || mEarliestTimer->AwaitTime() >= t) {
        return nullptr;
    }
    return PopEarliest();
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const {
    for (const Node* node = mEarliestTimer; node != nullptr; node = node->mNextTimer) {
        if (node->Is(onComplete, appState)) {
            const Clock::Timestamp now = Clock::SystemClock().GetMonotonicTimestamp();
            // Zero means either that the timer is due or that none matches. Testing first keeps
            // the subtraction below positive.
            if (node->AwaitTime() <= now) {
                return Clock::kZero;
            }
            return std::chrono::duration_cast<Clock::Timeout>(node->AwaitTime() - now);
        }
    }
    return Clock::kZero;
}

}  // namespace chip::System
