// Do-nothing connectivity and UDP end-point managers: the stack's start and
// end reach them, these tests need nothing behind them.
#include "inet/UDPEndPointManager.h"
#include "platform/ConnectivityManager.h"

namespace chip {
namespace Inet {

CHIP_ERROR UDPEndPointManager::Init(System::Layer&) { return CHIP_NO_ERROR; }
void UDPEndPointManager::Shutdown() {}

}  // namespace Inet

namespace DeviceLayer {

CHIP_ERROR ConnectivityManager::Init() { return CHIP_NO_ERROR; }
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent*) {}
void ConnectivityManager::Shutdown() {}

ConnectivityManager& ConnectivityMgr() {
    static ConnectivityManager manager;
    return manager;
}

Inet::UDPEndPointManager* UDPEndPointManager() {
    static Inet::UDPEndPointManager manager;
    return &manager;
}

}  // namespace DeviceLayer
}  // namespace chip
