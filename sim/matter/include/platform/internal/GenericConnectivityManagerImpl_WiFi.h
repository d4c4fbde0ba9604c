// The stack's generic Wi-Fi part of a connectivity manager: the defaults of
// a station the stack does not drive itself.
#pragma once

#include "platform/ConnectivityManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericConnectivityManagerImpl_WiFi {
public:
    ConnectivityManager::WiFiStationMode _GetWiFiStationMode() {
        return ConnectivityManager::kWiFiStationMode_NotSupported;
    }
    bool _IsWiFiStationEnabled() { return false; }
    bool _IsWiFiStationConnected() { return false; }
    bool _IsWiFiStationProvisioned() { return false; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
