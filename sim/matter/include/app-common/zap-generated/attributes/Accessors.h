// Typed access to the attributes of endpoint 1's On/Off cluster.
#pragma once

#include "app-common/zap-generated/cluster-enums.h"
#include "app/data-model/Nullable.h"
#include "lib/core/DataModelTypes.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {
namespace Attributes {

namespace OnOff {
inline constexpr AttributeId Id = 0x0000;
Protocols::InteractionModel::Status Get(EndpointId endpoint, bool* value);
}  // namespace OnOff

namespace StartUpOnOff {
inline constexpr AttributeId Id = 0x4003;
Protocols::InteractionModel::Status Get(EndpointId endpoint,
                                        DataModel::Nullable<StartUpOnOffEnum>& value);
// Values above kToggle are a constraint error.
Protocols::InteractionModel::Status Set(EndpointId endpoint, StartUpOnOffEnum value);
Protocols::InteractionModel::Status SetNull(EndpointId endpoint);
}  // namespace StartUpOnOff

}  // namespace Attributes
}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip
