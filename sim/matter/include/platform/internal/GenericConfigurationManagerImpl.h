// The stack's generic configuration manager over a platform's typed store
// (ConfigClass: its keys and its value calls).
#pragma once

#include <stdio.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Maps device settings onto keys of a persistent store and leaves the storage access to a derived
// class. A public getter or setter picks its key from ConfigClass and calls one of the protected
// virtual functions, whose overload fixes the stored type. Init is the one call with logic of its
// own: it goes through GetUniqueId and StoreUniqueId, so the derived store has to be usable before
// Init runs. The template holds no values itself, so a getter goes to the store on each call.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
public:
    using Key = typename ConfigClass::Key;

    // Makes the unique id once: a random 64-bit number written as hex.
    CHIP_ERROR Init() override {
        char uniqueId[kMaxUniqueIdLength + 1];
        // An id that can be read back ends Init here, which keeps the id stable across restarts.
        if (GetUniqueId(uniqueId, sizeof(uniqueId)) == CHIP_NO_ERROR) {
            return CHIP_NO_ERROR;
        }
        // Eight bytes become 16 hex digits, so uniqueId needs room for at least 17 characters.
        uint8_t random[8];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
        for (size_t i = 0; i < sizeof(random); ++i) {
            // The size 3 covers two digits and the terminator. Byte 0x0A at i = 0 writes "0A" to
            // places 0 and 1 and a NUL to place 2, which the next round overwrites; the last NUL
            // stays at place 16.
            snprintf(&uniqueId[2 * i], 3, "%02X", random[i]);
        }
        // The length passed is 16, without the terminator.
        return StoreUniqueId(uniqueId, 2 * sizeof(random));
    }

    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t length = 0;
        // The interface has no place for the length, so it is read into a local and dropped.
        return ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, length);
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_SerialNum, serialNum, serialNumLen);
    }
    CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_ManufacturingDate, mfgDate, mfgDateLen);
    }
    CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) override {
        // The cast picks the uint32_t overload. A plain uint16_t would convert equally well to
        // bool, uint32_t or uint64_t, and the call would be ambiguous.
        return WriteConfigValue(ConfigClass::kConfigKey_HardwareVersion,
                                static_cast<uint32_t>(hardwareVer));
    }
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        uint32_t value = 0;
        ReturnErrorOnFailure(ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value));
        // The store holds 32 bits but the caller gets 8. Without this check a stored 256 would
        // come out as location 0; on failure location keeps its old value.
        VerifyOrReturnError(value <= UINT8_MAX, CHIP_ERROR_INVALID_ARGUMENT);
        location = static_cast<uint8_t>(value);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
        return WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation,
                                static_cast<uint32_t>(location));
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    CHIP_ERROR GetFailSafeArmed(bool& val) override {
        return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    CHIP_ERROR SetFailSafeArmed(bool val) override {
        return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }

protected:
    // The type of the variable passed in selects the overload: GetFailSafeArmed reads a bool,
    // GetRegulatoryLocation a uint32_t. A value should be read with the type it was written with.
    virtual CHIP_ERROR ReadConfigValue(Key key, bool& val) = 0;
    virtual CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, bool val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint32_t val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint64_t val) = 0;
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str) = 0;
    // The string setters above use this overload and pass on the caller's length instead of
    // measuring the text.
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) = 0;
    virtual CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) = 0;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
