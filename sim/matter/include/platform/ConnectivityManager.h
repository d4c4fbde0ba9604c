// The device layer's connectivity manager: the front end of the platform's
// implementation, reached by static dispatch (no virtual table).
#pragma once

#include <stdint.h>

#include "inet/UDPEndPointManager.h"
#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
public:
    enum WiFiStationMode : uint8_t {
        kWiFiStationMode_NotSupported = 0,
        kWiFiStationMode_ApplicationControlled = 1,
        kWiFiStationMode_Disabled = 2,
        kWiFiStationMode_Enabled = 3,
    };

    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);
    void Shutdown();

    Inet::UDPEndPointManager& UDPEndPointManager();

    // Wi-Fi station: the radio is driven elsewhere, not by the stack.
    WiFiStationMode GetWiFiStationMode();
    bool IsWiFiStationEnabled();
    bool IsWiFiStationConnected();
    bool IsWiFiStationProvisioned();

    bool IsThreadEnabled();
    bool IsThreadProvisioned();

    bool IsBLEAdvertisingEnabled();
    CHIP_ERROR SetBLEAdvertisingEnabled(bool val);
    uint16_t NumBLEConnections();

protected:
    ConnectivityManager() = default;
    ~ConnectivityManager() = default;
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
