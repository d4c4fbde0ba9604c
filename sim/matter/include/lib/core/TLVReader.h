// The stack's TLV decoder over a caller's buffer: one element at a time,
// entering and leaving containers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/TLVTags.h"
#include "lib/core/TLVTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

class TLVReader {
public:
    void Init(const uint8_t* data, size_t dataLen);
    template <size_t N>
    void Init(const uint8_t (&data)[N]) {
        Init(data, N);
    }

    // Moves to the next element of the current container;
    // CHIP_ERROR_END_OF_TLV at its end.
    CHIP_ERROR Next();
    // As Next, and the element must have this type and tag
    // (CHIP_ERROR_WRONG_TLV_TYPE, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT).
    CHIP_ERROR Next(TLVType expectedType, Tag expectedTag);

    TLVType GetType() const { return mElementType; }
    Tag GetTag() const { return mElementTag; }
    uint32_t GetLength() const { return static_cast<uint32_t>(mElementLen); }

    CHIP_ERROR Get(bool& value) const;
    CHIP_ERROR Get(uint64_t& value) const;
    CHIP_ERROR Get(CharSpan& value) const;
    CHIP_ERROR Get(ByteSpan& value) const;

    CHIP_ERROR EnterContainer(TLVType& outerContainerType);
    // Skips what is left of the container.
    CHIP_ERROR ExitContainer(TLVType outerContainerType);
    // The container has no element after the current one.
    CHIP_ERROR VerifyEndOfContainer();

private:
    CHIP_ERROR ReadElement();
    CHIP_ERROR SkipElement();
    CHIP_ERROR ReadLength(size_t lengthSize, size_t& length);

    const uint8_t* mData = nullptr;
    size_t mLen = 0;
    size_t mReadPos = 0;   // next unread byte
    size_t mValuePos = 0;  // start of the current element's value
    size_t mElementLen = 0;
    uint64_t mElementNum = 0;
    TLVType mElementType = kTLVType_NotSpecified;
    Tag mElementTag;
    TLVType mContainerType = kTLVType_NotSpecified;
    bool mElementEntered = false;  // the current element is a container not yet skipped
};

}  // namespace TLV
}  // namespace chip
