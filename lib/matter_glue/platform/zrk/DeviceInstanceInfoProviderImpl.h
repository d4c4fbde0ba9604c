// The Basic Information cluster's product data from the key store's
// device-info records; the hardware version from the other side's
// Initialization frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {

class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
public:
    static constexpr size_t kHardwareVersionStringSize = 20;

    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    // Only a record of exactly 4 bytes; on error the outputs stay as they were.
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    // CHIP_ERROR_INCORRECT_STATE while no version text was set.
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;

    // At most 19 characters of `string` are kept.
    CHIP_ERROR SetHardwareVersion(uint16_t number, const char* string);

private:
    uint16_t m_hw_version = 0;
    char m_hw_version_str[kHardwareVersionStringSize] = {};
};

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
