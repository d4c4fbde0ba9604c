// The stack's UDP end-point manager, as far as the stack's start and end
// reach it.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace Inet {

class UDPEndPointManager {
public:
    CHIP_ERROR Init(System::Layer& systemLayer);
    void Shutdown();
};

}  // namespace Inet

namespace DeviceLayer {
Inet::UDPEndPointManager* UDPEndPointManager();
}  // namespace DeviceLayer

}  // namespace chip
