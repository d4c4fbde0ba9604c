// The node's device-info provider.
#pragma once

#include "DeviceInfoProviderImpl.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {

DeviceInfoProviderImpl* GetDeviceInfoProvider();

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
