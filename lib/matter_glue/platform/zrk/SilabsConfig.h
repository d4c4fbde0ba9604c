// Typed Matter settings in NVM3 objects under 32-bit keys, through the NVM
// wrapper; a number is read only from an object of exactly its size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

// Declared here without its definition, since the class only holds a pointer to it; users of this
// header needn't include nvm.h.
struct Nvm;

namespace chip {
namespace DeviceLayer {
namespace Internal {

// A Matter key: 0x087000 | base << 8 | id.
constexpr uint32_t SilabsConfigKey(uint8_t keyBaseOffset, uint8_t id) {
    // Base 0x3 with id 0x21 gives 0x087000 | 0x300 | 0x21 = 0x087321. The id fills the low byte,
    // so each base owns 256 keys and two bases can't overlap.
    return 0x087000u | static_cast<uint32_t>(keyBaseOffset) << 8 | id;
}

// A set of static calls around one handle, with no object to create. The value's type picks the
// overload and so the stored size: a setting written as uint16_t must be read as uint16_t, or the
// read fails.
class SilabsConfig {
public:
    using Key = uint32_t;

    // The base decides what a factory reset does to a key: only ids under kMatterConfig_KeyBase
    // are cleared. These values are part of keys already in flash, so changing one would lose the
    // settings stored under it.
    static constexpr uint8_t kMatterFactory_KeyBase = 0x2;
    static constexpr uint8_t kMatterConfig_KeyBase = 0x3;
    static constexpr uint8_t kMatterCounter_KeyBase = 0x4;
    static constexpr uint8_t kMatterKvs_KeyBase = 0x5;

    // Keys 0x0872xx, outside the range that FactoryResetConfig walks, so they outlive a reset.
    static constexpr Key kConfigKey_SerialNum = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kConfigKey_ManufacturingDate = SilabsConfigKey(kMatterFactory_KeyBase, 0x04);
    static constexpr Key kConfigKey_HardwareVersion = SilabsConfigKey(kMatterFactory_KeyBase, 0x18);
    static constexpr Key kConfigKey_Creds_KeyId = SilabsConfigKey(kMatterFactory_KeyBase, 0x20);
    static constexpr Key kConfigKey_Creds_Base_Addr = SilabsConfigKey(kMatterFactory_KeyBase, 0x21);
    static constexpr Key kConfigKey_Creds_DAC_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x22);
    static constexpr Key kConfigKey_Creds_DAC_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x23);
    static constexpr Key kConfigKey_Creds_PAI_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x24);
    static constexpr Key kConfigKey_Creds_PAI_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x25);
    static constexpr Key kConfigKey_Creds_CD_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x26);
    static constexpr Key kConfigKey_Creds_CD_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x27);

    // Keys 0x0873xx, removed by a factory reset. A new id above 0x22 is cleared only if
    // kMaxConfigKey_MatterConfig grows with it.
    static constexpr Key kConfigKey_FailSafeArmed = SilabsConfigKey(kMatterConfig_KeyBase, 0x06);
    // Has a different lifetime from kConfigKey_HardwareVersion: this one is 0x087308, inside the
    // reset range, and the other is 0x087218, outside it.
    static constexpr Key kConfigKey_HardwareVersionLegacy = SilabsConfigKey(kMatterConfig_KeyBase, 0x08);
    static constexpr Key kConfigKey_RegulatoryLocation = SilabsConfigKey(kMatterConfig_KeyBase, 0x09);
    static constexpr Key kConfigKey_CountryCode = SilabsConfigKey(kMatterConfig_KeyBase, 0x0A);
    static constexpr Key kConfigKey_UniqueId = SilabsConfigKey(kMatterConfig_KeyBase, 0x18);
    static constexpr Key kConfigKey_BootCount = SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    static constexpr Key kConfigKey_TotalOperationalHours = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);

    // Shares its key, 0x087400, with counter index 0; the next one shares 0x087401 with index 1,
    // and kConfigKey_MigrationCounter shares 0x087403 with index 3. An index passed to the counter
    // calls must allow for that.
    static constexpr Key kConfigKey_BootCountLegacy = SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    static constexpr Key kConfigKey_TotalOperationalHoursLegacy =
        SilabsConfigKey(kMatterCounter_KeyBase, 0x01);
    static constexpr Key kConfigKey_MigrationCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x03);

    // The map takes id 0x00 and the slots run from 0x01 to 0xFF, so there are 255 slots, at
    // 0x087501 to 0x0875FF.
    static constexpr Key kConfigKey_KvsStringKeyMap = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    static constexpr Key kConfigKey_KvsFirstKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0x01);
    static constexpr Key kConfigKey_KvsLastKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0xFF);

    static constexpr Key kMinConfigKey_MatterFactory = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kMinConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x00);
    // Inclusive end of the reset walk, 0x087322, which is the key of
    // kConfigKey_TotalOperationalHours.
    static constexpr Key kMaxConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);
    static constexpr Key kMinConfigKey_MatterCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    // One base past the key-value base, so the valid block ends at 0x0876FF and takes in both
    // 0x0875xx and 0x0876xx.
    static constexpr Key kMaxConfigKey_MatterKvs = SilabsConfigKey(kMatterKvs_KeyBase + 1, 0xFF);

    // Opens record "nvm"; waits until the NVM hook has made it.
    static CHIP_ERROR Init();

    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    // outLen is set to 0 before anything else, so it is 0 on every error. Pass a null buf to learn
    // the length first.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    // Unlike the string read, a null buf here reports no length: it succeeds with outLen 0 if the
    // object exists. ConfigValueExists with dataLen gives the size.
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                         size_t offset = 0);
    static CHIP_ERROR ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val);
    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen = 0);
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);
    static CHIP_ERROR WriteConfigValueCounter(uint8_t counterIdx, uint32_t val);
    static CHIP_ERROR ClearConfigValue(Key key);
    static bool ConfigValueExists(Key key);
    static bool ConfigValueExists(Key key, size_t& dataLen);
    static CHIP_ERROR FactoryResetConfig();

    // Reads and writes that take a key test it here first. A refused key gives
    // CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND, except in the number and bool writes, which give
    // CHIP_ERROR_INVALID_ARGUMENT.
    static bool ValidConfigKey(Key key);

private:
    // Null until Init has run, then shared by every call.
    static Nvm* mNvmInstance;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
