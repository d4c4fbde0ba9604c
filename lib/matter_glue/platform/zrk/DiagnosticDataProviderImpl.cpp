/*
 * Supplies General Diagnostics data on request. Boot figures are fetched from the configuration
 * manager and narrowed with a range check, while heap figures and up time get fixed refusals.
 * GetNetworkInterfaces walks the interfaces and builds one heap record for each through MakeRecord
 * and the Fill helpers, then links them into a chain. The caller owns that chain and must give it
 * back to ReleaseNetworkInterfaces. The provider itself keeps no data between calls.
 */
#include "DiagnosticDataProviderImpl.h"

#include <string.h>

#include "inet/InetInterface.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace {

using InterfaceTypeEnum = app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;

// Maps the inet layer's interface kind to the cluster's enum. Unknown stays unspecified, whereas a
// kind outside the listed cases is reported as Wi-Fi.
InterfaceTypeEnum ToClusterType(Inet::InterfaceType type) {
    switch (type) {
        case Inet::InterfaceType::Unknown:
            return InterfaceTypeEnum::kUnspecified;
        case Inet::InterfaceType::WiFi:
            return InterfaceTypeEnum::kWiFi;
        case Inet::InterfaceType::Ethernet:
            return InterfaceTypeEnum::kEthernet;
        case Inet::InterfaceType::Cellular:
            return InterfaceTypeEnum::kCellular;
        case Inet::InterfaceType::Thread:
            return InterfaceTypeEnum::kThread;
        default:
            return InterfaceTypeEnum::kWiFi;
    }
}

// Any error other than "not implemented" is logged and leaves the type at the zero that
// MakeRecord's value-initialisation gave it; the record is still offered.
void FillType(const Inet::InterfaceIterator& it, NetworkInterface& record) {
    Inet::InterfaceType type = Inet::InterfaceType::Unknown;
    const CHIP_ERROR err = it.GetInterfaceType(type);
    if (err == CHIP_NO_ERROR) {
        record.type = ToClusterType(type);
    } else if (err == CHIP_ERROR_NOT_IMPLEMENTED) {
        // lwIP cannot tell; the node's one interface is its Wi-Fi station.
        record.type = InterfaceTypeEnum::kWiFi;
    } else {
        ChipLogError(DeviceLayer, "Failed to get interface type");
    }
}

void FillHardwareAddress(const Inet::InterfaceIterator& it, NetworkInterface& record) {
    uint8_t size = 0;
    // The address is written straight into the record's own buffer, whose size bounds it; `size`
    // receives the length used. On failure the span stays empty, so readers see no address instead
    // of zero bytes.
    if (it.GetHardwareAddress(record.MacAddress, size, sizeof(record.MacAddress)) !=
        CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Failed to get network hardware address");
        return;
    }
    record.hardwareAddress = ByteSpan(record.MacAddress, size);
}

// The address iterator covers the addresses of all interfaces, so those of other interfaces are
// filtered out here. At most kMaxIPv6AddrCount addresses are kept and further ones are dropped
// silently.
void FillIpv6Addresses(Inet::InterfaceId interface, NetworkInterface& record) {
    size_t count = 0;
    for (Inet::InterfaceAddressIterator it; it.HasCurrent() && count < kMaxIPv6AddrCount;
         it.Next()) {
        Inet::IPAddress address;
        // A skipped address does not advance `count`, so the filled buffers stay contiguous from
        // index 0, as the list below requires.
        if (it.GetInterfaceId() != interface || it.GetAddress(address) != CHIP_NO_ERROR ||
            !address.IsIPv6()) {
            continue;
        }
        // `address` lives for one pass of the loop only, so its bytes are copied into the record
        // before a span may point at them.
        memcpy(record.Ipv6AddressesBuffer[count], address.Addr, Inet::IPAddress::kRawLength);
        record.Ipv6AddressSpans[count] =
            ByteSpan(record.Ipv6AddressesBuffer[count], Inet::IPAddress::kRawLength);
        count++;
    }
    // The list refers to the record's span array and, with no match, has length 0.
    record.IPv6Addresses = app::DataModel::List<const ByteSpan>(record.Ipv6AddressSpans, count);
}

// Builds a record whose spans point into its own buffers (name into Name, hardwareAddress into
// MacAddress). Copying a record would leave the copy's spans pointing at the original, so it is
// handled by pointer and stays valid until it is released.
NetworkInterface* MakeRecord(const Inet::InterfaceIterator& it) {
    auto* record = new NetworkInterface();  // value-initialised: every buffer zero
    if (it.GetInterfaceName(record->Name, sizeof(record->Name)) == CHIP_NO_ERROR) {
        // The length is bounded by the buffer, so a name that fills it without a terminator is
        // still read within bounds.
        record->name = CharSpan(record->Name, strnlen(record->Name, sizeof(record->Name)));
    }
    record->isOperational = true;
    // Null means "not known": nothing here tests whether services outside the premises can be
    // reached.
    record->offPremiseServicesReachableIPv4.SetNull();
    record->offPremiseServicesReachableIPv6.SetNull();
    FillType(it, *record);
    FillHardwareAddress(it, *record);
    FillIpv6Addresses(it.GetInterfaceId(), *record);
    return record;
}

}  // namespace

DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    static DiagnosticDataProviderImpl sInstance;
    return sInstance;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    // 65535 passes and 65536 fails; without the check the cast would turn 65536 into 0. The output
    // is untouched on failure.
    VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_ATTRIBUTE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    // Rejects a stored reason that does not fit in 8 bits, so that 256 is not taken for reason 0.
    VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    bootReason = static_cast<BootReasonType>(reason);
    return CHIP_NO_ERROR;
}

// Success without touching the list, so a caller's fresh list stays empty and reads as "no active
// faults". The radio and network variants work the same way.
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    NetworkInterface* head = nullptr;
    // `tail` points at the link to fill next: first `head`, then the Next of the last record.
    // Appending thus needs no special case for the first record, and the chain keeps the
    // iterator's order. With no interface `head` stays null, which is the empty chain.
    NetworkInterface** tail = &head;
    for (Inet::InterfaceIterator it; it.HasCurrent(); it.Next()) {
        NetworkInterface* record = MakeRecord(it);
        *tail = record;
        tail = &record->Next;
    }
    *netifpp = head;
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    while (netifp != nullptr) {
        // The link is read before the delete, as the record is gone afterwards. A null chain skips
        // the loop.
        NetworkInterface* next = netifp->Next;
        delete netifp;
        netifp = next;
    }
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    // No metrics is a success with a null chain, which ReleaseThreadMetrics accepts.
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
    while (threadMetrics != nullptr) {
        ThreadMetrics* next = threadMetrics->Next;
        delete threadMetrics;
        threadMetrics = next;
    }
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    return DiagnosticDataProviderImpl::GetDefaultInstance();
}

}  // namespace DeviceLayer
}  // namespace chip
