// Enumerations of the clusters this node serves.
#pragma once

#include <stdint.h>

namespace chip {
namespace app {
namespace Clusters {

namespace OnOff {
inline constexpr uint32_t Id = 0x0006;
enum class StartUpOnOffEnum : uint8_t {
    kOff = 0x00,
    kOn = 0x01,
    kToggle = 0x02,
    // First value past kToggle, and so outside what StartUpOnOff's Set accepts: anything above
    // kToggle is a constraint error there.
    kUnknownEnumValue = 0x03,
};
namespace Commands {
namespace Off {
inline constexpr uint32_t Id = 0x00;
}
namespace On {
inline constexpr uint32_t Id = 0x01;
}
namespace Toggle {
inline constexpr uint32_t Id = 0x02;
}
}  // namespace Commands
}  // namespace OnOff

namespace Identify {
inline constexpr uint32_t Id = 0x0003;
enum class IdentifyTypeEnum : uint8_t {
    kNone = 0x00,
    kLightOutput = 0x01,
    kVisibleIndicator = 0x02,
    kAudibleBeep = 0x03,
    kDisplay = 0x04,
    kActuator = 0x05,
};
enum class EffectIdentifierEnum : uint8_t {
    kBlink = 0x00,
    kBreathe = 0x01,
    kOkay = 0x02,
    // The values stop being contiguous here: 0x02 is followed by 0x0B, then 0xFE and 0xFF. A check
    // against an upper bound, or a table indexed by the value, does not work for this enum.
    kChannelChange = 0x0B,
    kFinishEffect = 0xFE,
    kStopEffect = 0xFF,
};
enum class EffectVariantEnum : uint8_t {
    kDefault = 0x00,
};
}  // namespace Identify

}  // namespace Clusters
}  // namespace app
}  // namespace chip
