/*
 * Holds the shared pointer to the provider of device identity data, which starts out at a built-in
 * stand-by object whose getters all fail with CHIP_ERROR_NOT_IMPLEMENTED. Callers therefore get a
 * usable object even before a platform sets its own, and learn from the error code that a value is
 * not available.
 */
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace {

// The getters leave their buffers and references untouched, so a caller must check the result
// before it reads an output.
class UnimplementedDeviceInstanceInfoProvider : public DeviceInstanceInfoProvider {
public:
    CHIP_ERROR GetVendorName(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetVendorId(uint16_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetProductName(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetProductId(uint16_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetPartNumber(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetProductURL(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetProductLabel(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSerialNumber(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetManufacturingDate(uint16_t&, uint8_t&, uint8_t&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetHardwareVersion(uint16_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetHardwareVersionString(char*, size_t) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

UnimplementedDeviceInstanceInfoProvider gUnimplementedProvider;
// Initialized to an object rather than null, so the getter's result can be used without a null
// check.
DeviceInstanceInfoProvider* gProvider = &gUnimplementedProvider;

}  // namespace

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return gProvider;
}

// Null is ignored and keeps the current provider. Only the pointer is kept, so the object must
// live as long as it is installed.
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    if (provider != nullptr) {
        gProvider = provider;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
