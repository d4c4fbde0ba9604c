/*
 * Writes TLV elements into a caller's fixed buffer. Each element goes through WriteElementHead,
 * which checks the tag against the open container and the room for the whole element, and then
 * WriteBytes adds the body. Running out of room is remembered in mError, so later writes fail too
 * and Finalize reports it even if the caller ignored single results. Containers nest by having the
 * caller hold the outer type between StartContainer and EndContainer.
 */
#include "lib/core/TLVWriter.h"

#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace TLV {
namespace {

constexpr uint8_t kTagControlAnonymous = 0x00;
constexpr uint8_t kTagControlContext = 0x20;
constexpr uint8_t kEndOfContainer = 0x18;

// The length field's size code (0 to 3 for 1, 2, 4, 8 bytes) for a value.
uint8_t SizeCode(uint64_t value) {
    // The smallest width that fits is chosen: 255 gives code 0 and 256 gives code 1.
    if (value <= UINT8_MAX) {
        return 0;
    }
    if (value <= UINT16_MAX) {
        return 1;
    }
    if (value <= UINT32_MAX) {
        return 2;
    }
    return 3;
}

}  // namespace

void TLVWriter::Init(uint8_t* buf, size_t maxLen) {
    mBuf = buf;
    mMaxLen = maxLen;
    mLenWritten = 0;
    mContainerType = kTLVType_NotSpecified;
    mError = CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::WriteBytes(const uint8_t* data, size_t len) {
    // mLenWritten never exceeds mMaxLen, so this subtraction cannot wrap.
    if (len > mMaxLen - mLenWritten) {
        mError = CHIP_ERROR_BUFFER_TOO_SMALL;
        return mError;
    }
    // An empty string or byte array may come with a null pointer, which memcpy must not be given.
    if (len > 0) {
        memcpy(mBuf + mLenWritten, data, len);
    }
    mLenWritten += len;
    return CHIP_NO_ERROR;
}

// Control byte and tag; the whole element must fit, else nothing is written.
CHIP_ERROR TLVWriter::WriteElementHead(Tag tag, uint8_t elementType, size_t bodyLen) {
    VerifyOrReturnError(mBuf != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // After an overflow nothing more is written, even if a smaller element would still fit;
    // otherwise the output would silently miss an element in the middle.
    ReturnErrorOnFailure(mError);
    const bool context = IsContextTag(tag);
    // Structure members carry tags; array members and top-level elements do not.
    if (mContainerType != kTLVType_List) {
        // Lists are exempt and take members with or without a tag. A refused tag is returned but
        // not kept in mError, so the caller may try again.
        VerifyOrReturnError(context == (mContainerType == kTLVType_Structure),
                            CHIP_ERROR_INVALID_TLV_TAG);
    }
    const size_t headLen = context ? 2 : 1;
    // The body is only checked for here, not reserved. The caller must follow up with exactly
    // bodyLen bytes.
    if (headLen + bodyLen > mMaxLen - mLenWritten) {
        mError = CHIP_ERROR_BUFFER_TOO_SMALL;
        return mError;
    }
    // The second byte is filled in either case but written only for context tags, where headLen is
    // 2.
    uint8_t head[2] = {
        static_cast<uint8_t>((context ? kTagControlContext : kTagControlAnonymous) | elementType),
        static_cast<uint8_t>(TagNumFromTag(tag))};
    return WriteBytes(head, headLen);
}

CHIP_ERROR TLVWriter::Put(Tag tag, uint64_t value) {
    const uint8_t sizeCode = SizeCode(value);
    const size_t valueLen = size_t{1} << sizeCode;
    // The size code sits in the low two bits of the type. Value 300 under context tag 1 becomes 25
    // 01 2C 01: control byte, tag, then two value bytes, lowest first.
    ReturnErrorOnFailure(WriteElementHead(tag, kTLVType_UnsignedInteger | sizeCode, valueLen));
    uint8_t bytes[8];
    for (size_t i = 0; i < valueLen; i++) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return WriteBytes(bytes, valueLen);
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
    // The value is carried by the type's lowest bit, so there is no body.
    return WriteElementHead(tag, static_cast<uint8_t>(kTLVType_Boolean | (value ? 1 : 0)), 0);
}

CHIP_ERROR TLVWriter::WriteLengthPrefixed(Tag tag, TLVType type, const uint8_t* data, size_t len) {
    // Keeps the length field to at most 4 bytes.
    VerifyOrReturnError(len <= UINT32_MAX, CHIP_ERROR_MESSAGE_TOO_LONG);
    const uint8_t sizeCode = SizeCode(len);
    const size_t lengthLen = size_t{1} << sizeCode;
    // Keeps the sum lengthLen + len below from wrapping where size_t is 32 bits wide.
    VerifyOrReturnError(len <= SIZE_MAX - lengthLen, CHIP_ERROR_BUFFER_TOO_SMALL);
    ReturnErrorOnFailure(
        WriteElementHead(tag, static_cast<uint8_t>(type | sizeCode), lengthLen + len));
    uint8_t lengthBytes[8];
    for (size_t i = 0; i < lengthLen; i++) {
        lengthBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
    }
    ReturnErrorOnFailure(WriteBytes(lengthBytes, lengthLen));
    return WriteBytes(data, len);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) {
    VerifyOrReturnError(text != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The terminator is not counted and so not written.
    return PutString(tag, CharSpan(text, strlen(text)));
}

CHIP_ERROR TLVWriter::PutString(Tag tag, CharSpan text) {
    return WriteLengthPrefixed(tag, kTLVType_UTF8String,
                               reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, uint32_t len) {
    VerifyOrReturnError(data != nullptr || len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return WriteLengthPrefixed(tag, kTLVType_ByteString, data, len);
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType) {
    VerifyOrReturnError(TLVTypeIsContainer(containerType), CHIP_ERROR_WRONG_TLV_TYPE);
    // Written while mContainerType is still the outer one, because the new container's own tag
    // must obey the rules of its parent. On failure neither type changes.
    ReturnErrorOnFailure(WriteElementHead(tag, static_cast<uint8_t>(containerType), 0));
    outerContainerType = mContainerType;
    mContainerType = containerType;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::EndContainer(TLVType outerContainerType) {
    VerifyOrReturnError(mBuf != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(TLVTypeIsContainer(mContainerType), CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(mError);
    // StartContainer sets no room aside for this byte, so closing can fail in a full buffer; the
    // container then stays open.
    ReturnErrorOnFailure(WriteBytes(&kEndOfContainer, 1));
    mContainerType = outerContainerType;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::Finalize() {
    VerifyOrReturnError(mBuf != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // An open container is reported ahead of a stored overflow error.
    VerifyOrReturnError(!TLVTypeIsContainer(mContainerType), CHIP_ERROR_TLV_CONTAINER_OPEN);
    return mError;
}

}  // namespace TLV
}  // namespace chip
