// The On/Off cluster server of the light's endpoint.
#pragma once

#include "app-common/zap-generated/cluster-enums.h"
#include "lib/core/DataModelTypes.h"
#include "protocols/interaction_model/StatusCode.h"

class OnOffServer {
  public:
    static OnOffServer& Instance();

    // `command` is Off, On or Toggle; the value is stored and the
    // application told only when it changes.
    chip::Protocols::InteractionModel::Status setOnOffValue(chip::EndpointId endpoint,
                                                            chip::CommandId command,
                                                            bool initiatedByLevelChange);
    chip::Protocols::InteractionModel::Status getOnOffValue(chip::EndpointId endpoint,
                                                            bool* currentOnOffValue);
};
