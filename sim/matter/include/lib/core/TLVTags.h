// TLV element tags: anonymous or context-specific (one byte).
#pragma once

#include <stdint.h>

namespace chip {
namespace TLV {

// Keeps a tag as one 32-bit number: 0x100 plus the tag byte for a context tag, all ones for an
// anonymous one. The number is private, so tags are made and read through the friend functions
// below.
class Tag {
public:
    constexpr Tag() : mVal(kAnonymous) {}
    constexpr bool operator==(const Tag& other) const { return mVal == other.mVal; }
    constexpr bool operator!=(const Tag& other) const { return mVal != other.mVal; }

private:
    static constexpr uint32_t kAnonymous = 0xFFFFFFFF;
    static constexpr uint32_t kContextFlag = 0x100;

    constexpr explicit Tag(uint32_t val) : mVal(val) {}

    friend constexpr Tag AnonymousTag();
    friend constexpr Tag ContextTag(uint8_t tagNum);
    friend constexpr bool IsContextTag(Tag tag);
    friend constexpr uint32_t TagNumFromTag(Tag tag);

    uint32_t mVal;
};

constexpr Tag AnonymousTag() {
    return Tag();
}
constexpr Tag ContextTag(uint8_t tagNum) {
    return Tag(Tag::kContextFlag | tagNum);
}
constexpr bool IsContextTag(Tag tag) {
    // The first test is needed because the anonymous value, all ones, also has the context flag
    // set.
    return tag.mVal != Tag::kAnonymous && (tag.mVal & Tag::kContextFlag) != 0;
}
// Check IsContextTag first: an anonymous tag gives 0xFF here, the same as context tag 255.
constexpr uint32_t TagNumFromTag(Tag tag) {
    return tag.mVal & 0xFF;
}

}  // namespace TLV
}  // namespace chip
