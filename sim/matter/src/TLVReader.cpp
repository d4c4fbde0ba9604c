/*
 * Walks a TLV buffer forward, one element at a time, without copying it. Next reads an element's
 * head and moves past it, the Get methods then hand out its value, and EnterContainer and
 * ExitContainer move between nesting levels. The reader remembers just the current container's
 * type, so the caller keeps the outer type between entering and leaving. mElementEntered is true
 * while the position is right behind the head of a container that has not been entered; the next
 * move must then skip its members.
 */
#include "lib/core/TLVReader.h"

#include "lib/support/CodeUtils.h"

namespace chip {
namespace TLV {
namespace {

constexpr uint8_t kTagControlMask = 0xE0;
constexpr uint8_t kTagControlAnonymous = 0x00;
constexpr uint8_t kTagControlContext = 0x20;
constexpr uint8_t kElementTypeMask = 0x1F;
constexpr uint8_t kEndOfContainer = 0x18;

}  // namespace

void TLVReader::Init(const uint8_t* data, size_t dataLen) {
    mData = data;
    // A null buffer counts as empty whatever length was passed; Next then reports an incorrect
    // state.
    mLen = data == nullptr ? 0 : dataLen;
    mReadPos = 0;
    mValuePos = 0;
    mElementLen = 0;
    mElementNum = 0;
    mElementType = kTLVType_NotSpecified;
    mElementTag = AnonymousTag();
    mContainerType = kTLVType_NotSpecified;
    mElementEntered = false;
}

CHIP_ERROR TLVReader::ReadLength(size_t lengthSize, size_t& length) {
    // Written as a subtraction because mReadPos never exceeds mLen, whereas adding to the position
    // could overflow.
    VerifyOrReturnError(lengthSize <= mLen - mReadPos, CHIP_ERROR_TLV_UNDERRUN);
    uint64_t value = 0;
    for (size_t i = 0; i < lengthSize; i++) {
        // Little-endian: the bytes 2C 01 give 0x2C + 0x100 = 300.
        value |= static_cast<uint64_t>(mData[mReadPos + i]) << (8 * i);
    }
    mReadPos += lengthSize;
    // Matters where size_t is narrower than 64 bits; the cast would otherwise cut the length
    // short.
    VerifyOrReturnError(value <= SIZE_MAX, CHIP_ERROR_TLV_UNDERRUN);
    length = static_cast<size_t>(value);
    return CHIP_NO_ERROR;
}

// Reads the element at mReadPos: control byte, tag and, for strings, the
// length; mReadPos ends after the whole element (a container: after its head).
CHIP_ERROR TLVReader::ReadElement() {
    VerifyOrReturnError(mReadPos < mLen, CHIP_ERROR_END_OF_TLV);
    const uint8_t control = mData[mReadPos];
    // The end byte is not consumed. Repeated calls to Next therefore keep reporting the end, and
    // ExitContainer finds the byte still there. Outside a container it is an error.
    if (control == kEndOfContainer) {
        VerifyOrReturnError(TLVTypeIsContainer(mContainerType), CHIP_ERROR_INVALID_TLV_ELEMENT);
        return CHIP_ERROR_END_OF_TLV;
    }
    mReadPos++;
    const uint8_t tagControl = control & kTagControlMask;
    const uint8_t elementType = control & kElementTypeMask;
    if (tagControl == kTagControlContext) {
        VerifyOrReturnError(mReadPos < mLen, CHIP_ERROR_TLV_UNDERRUN);
        mElementTag = ContextTag(mData[mReadPos++]);
    } else if (tagControl == kTagControlAnonymous) {
        mElementTag = AnonymousTag();
    } else {
        // Only anonymous and one-byte context tags are understood; other tag forms stop the read.
        return CHIP_ERROR_INVALID_TLV_TAG;
    }
    mElementLen = 0;
    mElementNum = 0;
    if (elementType <= 0x07) {
        mElementType = elementType < 0x04 ? kTLVType_SignedInteger : kTLVType_UnsignedInteger;
        // The low two bits give the width as a power of two: type 0x05 is unsigned with 1 << 1 = 2
        // bytes.
        const size_t valueLen = size_t{1} << (elementType & 0x03);
        VerifyOrReturnError(valueLen <= mLen - mReadPos, CHIP_ERROR_TLV_UNDERRUN);
        for (size_t i = 0; i < valueLen; i++) {
            mElementNum |= static_cast<uint64_t>(mData[mReadPos + i]) << (8 * i);
        }
        mReadPos += valueLen;
    } else if (elementType == 0x08 || elementType == 0x09) {
        mElementType = kTLVType_Boolean;
        // The value is part of the type: 0x08 is false, 0x09 is true, and no bytes follow.
        mElementNum = elementType & 1;
    } else if (elementType >= 0x0C && elementType <= 0x13) {
        mElementType = elementType < 0x10 ? kTLVType_UTF8String : kTLVType_ByteString;
        ReturnErrorOnFailure(ReadLength(size_t{1} << (elementType & 0x03), mElementLen));
        // The length comes from the data, so it is checked before it moves mReadPos; otherwise the
        // position could pass the end and the spans from Get would reach outside the buffer.
        VerifyOrReturnError(mElementLen <= mLen - mReadPos, CHIP_ERROR_TLV_UNDERRUN);
    } else if (elementType == kTLVType_Null) {
        mElementType = kTLVType_Null;
    } else if (elementType >= kTLVType_Structure && elementType <= kTLVType_List) {
        mElementType = static_cast<TLVType>(elementType);
    } else {
        return CHIP_ERROR_INVALID_TLV_ELEMENT;
    }
    // Only strings have a nonzero mElementLen here. Integers were already consumed above, and a
    // container stops right behind its head.
    mValuePos = mReadPos;
    mReadPos += mElementLen;
    mElementEntered = TLVTypeIsContainer(mElementType);
    return CHIP_NO_ERROR;
}

// Skips the rest of the current container element (its members and its end).
CHIP_ERROR TLVReader::SkipElement() {
    // Starts at 1 for the container whose head was already read. Counting replaces recursion, so
    // deep nesting uses no extra stack. With 24 01 05 18 left, ReadElement takes the first three
    // bytes and the 18 brings the depth to 0.
    size_t depth = 1;
    while (depth > 0) {
        VerifyOrReturnError(mReadPos < mLen, CHIP_ERROR_TLV_UNDERRUN);
        // Ends are handled here because ReadElement would stop at them without moving on.
        if (mData[mReadPos] == kEndOfContainer) {
            mReadPos++;
            depth--;
            continue;
        }
        ReturnErrorOnFailure(ReadElement());
        if (TLVTypeIsContainer(mElementType)) {
            depth++;
        }
    }
    mElementEntered = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next() {
    VerifyOrReturnError(mData != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (mElementEntered) {
        ReturnErrorOnFailure(SkipElement());
    }
    const CHIP_ERROR err = ReadElement();
    if (err != CHIP_NO_ERROR) {
        // Makes the Get methods fail with a type error instead of returning the previous element's
        // value.
        mElementType = kTLVType_NotSpecified;
    }
    return err;
}

CHIP_ERROR TLVReader::Next(TLVType expectedType, Tag expectedTag) {
    // The element is consumed even if its type or tag then proves wrong, so a mismatch cannot be
    // retried with other expectations.
    ReturnErrorOnFailure(Next());
    VerifyOrReturnError(mElementType == expectedType, CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(mElementTag == expectedTag, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
    VerifyOrReturnError(mElementType == kTLVType_Boolean, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mElementNum != 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(uint64_t& value) const {
    VerifyOrReturnError(mElementType == kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mElementNum;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
    VerifyOrReturnError(mElementType == kTLVType_UTF8String, CHIP_ERROR_WRONG_TLV_TYPE);
    // The span points into the input buffer, which must outlive it, and is not terminated.
    value = CharSpan(reinterpret_cast<const char*>(mData + mValuePos), mElementLen);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
    VerifyOrReturnError(mElementType == kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    value = ByteSpan(mData + mValuePos, mElementLen);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outerContainerType) {
    VerifyOrReturnError(mElementEntered, CHIP_ERROR_INCORRECT_STATE);
    outerContainerType = mContainerType;
    mContainerType = mElementType;
    // The position is already at the first member, so clearing the flag is what makes Next read
    // the members instead of skipping them.
    mElementEntered = false;
    mElementType = kTLVType_NotSpecified;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outerContainerType) {
    VerifyOrReturnError(TLVTypeIsContainer(mContainerType), CHIP_ERROR_INCORRECT_STATE);
    // An inner container whose head was just read has to be skipped first, or its end byte would
    // be taken for the end of this one.
    if (mElementEntered) {
        ReturnErrorOnFailure(SkipElement());
    }
    // What is left of this container, as if its head had just been read.
    mElementEntered = true;
    ReturnErrorOnFailure(SkipElement());
    mContainerType = outerContainerType;
    mElementType = kTLVType_NotSpecified;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::VerifyEndOfContainer() {
    // Leaves the end byte in place, so ExitContainer is still needed afterwards. An extra element
    // is consumed and reported as unexpected.
    const CHIP_ERROR err = Next();
    if (err == CHIP_ERROR_END_OF_TLV) {
        return CHIP_NO_ERROR;
    }
    return err == CHIP_NO_ERROR ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

}  // namespace TLV
}  // namespace chip
