// Timer nodes, the deadline-ordered list of armed timers and their fixed pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "lib/support/CodeUtils.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

#ifndef CHIP_SYSTEM_CONFIG_NUM_TIMERS
#define CHIP_SYSTEM_CONFIG_NUM_TIMERS 32
#endif

namespace chip {
namespace System {

class TimerList {
public:
    class Node {
    public:
        Node(Layer& layer, Clock::Timestamp awaitTime, TimerCompleteCallback onComplete,
             void* appState)
            : mLayer(&layer), mAwaitTime(awaitTime), mOnComplete(onComplete), mAppState(appState) {}

        Clock::Timestamp AwaitTime() const { return mAwaitTime; }
        TimerCompleteCallback GetCallback() const { return mOnComplete; }
        void* GetAppState() const { return mAppState; }
        Layer* GetLayer() const { return mLayer; }
        bool Is(TimerCompleteCallback onComplete, void* appState) const {
            return mOnComplete == onComplete && mAppState == appState;
        }

    private:
        friend class TimerList;
        Layer* mLayer;
        Clock::Timestamp mAwaitTime;
        TimerCompleteCallback mOnComplete;
        void* mAppState;
        Node* mNextTimer = nullptr;
    };

    // Inserts in deadline order, after nodes of the same deadline; returns the
    // earliest node afterwards.
    Node* Add(Node* add);
    // Removes `remove` if listed; returns the earliest node afterwards.
    Node* Remove(Node* remove);
    // Removes and returns the node of that callback and context, or null.
    Node* Remove(TimerCompleteCallback onComplete, void* appState);
    Node* PopEarliest();
    // The earliest node when its deadline is before `t`, removed; else null.
    Node* PopIfEarlier(Clock::Timestamp t);
    Node* Earliest() const { return mEarliestTimer; }
    bool Empty() const { return mEarliestTimer == nullptr; }
    // Time left of that timer from now; 0 when it is not listed or overdue.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const;

private:
    Node* mEarliestTimer = nullptr;
};

// A fixed pool of timer nodes, a bitmap of those in use.
template <class T = TimerList::Node, size_t N = CHIP_SYSTEM_CONFIG_NUM_TIMERS>
class TimerPool {
public:
    static_assert(N <= 32, "one 32-bit word of use bits");

    ~TimerPool() { VerifyOrDie(mInUse == 0); }

    T* Create(Layer& layer, Clock::Timestamp awaitTime, TimerCompleteCallback onComplete,
              void* appState) {
        for (size_t i = 0; i < N; ++i) {
            if ((mInUse & (1u << i)) == 0) {
                mInUse |= 1u << i;
                return new (&mStorage[i]) T(layer, awaitTime, onComplete, appState);
            }
        }
        return nullptr;
    }
    void Release(T* node) {
        const size_t i = IndexOf(node);
        node->~T();
        mInUse &= ~(1u << i);
    }
    void ReleaseAll() {
        for (size_t i = 0; i < N; ++i) {
            if ((mInUse & (1u << i)) != 0) {
                Release(reinterpret_cast<T*>(&mStorage[i]));
            }
        }
    }
    // Frees the node first, so the callback may use the pool again.
    void Invoke(T* node) {
        const TimerCompleteCallback onComplete = node->GetCallback();
        void* const appState = node->GetAppState();
        Layer* const layer = node->GetLayer();
        Release(node);
        onComplete(layer, appState);
    }
    size_t Allocated() const { return static_cast<size_t>(__builtin_popcount(mInUse)); }

private:
    size_t IndexOf(T* node) const {
        const auto* slot = reinterpret_cast<const Slot*>(node);
        VerifyOrDie(slot >= &mStorage[0] && slot < &mStorage[N]);
        const size_t i = static_cast<size_t>(slot - &mStorage[0]);
        VerifyOrDie((mInUse & (1u << i)) != 0);
        return i;
    }

    struct Slot {
        alignas(T) uint8_t bytes[sizeof(T)];
    };
    Slot mStorage[N] = {};
    uint32_t mInUse = 0;
};

}  // namespace System
}  // namespace chip
