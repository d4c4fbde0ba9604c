// The stack's TLV encoder into a caller's fixed buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/TLVTags.h"
#include "lib/core/TLVTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

// Encodes elements one after another into memory the caller owns; the writer keeps just a pointer,
// so the buffer must outlive its use. Init comes first, then the elements, and Finalize last.
class TLVWriter {
public:
    void Init(uint8_t* buf, size_t maxLen);
    // Takes the size from the array type, so a plain pointer needs the two-argument form.
    template <size_t N>
    void Init(uint8_t (&buf)[N]) {
        Init(buf, N);
    }

    CHIP_ERROR Put(Tag tag, uint64_t value);
    CHIP_ERROR PutBoolean(Tag tag, bool value);
    CHIP_ERROR PutString(Tag tag, const char* text);
    CHIP_ERROR PutString(Tag tag, CharSpan text);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, uint32_t len);
    // The outer type goes to the caller, who hands it back to the matching EndContainer. Nested
    // containers need a separate variable for each level, as the writer has a single
    // mContainerType field.
    CHIP_ERROR StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType);
    CHIP_ERROR EndContainer(TLVType outerContainerType);
    // Fails while a container is still open.
    CHIP_ERROR Finalize();

    size_t GetLengthWritten() const { return mLenWritten; }

private:
    CHIP_ERROR WriteElementHead(Tag tag, uint8_t elementType, size_t bodyLen);
    CHIP_ERROR WriteLengthPrefixed(Tag tag, TLVType type, const uint8_t* data, size_t len);
    CHIP_ERROR WriteBytes(const uint8_t* data, size_t len);

    uint8_t* mBuf = nullptr;
    size_t mMaxLen = 0;
    size_t mLenWritten = 0;
    TLVType mContainerType = kTLVType_NotSpecified;
    CHIP_ERROR mError = CHIP_NO_ERROR;
};

}  // namespace TLV
}  // namespace chip
