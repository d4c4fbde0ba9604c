/*
 * Answers the Matter stack's questions about product identity. Texts, the two 16-bit ids and the
 * manufacturing date are loaded from the key store's device-info records on each call, with no
 * copy kept here. The hardware version is different: it lives in two members that
 * SetHardwareVersion fills, so its getters fail until that call has supplied a non-empty text. One
 * static instance, handed out by GetDeviceInstanceInfoProvider, holds that state.
 */
#include "DeviceInstanceInfoProviderImpl.h"

#include <string.h>

#include "CryptoStorage.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace ZRK {
namespace {

// Two bytes of year, one of month, one of day.
constexpr size_t kManufacturingDateLength = 4;

CHIP_ERROR LoadText(uint32_t id, char* buf, size_t bufSize) {
    return LoadCryptoStorageText(QoroHalCryptoKeyTypeMatterDeviceInfo, id, buf, bufSize);
}

}  // namespace

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoVendorName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    return LoadCryptoStorageNumber(QoroHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoVendorId,
                                   vendorId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    return LoadCryptoStorageNumber(QoroHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoProductId,
                                   productId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoPartNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductURL, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductLabel, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoSerialNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    // The outputs are assigned after both checks, so a failed load or a record of another size
    // cannot leave a half-written date.
    uint8_t date[kManufacturingDateLength] = {};
    MutableByteSpan span(date);
    ReturnErrorOnFailure(LoadCryptoStorageKey(QoroHalCryptoKeyTypeMatterDeviceInfo,
                                              kDeviceInfoManufacturingDate, span));
    VerifyOrReturnError(span.size() == kManufacturingDateLength, CHIP_ERROR_INVALID_ARGUMENT);
    // The year is stored low byte first: bytes E8 07 03 0F give 0x07E8 = 2024, month 3, day 15.
    year = static_cast<uint16_t>(date[0] | date[1] << 8);
    month = date[2];
    day = date[3];
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    // The text serves as the "was set" mark for the number too, since 0 is a possible version
    // number.
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    hardwareVersion = m_hw_version;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Leaves room for the terminator and cuts a longer text without an error: with bufSize 8, at
    // most 7 characters are copied and the NUL goes to buf[7] at the latest.
    const size_t length = strnlen(m_hw_version_str, bufSize - 1);
    memcpy(buf, m_hw_version_str, length);
    buf[length] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(
    MutableByteSpan& uniqueIdSpan) {
    // Success with an empty span: the node offers no unique id.
    uniqueIdSpan.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* string) {
    VerifyOrReturnError(string != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The number is stored even when the text is empty, but the getters then still answer
    // CHIP_ERROR_INCORRECT_STATE.
    m_hw_version = number;
    const size_t length = strnlen(string, sizeof(m_hw_version_str) - 1);
    memcpy(m_hw_version_str, string, length);
    m_hw_version_str[length] = '\0';
    return CHIP_NO_ERROR;
}

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl sProvider;
    return &sProvider;
}

}  // namespace ZRK
}  // namespace DeviceLayer
}  // namespace chip
