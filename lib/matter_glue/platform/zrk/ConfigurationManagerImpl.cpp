/*
 * Keeps device settings and counters by passing the stack's configuration calls to SilabsConfig,
 * the typed store. The private read and write overrides are thin forwarders, and the public
 * methods add the policy: defaults for missing values, error mapping and the boot count. Init must
 * run once per start, since each run raises that count. A factory reset is queued as work for the
 * stack, where it clears the configuration first and the key-value store second.
 */
#include "platform/zrk/ConfigurationManagerImpl.h"

#include <stdio.h>

#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/KeyValueStoreManagerImpl.h"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

namespace {

// The single source for both the numeric version and its string form, so the two cannot disagree.
constexpr uint32_t kSoftwareVersion = 3;

}  // namespace

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    static ConfigurationManagerImpl sInstance;
    return sInstance;
}

ConfigurationManagerImpl& ConfigurationMgrImpl() { return ConfigurationManagerImpl::GetDefaultInstance(); }
ConfigurationManager& ConfigurationMgr() { return ConfigurationMgrImpl(); }

CHIP_ERROR ConfigurationManagerImpl::Init() {
    // The generic part comes first, and if it fails the boot is not counted.
    ReturnErrorOnFailure(GenericConfigurationManagerImpl<SilabsConfig>::Init());
    return IncreaseBootCount();
}

// Counts every start of the Matter stack.
CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
    // A counter that is missing or cannot be read counts as 0, so this start is stored as 1 and a
    // bad value does not stop Init. A stored 41 becomes 42.
    uint32_t bootCount = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount) &&
        GetRebootCount(bootCount) != CHIP_NO_ERROR) {
        bootCount = 0;
    }
    return WriteConfigValue(SilabsConfig::kConfigKey_BootCount, bootCount + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    // Hours that were never stored are a normal state on a new device and read as 0 with success;
    // other read errors still reach the caller.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& softwareVer) {
    softwareVer = kSoftwareVersion;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
    // The cast makes the argument match %zu. snprintf cuts the text to bufSize, and the method
    // reports success even then.
    snprintf(buf, bufSize, "%zu", static_cast<size_t>(kSoftwareVersion));
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = 0;  // unspecified
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t*) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

bool ConfigurationManagerImpl::CanFactoryReset() { return true; }

void ConfigurationManagerImpl::RunConfigUnitTest() {}

// Returns before anything is erased: the work runs later, when the stack handles its queue.
void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(DoFactoryReset, 0);
}

// No restart follows: this device has no reset path, the node runs on with
// what it holds in memory.
void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    const CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    // A failure here is logged but does not end the reset, so the key-value store is still erased
    // below.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    }
    PersistedStorage::KeyValueStoreManagerImpl::ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint32_t key, uint32_t& value) {
    // The store numbers its counters with eight bits, so keys must stay below 256: 0x110 would
    // reach the same counter as 0x10.
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key), value);
    // Callers of the persisted-storage interface expect its own code for a missing value, so only
    // that error is translated.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND
                                                     : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint32_t key, uint32_t value) {
    return SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key), value);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, bool& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint32_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint64_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueStr(Key key, char* buf, size_t bufSize,
                                                        size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize,
                                                        size_t& outLen) {
    // The final 0 is the read offset: this interface has none, so reads begin at the first byte.
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, bool val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint32_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint64_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str) {
    return SilabsConfig::WriteConfigValueStr(key, str, 0);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueBin(Key key, const uint8_t* data,
                                                         size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
}

}  // namespace DeviceLayer
}  // namespace chip
