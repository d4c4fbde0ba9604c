// The connectivity manager of a Wi-Fi node without Bluetooth commissioning
// and without Thread. The radio is the Wi-Fi service's: this manager only
// turns the service's state changes into the stack's connectivity events.
#pragma once

#include "platform/ConnectivityManager.h"
#include "platform/internal/GenericConnectivityManagerImpl.h"
#include "platform/internal/GenericConnectivityManagerImpl_NoBLE.h"
#include "platform/internal/GenericConnectivityManagerImpl_NoThread.h"
#include "platform/internal/GenericConnectivityManagerImpl_UDP.h"
#include "platform/internal/GenericConnectivityManagerImpl_WiFi.h"

typedef struct Network Network;
typedef struct QoroPubSub QoroPubSub;
typedef struct QoroPubSubSubscription QoroPubSubSubscription;

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final
    : public ConnectivityManager,
      public Internal::GenericConnectivityManagerImpl<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_UDP<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoBLE<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoThread<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_WiFi<ConnectivityManagerImpl> {
    friend class ConnectivityManager;

public:
    static ConnectivityManagerImpl sInstance;

    // The "wifi" hub's subscriber: `message` points at one WifiBackendState byte.
    static void WifiEvent(const void* message, void* context);

private:
    // Waits for the records "network" and "wifi", then subscribes.
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
    void _Shutdown();

    Network* mNetwork;
    QoroPubSub* mWifiPubSub;
    QoroPubSubSubscription* mPubSubSub;
    bool mIsConnected;
    bool mIsInitialized;
};

}  // namespace DeviceLayer
}  // namespace chip
