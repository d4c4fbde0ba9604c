// The configuration manager of this firmware: the stack's generic manager on
// the typed store, with boot count, operational hours and factory reset.
#pragma once

#include "platform/internal/GenericConfigurationManagerImpl.h"
#include "platform/zrk/SilabsConfig.h"

namespace chip {
namespace DeviceLayer {

// Supplies the storage side of the generic manager: the base class declares the virtual reads and
// writes, and the private overrides here direct them to SilabsConfig. It adds no data members, so
// the lasting state is in the store.
class ConfigurationManagerImpl final
    : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
public:
    static ConfigurationManagerImpl& GetDefaultInstance();

    // Raises the stored boot count on every successful call, so a second call within one start
    // counts as another boot.
    CHIP_ERROR Init() override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override;
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    // Only queues the reset; stored values can still be read right after it returns.
    void InitiateFactoryReset() override;
    bool CanFactoryReset() override;
    CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) override;
    void RunConfigUnitTest() override;

private:
    // Private here but still reachable by the base class through virtual dispatch. Callers holding
    // this type use the public methods instead.
    CHIP_ERROR ReadConfigValue(Key key, bool& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) override;
    CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR WriteConfigValue(Key key, bool val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint32_t val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint64_t val) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) override;
    CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) override;

    CHIP_ERROR IncreaseBootCount();
    // Static because ScheduleWork takes a plain function pointer with an intptr_t argument, which
    // is unused.
    static void DoFactoryReset(intptr_t arg);
};

// The same object as ConfigurationMgr() returns, but with its concrete type.
ConfigurationManagerImpl& ConfigurationMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
