// The device layer's configuration manager: the stack's persistent settings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {

// An abstract interface through which the stack reads and writes device settings, implemented by
// the platform and reached through ConfigurationMgr(). Results come back through reference or
// buffer parameters, and the CHIP_ERROR tells whether they can be used. Text is stored with an
// explicit length and read into a caller's buffer whose size is passed along.
class ConfigurationManager {
public:
    static constexpr size_t kMaxUniqueIdLength = 32;

    virtual CHIP_ERROR Init() = 0;
    // No size is passed, so the caller must provide room for a whole MAC address.
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) = 0;
    virtual CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) = 0;
    virtual CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) = 0;
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    // A bare number here, whereas DiagnosticDataProvider::GetBootReason gives the cluster's enum,
    // so passing one on as the other needs a conversion.
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual void InitiateFactoryReset() = 0;
    virtual bool CanFactoryReset() = 0;
    virtual CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) = 0;
    virtual void RunConfigUnitTest() = 0;

protected:
    ConfigurationManager() = default;
    // Being protected, it keeps callers from deleting the manager through this interface.
    virtual ~ConfigurationManager() = default;
};

ConfigurationManager& ConfigurationMgr();

}  // namespace DeviceLayer
}  // namespace chip
