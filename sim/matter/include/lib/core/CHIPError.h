// The stack's error type: one 32-bit value, a range in the top byte.
#pragma once

#include <stdint.h>

namespace chip {

// Packs a status into one 32-bit integer, so errors are passed by value and compared as whole
// numbers, and zero is the only success. One constructor puts a range in the top byte over a
// 24-bit value; another puts a part above an 8-bit code and leaves the top byte zero, which reads
// back as kSDK. The macros below build the named codes through these constructors, so an error can
// be tested with a plain == against a macro.
class ChipError {
public:
    using StorageType = uint32_t;

    enum class Range : uint8_t {
        kSDK = 0x0,       // the stack's own codes, by part in bits 8 to 10
        kPlatform = 0x1,  // codes of the platform layer (kernel statuses)
        kLwIP = 0x3,
        kMbedTLS = 0x4,
    };
    enum class SdkPart : uint8_t {
        kCore = 0,
        kInet = 1,
        kDevice = 2,
        kASN1 = 3,
        kBLE = 4,
        kIMGlobalStatus = 5,
        kIMClusterStatus = 6,
    };

    constexpr ChipError() : mError(0) {}
    explicit constexpr ChipError(StorageType error) : mError(error) {}
    // The mask stops a wide or negative value from spilling into the range byte: kPlatform with -1
    // gives 0x01FFFFFF. A zero value is still an error outside kSDK, as kPlatform with 0 gives
    // 0x01000000, so test for a successful status before wrapping it.
    constexpr ChipError(Range range, StorageType value)
        : mError(static_cast<StorageType>(range) << 24 | (value & 0x00FFFFFF)) {}
    // The part starts at bit 8: kDevice with code 0x01 gives 0x201, while kCore with 0x01 gives
    // plain 0x01.
    constexpr ChipError(SdkPart part, uint8_t code)
        : mError(static_cast<StorageType>(part) << 8 | code) {}

    constexpr StorageType AsInteger() const { return mError; }
    constexpr bool IsSuccess() const { return mError == 0; }
    // Success also reports kSDK, because its top byte is zero, so the range alone does not tell
    // that something failed.
    constexpr Range GetRange() const { return static_cast<Range>(mError >> 24); }
    constexpr bool operator==(const ChipError& other) const { return mError == other.mError; }
    constexpr bool operator!=(const ChipError& other) const { return mError != other.mError; }

    // "CHIP Error 0x%08X: <description>"; one shared buffer, as the stack's own.
    const char* AsString() const;
    const char* Format() const { return AsString(); }

private:
    StorageType mError;
};

// The text of an error (see ChipError::AsString).
const char* ErrorStr(ChipError error);

}  // namespace chip

using CHIP_ERROR = ::chip::ChipError;

// The code is narrowed to uint8_t, so it must stay within 0xFF or it would turn into another code.
#define CHIP_CORE_ERROR(e) ::chip::ChipError(::chip::ChipError::SdkPart::kCore, (e))
#define CHIP_DEVICE_CONFIG_ERROR(e) ::chip::ChipError(::chip::ChipError::SdkPart::kDevice, (e))
#define CHIP_ERROR_PLATFORM(e) ::chip::ChipError(::chip::ChipError::Range::kPlatform, (e))

// Equal to a default-constructed ChipError, since both hold zero.
#define CHIP_NO_ERROR ::chip::ChipError(0)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_MESSAGE_TOO_LONG CHIP_CORE_ERROR(0x04)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0B)
#define CHIP_ERROR_UNKNOWN_KEY_TYPE CHIP_CORE_ERROR(0x0F)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED CHIP_CORE_ERROR(0x13)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID CHIP_CORE_ERROR(0x1A)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1C)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1E)
#define CHIP_ERROR_END_OF_TLV CHIP_CORE_ERROR(0x21)
#define CHIP_ERROR_TLV_UNDERRUN CHIP_CORE_ERROR(0x22)
#define CHIP_ERROR_INVALID_TLV_ELEMENT CHIP_CORE_ERROR(0x23)
#define CHIP_ERROR_INVALID_TLV_TAG CHIP_CORE_ERROR(0x24)
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_CORE_ERROR(0x26)
#define CHIP_ERROR_TLV_CONTAINER_OPEN CHIP_CORE_ERROR(0x27)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT CHIP_CORE_ERROR(0x2A)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_CORE_ERROR(0x2D)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2F)
#define CHIP_ERROR_TIMEOUT CHIP_CORE_ERROR(0x32)
#define CHIP_ERROR_CERT_NOT_FOUND CHIP_CORE_ERROR(0x53)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6C)
#define CHIP_ERROR_UNSUPPORTED_ATTRIBUTE CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_CORE_ERROR(0x8F)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xA0)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xAC)
#define CHIP_ERROR_WRITE_FAILED CHIP_CORE_ERROR(0xAF)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xBF)
#define CHIP_ERROR_ENDPOINT_POOL_FULL CHIP_CORE_ERROR(0xC1)
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_DEVICE_CONFIG_ERROR(0x01)
