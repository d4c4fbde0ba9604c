// A value the data model may hold as null.
#pragma once

#include "lib/support/CodeUtils.h"

namespace chip {
namespace app {
namespace DataModel {

struct NullNullableType {};
// Converts to a null Nullable of whatever T is needed, so callers can assign or return it without
// naming T.
constexpr NullNullableType NullNullable{};

template <typename T>
class Nullable {
public:
    constexpr Nullable() : mValue(), mHasValue(false) {}
    constexpr Nullable(NullNullableType) : Nullable() {}
    constexpr explicit Nullable(const T& value) : mValue(value), mHasValue(true) {}

    constexpr bool IsNull() const { return !mHasValue; }
    void SetNull() {
        // Drops the old value as well as the flag, so nothing T held stays behind a null.
        mValue = T();
        mHasValue = false;
    }
    T& SetNonNull(const T& value) {
        mValue = value;
        mHasValue = true;
        return mValue;
    }
    const T& Value() const {
        // Reading a null ends the program; check IsNull() first or use ValueOr().
        VerifyOrDie(mHasValue);
        return mValue;
    }
    T& Value() {
        VerifyOrDie(mHasValue);
        return mValue;
    }
    T ValueOr(const T& other) const { return mHasValue ? mValue : other; }

    bool operator==(const Nullable& other) const {
        // Two nulls are equal, and a null differs from each real value: a null Nullable<bool> is
        // not equal to one holding false.
        return mHasValue == other.mHasValue && (!mHasValue || mValue == other.mValue);
    }
    bool operator!=(const Nullable& other) const { return !(*this == other); }

private:
    T mValue;
    bool mHasValue;
};

}  // namespace DataModel
}  // namespace app
}  // namespace chip
