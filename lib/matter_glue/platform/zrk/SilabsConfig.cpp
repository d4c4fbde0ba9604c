/*
 * Stores and fetches Matter settings as NVM objects, one object per key, through a single handle
 * shared by the whole class. Init has to run first, because the other calls pass that handle to
 * the NVM functions as it stands. Numbers and bools go through two templates that fix the byte
 * layout, while strings and blobs are stored as given, and counters use the wrapper's own counter
 * calls. Failures of the NVM layer come back as CHIP_ERROR_INTERNAL, kept apart from the code for
 * a key that isn't there.
 */
#include "platform/zrk/SilabsConfig.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "nvm.h"
#include "qoro/core/qoro_record.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

Nvm* SilabsConfig::mNvmInstance = nullptr;

namespace {

// Numbers are little-endian bytes of exactly the type's size, so each key
// keeps one type for good.
template <typename T>
CHIP_ERROR ReadNumber(Nvm* nvm, SilabsConfig::Key key, T& val) {
    // The key is tested first, so a refused key never reaches the NVM and looks the same to the
    // caller as a missing object. val is written only on success, so a caller's default survives
    // every error.
    size_t size = 0;
    if (!SilabsConfig::ValidConfigKey(key) || !nvm_exists(nvm, key, &size)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    // The size must match exactly: a 2-byte object read as uint32_t is refused rather than
    // widened, which also keeps the read within bytes.
    if (size != sizeof(T)) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    uint8_t bytes[sizeof(T)];
    if (!nvm_read(nvm, key, bytes, sizeof(bytes))) {
        return CHIP_ERROR_INTERNAL;
    }
    uint64_t value = 0;
    // Starts at the highest byte and shifts earlier ones up, so stored bytes 34 12 give 0x12 and
    // then 0x1234, whatever the CPU's own byte order.
    for (size_t i = sizeof(T); i > 0; --i) {
        value = value << 8 | bytes[i - 1];
    }
    val = static_cast<T>(value);
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR WriteNumber(Nvm* nvm, SilabsConfig::Key key, T val) {
    if (!SilabsConfig::ValidConfigKey(key)) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    uint8_t bytes[sizeof(T)];
    uint64_t value = static_cast<uint64_t>(val);
    // Emits the lowest byte first, the mirror of the loop in ReadNumber: 0x1234 becomes 34 12.
    // Changing one loop without the other would make stored settings unreadable.
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    return nvm_write(nvm, key, bytes, sizeof(bytes)) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Tells the stored form of an empty string from a real one-character string. The size is tested
// first, so longer objects cost no extra read, and a failed read counts as not empty.
bool IsSingleZeroByte(Nvm* nvm, SilabsConfig::Key key, size_t size) {
    uint8_t byte = 0xFF;
    return size == 1 && nvm_read(nvm, key, &byte, 1) && byte == 0;
}

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    mNvmInstance = static_cast<Nvm*>(qoro_record_open("nvm"));
    return CHIP_NO_ERROR;
}

// Accepts keys below 0x10000 and the Matter block from 0x087200 to 0x0876FF, both ends included. A
// key between the two, such as 0x010000, is refused.
bool SilabsConfig::ValidConfigKey(Key key) {
    return key < 0x10000 || (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    uint8_t byte = 0;
    ReturnErrorOnFailure(ReadNumber(mNvmInstance, key, byte));
    // Any nonzero byte reads as true, though WriteConfigValue stores only 0 or 1.
    val = byte != 0;
    return CHIP_NO_ERROR;
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) { return ReadNumber(mNvmInstance, key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) { return ReadNumber(mNvmInstance, key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) { return ReadNumber(mNvmInstance, key, val); }

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    size_t size = 0;
    if (!ValidConfigKey(key) || !nvm_exists(mNvmInstance, key, &size)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    if (size == 0) {
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    // An empty string is stored as its terminator alone.
    const bool empty = IsSingleZeroByte(mNvmInstance, key, size);
    // A null buffer asks for the length alone. The length leaves out the terminator, so the caller
    // needs at least one byte more than outLen.
    if (buf == nullptr) {
        outLen = empty ? 0 : size;
        return CHIP_NO_ERROR;
    }
    // Equality is refused too, because the object holds no terminator and one is added below: a
    // 4-character string needs a buffer of 5.
    if (size >= bufSize) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    if (!nvm_read(mNvmInstance, key, buf, size)) {
        return CHIP_ERROR_INTERNAL;
    }
    buf[size] = '\0';
    outLen = empty ? 0 : size;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                            size_t offset) {
    outLen = 0;
    size_t size = 0;
    if (!ValidConfigKey(key) || !nvm_exists(mNvmInstance, key, &size)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    if (buf == nullptr) {
        return CHIP_NO_ERROR;
    }
    // An offset past the end leaves nothing to read, never a wrapped length.
    const size_t remaining = offset < size ? size - offset : 0;
    // With 10 bytes stored, offset 4 and a 4-byte buffer, 6 remain, so 4 are copied and
    // CHIP_ERROR_BUFFER_TOO_SMALL is returned. The data and outLen are valid even then, so a
    // caller can go on from offset 8, where the last 2 bytes fit.
    const bool shorter = bufSize < remaining;
    const size_t count = shorter ? bufSize : remaining;
    if (count > 0 && !nvm_read_partial(mNvmInstance, key, buf, offset, count)) {
        return CHIP_ERROR_INTERNAL;
    }
    outLen = count;
    return shorter ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    // Needs no key check: an 8-bit index can only give 0x087400 to 0x0874FF, which lies inside the
    // valid block.
    const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    if (!nvm_exists(mNvmInstance, key, nullptr)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    return nvm_read_counter(mNvmInstance, key, &val) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteNumber(mNvmInstance, key, static_cast<uint8_t>(val ? 1 : 0));
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) { return WriteNumber(mNvmInstance, key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) { return WriteNumber(mNvmInstance, key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) { return WriteNumber(mNvmInstance, key, val); }

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    if (!ValidConfigKey(key)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    // A null string succeeds without writing, so an object already under the key stays as it was.
    if (str == nullptr) {
        return CHIP_NO_ERROR;
    }
    // Length 0 means "measure it", so str must then be zero-terminated. With a nonzero length it
    // needn't be, since just that many bytes are stored.
    if (strLen == 0) {
        strLen = strlen(str);
    }
    if (strLen == 0) {
        return nvm_write(mNvmInstance, key, "", 1) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
    }
    return nvm_write(mNvmInstance, key, str, strLen) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    if (!ValidConfigKey(key)) {
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    }
    if (data == nullptr && dataLen != 0) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // Gives nvm_write a real address when a null pointer comes with length 0; no byte of it is
    // stored.
    static const uint8_t kNothing = 0;
    return nvm_write(mNvmInstance, key, data != nullptr ? data : &kNothing, dataLen)
               ? CHIP_NO_ERROR
               : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    return nvm_write_counter(mNvmInstance, key, val) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    // A missing object counts as cleared. FactoryResetConfig relies on this, as it walks ids that
    // may never have been written.
    if (!nvm_exists(mNvmInstance, key, nullptr)) {
        return CHIP_NO_ERROR;
    }
    return nvm_delete(mNvmInstance, key) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

bool SilabsConfig::ConfigValueExists(Key key) { return nvm_exists(mNvmInstance, key, nullptr); }

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    return nvm_exists(mNvmInstance, key, &dataLen);
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    // Covers 0x087300 to 0x087322, so factory data, counters and key-value slots stay. The first
    // failure ends the walk with later keys still in place; calling again is fine, since keys
    // already gone succeed.
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
