// The front end's static dispatch to the platform's connectivity manager.
#include "platform/ConnectivityManager.h"

#include "platform/zrk/ConnectivityManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace {

// The downcast is unchecked. It holds because both accessors below hand out the one
// ConnectivityManagerImpl instance; calling these methods on a manager of another class would be
// undefined behaviour.
ConnectivityManagerImpl* Impl(ConnectivityManager* manager) {
    return static_cast<ConnectivityManagerImpl*>(manager);
}

}  // namespace

// Both accessors return the same object, here as the general front end and below as the platform's
// class.
ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}
ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return ConnectivityManagerImpl::sInstance;
}

// The implementation's methods carry a leading underscore, so this call reaches the platform's
// version and not this method again. A new front-end method needs a matching underscore method in
// the implementation.
CHIP_ERROR ConnectivityManager::Init() {
    return Impl(this)->_Init();
}
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    Impl(this)->_OnPlatformEvent(event);
}
void ConnectivityManager::Shutdown() {
    Impl(this)->_Shutdown();
}

Inet::UDPEndPointManager& ConnectivityManager::UDPEndPointManager() {
    return Impl(this)->_UDPEndPointManager();
}

ConnectivityManager::WiFiStationMode ConnectivityManager::GetWiFiStationMode() {
    return Impl(this)->_GetWiFiStationMode();
}
bool ConnectivityManager::IsWiFiStationEnabled() {
    return Impl(this)->_IsWiFiStationEnabled();
}
bool ConnectivityManager::IsWiFiStationConnected() {
    return Impl(this)->_IsWiFiStationConnected();
}
bool ConnectivityManager::IsWiFiStationProvisioned() {
    return Impl(this)->_IsWiFiStationProvisioned();
}

bool ConnectivityManager::IsThreadEnabled() {
    return Impl(this)->_IsThreadEnabled();
}
bool ConnectivityManager::IsThreadProvisioned() {
    return Impl(this)->_IsThreadProvisioned();
}

bool ConnectivityManager::IsBLEAdvertisingEnabled() {
    return Impl(this)->_IsBLEAdvertisingEnabled();
}
// The implementation's result goes back unchanged, so callers see the platform's own error.
CHIP_ERROR ConnectivityManager::SetBLEAdvertisingEnabled(bool val) {
    return Impl(this)->_SetBLEAdvertisingEnabled(val);
}
uint16_t ConnectivityManager::NumBLEConnections() {
    return Impl(this)->_NumBLEConnections();
}

// Pointer form of the method above for callers outside the class; it points to the manager owned
// by the platform's side.
Inet::UDPEndPointManager* UDPEndPointManager() {
    return &ConnectivityMgr().UDPEndPointManager();
}

}  // namespace DeviceLayer
}  // namespace chip
