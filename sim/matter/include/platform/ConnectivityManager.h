// The device layer's connectivity manager, as far as the stack's start and
// end reach it.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManager {
public:
    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);
    void Shutdown();
};

ConnectivityManager& ConnectivityMgr();

}  // namespace DeviceLayer
}  // namespace chip
