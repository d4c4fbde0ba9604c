// Labels, locales and calendar types: user labels in the stack's persistent
// storage, no fixed labels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/DeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {

// Supplies the storage hooks on which the base class builds its list operations, such as
// AppendUserLabel() and SetUserLabelList(), and the iterators callers read with. mStorage comes
// from the base class.
class DeviceInfoProviderImpl : public DeviceInfoProvider {
public:
    // One label's record: a TLV structure of two strings.
    static constexpr size_t kUserLabelRecordSize = 42;

    // Each Iterate call allocates a new iterator, which the caller must check for null and give
    // back with Release(), not with delete.
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

protected:
    // An always empty list: Count() is 0 and Next() leaves its output untouched.
    class FixedLabelIteratorImpl : public FixedLabelIterator {
    public:
        explicit FixedLabelIteratorImpl(EndpointId endpoint) : mEndpoint(endpoint) {}
        size_t Count() override { return 0; }
        bool Next(FixedLabelType& output) override;
        void Release() override;

    private:
        EndpointId mEndpoint = 0;
        size_t mIndex = 0;
        char mFixedLabelNameBuf[kMaxLabelNameLength + 1] = {};
        char mFixedLabelValueBuf[kMaxLabelValueLength + 1] = {};
    };

    // Walks one endpoint's labels. The count is fixed at construction but records are read as the
    // walk proceeds, so changes to the list in between can show up halfway.
    class UserLabelIteratorImpl : public UserLabelIterator {
    public:
        UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint);
        size_t Count() override { return mTotal; }
        bool Next(UserLabelType& output) override;
        void Release() override;

    private:
        // Held by reference: the provider must outlive the iterator.
        DeviceInfoProviderImpl& mProvider;
        EndpointId mEndpoint = 0;
        // Index of the record the next call reads; moves on only after a label was delivered.
        size_t mIndex = 0;
        size_t mTotal = 0;
        // Backs the label span handed out by Next(), with room for a terminator; overwritten by
        // the following label.
        char mUserLabelNameBuf[kMaxLabelNameLength + 1] = {};
        char mUserLabelValueBuf[kMaxLabelValueLength + 1] = {};
    };

    class SupportedLocalesIteratorImpl : public SupportedLocalesIterator {
    public:
        size_t Count() override;
        bool Next(CharSpan& output) override;
        void Release() override;

    private:
        size_t mIndex = 0;
        // Backs the span of the locale last delivered, so that span ends with the iterator.
        char mActiveLocaleBuf[kMaxActiveLocaleLength + 1] = {};
    };

    class SupportedCalendarTypesIteratorImpl : public SupportedCalendarTypesIterator {
    public:
        size_t Count() override { return 1; }
        bool Next(CalendarType& output) override;
        void Release() override;

    private:
        size_t mIndex = 0;
    };

    // The count and the records are written separately. A label becomes visible to iterators only
    // once the count covers its index.
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    // Overwrites whatever is stored at `index` and does not compare it with the count.
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index,
                              const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

private:
    // The record of label `index`, read into `record` (shrunk to its length).
    CHIP_ERROR ReadUserLabelRecord(EndpointId endpoint, size_t index, MutableByteSpan& record);
};

}  // namespace DeviceLayer
}  // namespace chip
