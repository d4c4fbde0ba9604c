// The data behind the diagnostics clusters. Every operation has a default
// that reports the attribute as unsupported; a platform overrides what it
// provides.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "inet/IPAddress.h"
#include "inet/InetInterface.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// A short list of fault codes of a fixed capacity.
template <size_t N>
class GeneralFaults {
public:
    CHIP_ERROR add(uint8_t fault) {
        if (mSize == N) {
            return CHIP_ERROR_NO_MEMORY;
        }
        mData[mSize++] = fault;
        return CHIP_NO_ERROR;
    }
    size_t size() const { return mSize; }
    const uint8_t* data() const { return mData; }
    const uint8_t* begin() const { return mData; }
    const uint8_t* end() const { return mData + mSize; }
    static constexpr size_t capacity() { return N; }

private:
    uint8_t mData[N] = {};
    size_t mSize = 0;
};

constexpr size_t kMaxHardwareFaults = 11;
constexpr size_t kMaxRadioFaults = 7;
constexpr size_t kMaxNetworkFaults = 4;
constexpr size_t kMaxIPv4AddrCount = 4;
constexpr size_t kMaxIPv6AddrCount = 8;
constexpr size_t kMaxHardwareAddrSize = 8;
constexpr size_t kMaxThreadNameLength = 8;

// One interface record of the General Diagnostics cluster, with its own
// buffers; the records are chained through Next.
struct NetworkInterface
    : public app::Clusters::GeneralDiagnostics::Structs::NetworkInterface::Type {
    char Name[Inet::InterfaceId::kMaxIfNameLength];
    uint8_t MacAddress[kMaxHardwareAddrSize];
    uint8_t Ipv4AddressesBuffer[kMaxIPv4AddrCount][4];
    uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][Inet::IPAddress::kRawLength];
    ByteSpan Ipv4AddressSpans[kMaxIPv4AddrCount];
    ByteSpan Ipv6AddressSpans[kMaxIPv6AddrCount];
    NetworkInterface* Next;
};

// One thread's record of the Software Diagnostics cluster.
struct ThreadMetrics {
    uint64_t id = 0;
    app::DataModel::Nullable<uint32_t> stackFreeCurrent;
    app::DataModel::Nullable<uint32_t> stackFreeMinimum;
    app::DataModel::Nullable<uint32_t> stackSize;
    CharSpan name;
    char NameBuf[kMaxThreadNameLength + 1] = {};
    ThreadMetrics* Next = nullptr;
};

class DiagnosticDataProvider {
public:
    using BootReasonType = app::Clusters::GeneralDiagnostics::BootReasonEnum;
    using InterfaceTypeType = app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;

    DiagnosticDataProvider() = default;
    DiagnosticDataProvider(const DiagnosticDataProvider&) = delete;
    DiagnosticDataProvider& operator=(const DiagnosticDataProvider&) = delete;

    // General Diagnostics.
    virtual CHIP_ERROR GetRebootCount(uint16_t& rebootCount);
    virtual CHIP_ERROR GetUpTime(uint64_t& upTime);
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours);
    virtual CHIP_ERROR GetBootReason(BootReasonType& bootReason);
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults);
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults);
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults);
    virtual bool IsTestEventTriggerEnabled();
    // A chain of records made with new; give it back to ReleaseNetworkInterfaces.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp);
    virtual void ReleaseNetworkInterfaces(NetworkInterface* netifp);

    // Software Diagnostics.
    virtual bool SupportsWatermarks();
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree);
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed);
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark);
    virtual CHIP_ERROR ResetWatermarks();
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut);
    virtual void ReleaseThreadMetrics(ThreadMetrics* threadMetrics);

    // Ethernet Network Diagnostics.
    virtual CHIP_ERROR GetEthPHYRate(uint8_t& pHYRate);
    virtual CHIP_ERROR GetEthFullDuplex(bool& fullDuplex);
    virtual CHIP_ERROR GetEthCarrierDetect(bool& carrierDetect);
    virtual CHIP_ERROR GetEthTimeSinceReset(uint64_t& timeSinceReset);
    virtual CHIP_ERROR GetEthPacketRxCount(uint64_t& packetRxCount);
    virtual CHIP_ERROR GetEthPacketTxCount(uint64_t& packetTxCount);
    virtual CHIP_ERROR GetEthTxErrCount(uint64_t& txErrCount);
    virtual CHIP_ERROR GetEthCollisionCount(uint64_t& collisionCount);
    virtual CHIP_ERROR GetEthOverrunCount(uint64_t& overrunCount);
    virtual CHIP_ERROR ResetEthNetworkDiagnosticsCounts();

    // Wi-Fi Network Diagnostics.
    virtual CHIP_ERROR GetWiFiBssId(MutableByteSpan& value);
    virtual CHIP_ERROR GetWiFiSecurityType(uint8_t& securityType);
    virtual CHIP_ERROR GetWiFiVersion(uint8_t& wiFiVersion);
    virtual CHIP_ERROR GetWiFiChannelNumber(uint16_t& channelNumber);
    virtual CHIP_ERROR GetWiFiRssi(int8_t& rssi);
    virtual CHIP_ERROR GetWiFiBeaconLostCount(uint32_t& beaconLostCount);
    virtual CHIP_ERROR GetWiFiBeaconRxCount(uint32_t& beaconRxCount);
    virtual CHIP_ERROR GetWiFiPacketMulticastRxCount(uint32_t& packetMulticastRxCount);
    virtual CHIP_ERROR GetWiFiPacketMulticastTxCount(uint32_t& packetMulticastTxCount);
    virtual CHIP_ERROR GetWiFiPacketUnicastRxCount(uint32_t& packetUnicastRxCount);
    virtual CHIP_ERROR GetWiFiPacketUnicastTxCount(uint32_t& packetUnicastTxCount);
    virtual CHIP_ERROR GetWiFiCurrentMaxRate(uint64_t& currentMaxRate);
    virtual CHIP_ERROR GetWiFiOverrunCount(uint64_t& overrunCount);
    virtual CHIP_ERROR ResetWiFiNetworkDiagnosticsCounts();

    virtual ~DiagnosticDataProvider() = default;
};

// The platform's provider (each platform defines it).
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();
// The installed provider; until one is installed, one with the defaults only.
DiagnosticDataProvider& GetDiagnosticDataProvider();
// A null provider is ignored.
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
