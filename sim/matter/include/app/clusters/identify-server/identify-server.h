// The Identify cluster server of one endpoint: IdentifyTime counts down
// once a second; the application's callbacks mark its start and its end.
#pragma once

#include <stdint.h>

#include "app-common/zap-generated/cluster-enums.h"
#include "lib/core/DataModelTypes.h"

struct Identify {
    using onIdentifyStartCb = void (*)(Identify*);
    using onIdentifyStopCb = void (*)(Identify*);
    using onEffectIdentifierCb = void (*)(Identify*);
    using IdentifyTypeEnum = chip::app::Clusters::Identify::IdentifyTypeEnum;
    using EffectIdentifierEnum = chip::app::Clusters::Identify::EffectIdentifierEnum;
    using EffectVariantEnum = chip::app::Clusters::Identify::EffectVariantEnum;

    // Registers the endpoint's server; it touches nothing of the stack, so it
    // may be built before the stack starts.
    Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart,
             onIdentifyStopCb onIdentifyStop, IdentifyTypeEnum identifyType,
             onEffectIdentifierCb onEffectIdentifier = nullptr,
             EffectIdentifierEnum effectIdentifier = EffectIdentifierEnum::kBlink,
             EffectVariantEnum effectVariant = EffectVariantEnum::kDefault);
    ~Identify();
    Identify(const Identify&) = delete;
    Identify& operator=(const Identify&) = delete;

    chip::EndpointId mEndpoint;
    onIdentifyStartCb mOnIdentifyStart;
    onIdentifyStopCb mOnIdentifyStop;
    IdentifyTypeEnum mIdentifyType;
    onEffectIdentifierCb mOnEffectIdentifier;
    EffectIdentifierEnum mCurrentEffectIdentifier;
    EffectVariantEnum mEffectVariant;
    bool mActive = false;
    uint16_t mIdentifyTime = 0;
    Identify* next = nullptr;
};

namespace chip {
namespace app {
namespace Clusters {
namespace Identify {

// The Identify command: IdentifyTime = seconds (0 ends identification), on
// the Matter thread. False when the endpoint has no Identify server.
bool HandleIdentify(EndpointId endpoint, uint16_t seconds);
uint16_t GetIdentifyTime(EndpointId endpoint);

}  // namespace Identify
}  // namespace Clusters
}  // namespace app
}  // namespace chip
