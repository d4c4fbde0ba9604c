// The defaults: every attribute unsupported, nothing to release.
#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {
namespace {

// Only the defaults, until a platform installs its provider.
class DefaultDiagnosticDataProvider : public DiagnosticDataProvider {};

// A static object, so the pointer below stays valid for the whole run of the program.
DefaultDiagnosticDataProvider gDefaultProvider;
// Must not become null, because GetDiagnosticDataProvider dereferences it without a check.
DiagnosticDataProvider* gProvider = &gDefaultProvider;

}  // namespace

// The parameter is unnamed because nothing is written to it. A caller must test the returned error
// before it reads its variable, here and in the other getters with this body.
CHIP_ERROR DiagnosticDataProvider::GetRebootCount(uint16_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetUpTime(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetTotalOperationalHours(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetBootReason(BootReasonType&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// The fault list is not cleared either: what the caller had in it before the call is still there
// afterwards. The same holds for the radio and network lists below.
CHIP_ERROR DiagnosticDataProvider::GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// There is no error code in this signature, so false is the answer of a provider without test
// event triggers.
bool DiagnosticDataProvider::IsTestEventTriggerEnabled() {
    return false;
}
// The caller's pointer is not set to null here. It should start out null if it is passed to the
// release method whatever the result was.
CHIP_ERROR DiagnosticDataProvider::GetNetworkInterfaces(NetworkInterface**) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// Counterpart of GetNetworkInterfaces. That default allocates nothing, so there is nothing to
// free; a provider that hands out an allocated list has to replace both methods together.
void DiagnosticDataProvider::ReleaseNetworkInterfaces(NetworkInterface*) {}
// Agrees with the heap high watermark and reset defaults below, which both fail. A provider that
// implements those should return true here, so that the two answers match.
bool DiagnosticDataProvider::SupportsWatermarks() {
    return false;
}
CHIP_ERROR DiagnosticDataProvider::GetCurrentHeapFree(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetCurrentHeapUsed(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetCurrentHeapHighWatermark(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// Reports an error instead of quietly succeeding, so a caller cannot take the watermarks for
// reset.
CHIP_ERROR DiagnosticDataProvider::ResetWatermarks() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// Follows the same contract as GetNetworkInterfaces: the pointer stays as the caller left it.
CHIP_ERROR DiagnosticDataProvider::GetThreadMetrics(ThreadMetrics**) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// Paired with GetThreadMetrics; a provider that allocates its list must free it in its own
// version.
void DiagnosticDataProvider::ReleaseThreadMetrics(ThreadMetrics*) {}
// The Ethernet values from here on fail one by one, so a provider can supply some of them and
// leave the others at this error.
CHIP_ERROR DiagnosticDataProvider::GetEthPHYRate(uint8_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthFullDuplex(bool&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthCarrierDetect(bool&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthTimeSinceReset(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthPacketRxCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthPacketTxCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthTxErrCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthCollisionCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetEthOverrunCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// Fails because this class keeps no Ethernet counters that could be set back to zero.
CHIP_ERROR DiagnosticDataProvider::ResetEthNetworkDiagnosticsCounts() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// The span keeps its size as well as its bytes, so its length says nothing about a result.
CHIP_ERROR DiagnosticDataProvider::GetWiFiBssId(MutableByteSpan&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiSecurityType(uint8_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiVersion(uint8_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiChannelNumber(uint16_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// A signed value, in which 0 could pass for a reading; the error code is what marks it as absent.
CHIP_ERROR DiagnosticDataProvider::GetWiFiRssi(int8_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiBeaconLostCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiBeaconRxCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiPacketMulticastRxCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiPacketMulticastTxCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiPacketUnicastRxCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiPacketUnicastTxCount(uint32_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiCurrentMaxRate(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProvider::GetWiFiOverrunCount(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
// As with the Ethernet reset, no counters are kept here, so the request is refused.
CHIP_ERROR DiagnosticDataProvider::ResetWiFiNetworkDiagnosticsCounts() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// Returns a reference, which is sound because the pointer starts at the default object and the
// setter refuses null.
DiagnosticDataProvider& GetDiagnosticDataProvider() {
    return *gProvider;
}

// Null leaves the current provider in place, so the default cannot be restored by passing null.
// The object is not copied and must outlive its use here.
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider) {
    if (provider != nullptr) {
        gProvider = provider;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
