// The source of the Basic Information cluster's product data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class DeviceInstanceInfoProvider {
public:
    DeviceInstanceInfoProvider() = default;
    virtual ~DeviceInstanceInfoProvider() = default;

    // Text getters write a terminated text into `buf` of `bufSize` bytes.
    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;
    virtual CHIP_ERROR GetProductFinish(
        app::Clusters::BasicInformation::ProductFinishEnum* finish) {
        (void)finish;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetProductPrimaryColor(
        app::Clusters::BasicInformation::ColorEnum* primaryColor) {
        (void)primaryColor;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

// The installed provider; until one is installed, one that answers every
// call with CHIP_ERROR_NOT_IMPLEMENTED.
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
// A null provider is ignored.
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
