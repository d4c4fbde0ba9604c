// One attribute of one cluster instance.
#pragma once

#include "lib/core/DataModelTypes.h"

namespace chip {
namespace app {

struct ConcreteAttributePath {
    ConcreteAttributePath() = default;
    ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : mEndpointId(endpoint), mClusterId(cluster), mAttributeId(attribute) {}

    EndpointId mEndpointId = 0;
    ClusterId mClusterId = 0;
    AttributeId mAttributeId = 0;
};

}  // namespace app
}  // namespace chip
