// Do-nothing connectivity manager front end: the stack's start and end reach
// it, these tests need nothing behind it.
#include "platform/ConnectivityManager.h"
#include "platform/internal/GenericConnectivityManagerImpl_UDP.h"

namespace chip {
namespace DeviceLayer {
namespace {

class NullConnectivityManager
    : public ConnectivityManager,
      public Internal::GenericConnectivityManagerImpl_UDP<NullConnectivityManager> {};

NullConnectivityManager sNullManager;

}  // namespace

CHIP_ERROR ConnectivityManager::Init() {
    return CHIP_NO_ERROR;
}
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent*) {}
void ConnectivityManager::Shutdown() {}
Inet::UDPEndPointManager& ConnectivityManager::UDPEndPointManager() {
    return NullConnectivityManager::_UDPEndPointManager();
}

ConnectivityManager& ConnectivityMgr() {
    return sNullManager;
}

Inet::UDPEndPointManager* UDPEndPointManager() {
    return &ConnectivityMgr().UDPEndPointManager();
}

}  // namespace DeviceLayer
}  // namespace chip
