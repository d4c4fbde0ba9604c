/*
 * Turns each Wi-Fi state published on the "wifi" hub into four connectivity events for the stack's
 * queue. Start-up opens the network and Wi-Fi records and then subscribes with the instance as
 * context, which is how the static callback finds its object; shutdown takes this down in reverse.
 * The callback holds the stack lock while it changes the connected flag and posts, so the four
 * events of one state go out under a single lock.
 */
#include "ConnectivityManagerImpl.h"

#include "lib/support/logging/CHIPLogging.h"
#include "network.h"
#include "platform/PlatformManager.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "wifi_message.h"

namespace chip {
namespace DeviceLayer {
namespace {

constexpr const char* kRecordWifi = "wifi";

// The Wi-Fi service's thread must not stop for a full event queue: the
// event is dropped and said so.
void PostOrDrop(const ChipDeviceEvent& event) {
    const CHIP_ERROR err = PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Wi-Fi event 0x%04x dropped: %s",
                     static_cast<unsigned>(event.Type), ErrorStr(err));
    }
}

// A failed post does not end the sequence: the remaining events are still tried.
void PostConnectivityEvents(bool connected) {
    const ConnectivityChange change = connected ? kConnectivity_Established : kConnectivity_Lost;

    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kWiFiConnectivityChange;
    event.WiFiConnectivityChange.Result = change;
    PostOrDrop(event);

    // Cleared before reuse, because the event payloads share storage and the last one's fields
    // would otherwise remain.
    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInternetConnectivityChange;
    event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    event.InternetConnectivityChange.IPv6 = change;
    PostOrDrop(event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddressChanged.Type =
        connected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
    PostOrDrop(event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    PostOrDrop(event);
}

}  // namespace

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    if (mIsInitialized) {
        return CHIP_NO_ERROR;
    }
    mNetwork = static_cast<Network*>(qoro_record_open(RECORD_NETWORK));
    network_init_current_thread(mNetwork);
    mWifiPubSub = static_cast<QoroPubSub*>(qoro_record_open(kRecordWifi));
    mPubSubSub = qoro_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    mIsConnected = false;
    mIsInitialized = true;
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
    auto* self = static_cast<ConnectivityManagerImpl*>(context);
    const auto state = *static_cast<const WifiBackendState*>(message);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", static_cast<int>(state));
    PlatformMgr().LockChipStack();
    // A state other than connected counts as lost. The old value is not compared, so two such
    // states in a row post the lost events twice.
    self->mIsConnected = state == WifiBackendStateConnected;
    PostConnectivityEvents(self->mIsConnected);
    PlatformMgr().UnlockChipStack();
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

void ConnectivityManagerImpl::_Shutdown() {
    if (!mIsInitialized) {
        return;
    }
    // The subscription ends while the hub's record is still open, since the call needs the hub
    // pointer.
    qoro_pubsub_unsubscribe(mWifiPubSub, mPubSubSub);
    mPubSubSub = nullptr;
    qoro_record_close(kRecordWifi);
    mWifiPubSub = nullptr;
    network_deinit_current_thread(mNetwork);
    qoro_record_close(RECORD_NETWORK);
    mNetwork = nullptr;
    mIsInitialized = false;
}

}  // namespace DeviceLayer
}  // namespace chip
