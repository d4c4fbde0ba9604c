#include "ZRKDeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {

DeviceInfoProviderImpl* GetDeviceInfoProvider() {
    static DeviceInfoProviderImpl sProvider;
    return &sProvider;
}

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
