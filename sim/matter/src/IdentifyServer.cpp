// The Identify cluster: IdentifyTime counts down once a second on a
// system-layer timer; the callbacks mark the start and the end.
#include "app/clusters/identify-server/identify-server.h"

#include "lib/support/CodeUtils.h"
#include "system/SystemLayer.h"

namespace {

// Head of a list linked through the objects themselves; constructor and destructor keep it up to
// date.
Identify* sIdentifyList = nullptr;

Identify* Find(chip::EndpointId endpoint) {
    // New objects go to the front, so if two share an endpoint, the one constructed last is found.
    for (Identify* identify = sIdentifyList; identify != nullptr; identify = identify->next) {
        if (identify->mEndpoint == endpoint) {
            return identify;
        }
    }
    return nullptr;
}

void Stop(Identify& identify) {
    identify.mIdentifyTime = 0;
    // The stop callback runs only after a start was marked, and mActive is cleared before it, so a
    // nested Stop does not call it again.
    if (!identify.mActive) {
        return;
    }
    identify.mActive = false;
    if (identify.mOnIdentifyStop != nullptr) {
        identify.mOnIdentifyStop(&identify);
    }
}

// A timer fires once, so each tick has to start the next. With a time of 3, the ticks leave 2, 1
// and 0, and the third one stops.
void Tick(chip::System::Layer* layer, void* appState) {
    auto* identify = static_cast<Identify*>(appState);
    // Guards the unsigned counter, which would wrap to its maximum if lowered from 0.
    if (identify->mIdentifyTime > 0) {
        --identify->mIdentifyTime;
    }
    if (identify->mIdentifyTime == 0) {
        Stop(*identify);
        return;
    }
    // Without a timer the countdown would stand still and the device would identify forever, so it
    // ends here.
    if (layer->StartTimer(chip::System::Clock::Seconds32(1), Tick, identify) != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Identify timer not restarted: identification ends");
        Stop(*identify);
    }
}

}  // namespace

Identify::Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart,
                   onIdentifyStopCb onIdentifyStop, IdentifyTypeEnum identifyType,
                   onEffectIdentifierCb onEffectIdentifier, EffectIdentifierEnum effectIdentifier,
                   EffectVariantEnum effectVariant)
    : mEndpoint(endpoint),
      mOnIdentifyStart(onIdentifyStart),
      mOnIdentifyStop(onIdentifyStop),
      mIdentifyType(identifyType),
      mOnEffectIdentifier(onEffectIdentifier),
      mCurrentEffectIdentifier(effectIdentifier),
      mEffectVariant(effectVariant) {
    next = sIdentifyList;
    sIdentifyList = this;
}

Identify::~Identify() {
    // Unlinks the object, so that Find cannot return a destroyed one.
    for (Identify** link = &sIdentifyList; *link != nullptr; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

namespace chip::app::Clusters::Identify {

bool HandleIdentify(EndpointId endpoint, uint16_t seconds) {
    ::Identify* identify = Find(endpoint);
    if (identify == nullptr) {
        return false;
    }
    // A time of 0 ends identification at once. The timer is cancelled with the same callback and
    // object it was started with, as these identify it.
    if (seconds == 0) {
        DeviceLayer::SystemLayer().CancelTimer(Tick, identify);
        Stop(*identify);
        return true;
    }
    identify->mIdentifyTime = seconds;
    if (DeviceLayer::SystemLayer().StartTimer(System::Clock::Seconds32(1), Tick, identify) !=
        CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Identify timer not started");
        identify->mIdentifyTime = 0;
        return false;
    }
    // A request during identification just sets a new time; the start callback is not repeated.
    if (!identify->mActive) {
        identify->mActive = true;
        if (identify->mOnIdentifyStart != nullptr) {
            identify->mOnIdentifyStart(identify);
        }
    }
    return true;
}

uint16_t GetIdentifyTime(EndpointId endpoint) {
    const ::Identify* identify = Find(endpoint);
    // An endpoint without an Identify object reads as 0, the same as an idle one.
    return identify == nullptr ? 0 : identify->mIdentifyTime;
}

}  // namespace chip::app::Clusters::Identify
