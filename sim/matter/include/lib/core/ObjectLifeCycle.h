// The life of a stack object; each transition happens only from its one
// state before.
#pragma once

#include <stdint.h>

namespace chip {

// Guards the start and stop of an object with a small state machine. The full path is
// SetInitializing, SetInitialized, SetShuttingDown, SetShutdown, then Reset to start over or
// Destroy to end. A call made from the wrong state returns false and changes nothing, so the
// result tells the caller whether the step took place.
class ObjectLifeCycle {
public:
    enum class State : uint8_t {
        Uninitialized = 0,
        Initializing = 1,
        Initialized = 2,
        ShuttingDown = 3,
        Shutdown = 4,
        Destroyed = 5,
    };

    bool IsInitializing() const { return mState == State::Initializing; }
    bool IsInitialized() const { return mState == State::Initialized; }
    bool IsUninitialized() const { return mState == State::Uninitialized; }
    State GetState() const { return mState; }

    bool SetInitializing() { return Transition(State::Uninitialized, State::Initializing); }
    bool SetInitialized() { return Transition(State::Initializing, State::Initialized); }
    bool SetShuttingDown() { return Transition(State::Initialized, State::ShuttingDown); }
    bool SetShutdown() { return Transition(State::ShuttingDown, State::Shutdown); }
    bool Reset() { return Transition(State::Shutdown, State::Uninitialized); }
    // Shortcut back to the start that passes through neither shutdown state.
    bool ResetFromInitialized() { return Transition(State::Initialized, State::Uninitialized); }
    // Accepts two starting states, so it cannot go through Transition. No transition leaves
    // Destroyed, and a second call returns false.
    bool Destroy() {
        if (mState == State::Uninitialized || mState == State::Shutdown) {
            mState = State::Destroyed;
            return true;
        }
        return false;
    }

private:
    bool Transition(State from, State to) {
        if (mState != from) {
            return false;
        }
        mState = to;
        return true;
    }

    State mState = State::Uninitialized;
};

}  // namespace chip
