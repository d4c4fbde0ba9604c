/*
 * Answers the Matter stack's questions about user labels, locales and calendar types through
 * iterators made on the platform heap and handed to the caller. User labels live in the persistent
 * storage behind mStorage: one key per endpoint holds the count, and one key per label holds a
 * small TLV record. Writing goes through the setters, which encode and store; reading goes through
 * an iterator that takes the count once, then loads, decodes and copies one record per Next().
 * Locales, calendar types and the empty fixed-label list need no storage. A storage delegate has
 * to be set before user labels can be stored or found.
 */
#include "DeviceInfoProviderImpl.h"

#include <stdio.h>
#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace {

constexpr const char* kLocales[] = {"en-US", "zh-CN", "ru-RU"};
// Derived from the table, so a locale added there reaches both Count() and Next().
constexpr size_t kLocaleCount = sizeof(kLocales) / sizeof(kLocales[0]);
// Stored width of the count, fixed at four bytes whatever the size of size_t.
constexpr size_t kCountLength = 4;

// Wrapping the array lets a key be returned by value. As a temporary it lives until the end of the
// full expression, long enough for the storage call that takes its text.
struct StorageKey {
    char text[PersistentStorageDelegate::kKeyLengthMax + 1];
};

// Key of the count, with the endpoint in lower-case hexadecimal: endpoint 26 gives "g/userlbl/1a".
// Changing the format would orphan labels already stored.
StorageKey UserLabelLengthKey(EndpointId endpoint) {
    StorageKey key;
    snprintf(key.text, sizeof(key.text), "g/userlbl/%x", static_cast<unsigned>(endpoint));
    return key;
}

// Extends the count's key by the label's index, also in hexadecimal: endpoint 26, index 10 gives
// "g/userlbl/1a/a".
StorageKey UserLabelIndexKey(EndpointId endpoint, uint32_t index) {
    StorageKey key;
    snprintf(key.text, sizeof(key.text), "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
             static_cast<unsigned long>(index));
    return key;
}

// Copies at most `room` - 1 characters and terminates; the span covers the copy.
CharSpan CopyTruncated(CharSpan from, char* to, size_t room) {
    // `room` must be at least 1, or the subtraction wraps. With room 17, a text of 20 is cut to 16
    // and one of 5 is kept whole.
    const size_t length = from.size() < room - 1 ? from.size() : room - 1;
    // An empty span may carry a null pointer, which memcpy must not be given.
    if (length > 0) {
        memcpy(to, from.data(), length);
    }
    to[length] = '\0';
    return CharSpan(to, length);
}

// One label record: an anonymous structure of exactly the label (tag 0) and
// the value (tag 1), and nothing after it.
CHIP_ERROR DecodeUserLabel(ByteSpan record, CharSpan& label, CharSpan& value) {
    TLV::TLVReader reader;
    reader.Init(record.data(), record.size());
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // Next() with a type and a tag fails on anything else, so the order label, then value is part
    // of the format.
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.Get(label));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.Get(value));
    // Rejects a third member inside the structure.
    ReturnErrorOnFailure(reader.VerifyEndOfContainer());
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Only running out of data is success here; another element, even a well-formed one, makes the
    // record invalid.
    const CHIP_ERROR end = reader.Next();
    return end == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

}  // namespace

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(
    EndpointId endpoint) {
    // Null when the heap is exhausted, as for the other iterators made here.
    return Platform::New<FixedLabelIteratorImpl>(endpoint);
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(
    EndpointId endpoint) {
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return Platform::New<SupportedLocalesIteratorImpl>();
}

DeviceInfoProvider::SupportedCalendarTypesIterator*
DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    // mStorage stays null until a delegate is set.
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(val <= UINT32_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t count[kCountLength];
    for (size_t i = 0; i < kCountLength; i++) {
        // Least significant byte first, independent of the processor: 300 is stored as 44, 1, 0,
        // 0.
        count[i] = static_cast<uint8_t>(val >> (8 * i));
    }
    return mStorage->SyncSetKeyValue(UserLabelLengthKey(endpoint).text, count, sizeof(count));
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t count[kCountLength] = {};
    // Carries the buffer's capacity in and the stored length out.
    uint16_t size = sizeof(count);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(UserLabelLengthKey(endpoint).text, count, size));
    uint32_t loaded = 0;
    // A stored count shorter than four bytes is read as if its high bytes were zero. The widening
    // cast keeps the top byte's shift out of signed arithmetic.
    for (size_t i = 0; i < size && i < kCountLength; i++) {
        loaded |= static_cast<uint32_t>(count[i]) << (8 * i);
    }
    val = loaded;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(index <= UINT32_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t record[kUserLabelRecordSize];
    TLV::TLVWriter writer;
    // The writer takes its limit from the array, so a label and value too long for the record fail
    // in one of the steps below, before storage is touched.
    writer.Init(record);
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(0), userLabel.label));
    ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(1), userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    return mStorage->SyncSetKeyValue(UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).text,
                                     record, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Removes just the record; the count is a separate key and stays as it was.
CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(index <= UINT32_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    return mStorage->SyncDeleteKeyValue(
        UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).text);
}

CHIP_ERROR DeviceInfoProviderImpl::ReadUserLabelRecord(EndpointId endpoint, size_t index,
                                                       MutableByteSpan& record) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(index <= UINT32_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    uint16_t size = static_cast<uint16_t>(record.size());
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(
        UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).text, record.data(), size));
    // reduce_size() can only shrink a span, so a reported length beyond the buffer has to be
    // refused first.
    VerifyOrReturnError(size <= record.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    record.reduce_size(size);
    return CHIP_NO_ERROR;
}

bool DeviceInfoProviderImpl::FixedLabelIteratorImpl::Next(FixedLabelType& output) {
    (void)output;
    return false;
}

void DeviceInfoProviderImpl::FixedLabelIteratorImpl::Release() {
    Platform::Delete(this);
}

DeviceInfoProviderImpl::UserLabelIteratorImpl::UserLabelIteratorImpl(
    DeviceInfoProviderImpl& provider, EndpointId endpoint)
    : mProvider(provider), mEndpoint(endpoint) {
    size_t total = 0;
    // Without storage or a stored count the total stays 0, and the list reads as empty rather than
    // as an error.
    if (mProvider.GetUserLabelLength(mEndpoint, total) == CHIP_NO_ERROR) {
        mTotal = total;
    }
}

bool DeviceInfoProviderImpl::UserLabelIteratorImpl::Next(UserLabelType& output) {
    if (mIndex >= mTotal) {
        return false;
    }
    // The record lives on the stack, so both strings are copied into the iterator's own buffers
    // before returning.
    uint8_t buffer[kUserLabelRecordSize];
    MutableByteSpan record(buffer);
    CharSpan label;
    CharSpan value;
    if (mProvider.ReadUserLabelRecord(mEndpoint, mIndex, record) != CHIP_NO_ERROR ||
        DecodeUserLabel(record, label, value) != CHIP_NO_ERROR) {
        // mIndex is not advanced, so an unreadable record ends the walk: later labels are not
        // reached, and Count() may exceed the number delivered.
        return false;
    }
    // The caller's spans stay valid until the next successful Next() or Release().
    output.label = CopyTruncated(label, mUserLabelNameBuf, sizeof(mUserLabelNameBuf));
    output.value = CopyTruncated(value, mUserLabelValueBuf, sizeof(mUserLabelValueBuf));
    mIndex++;
    return true;
}

void DeviceInfoProviderImpl::UserLabelIteratorImpl::Release() {
    Platform::Delete(this);
}

size_t DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Count() {
    return kLocaleCount;
}

bool DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Next(CharSpan& output) {
    if (mIndex >= kLocaleCount) {
        return false;
    }
    const char* locale = kLocales[mIndex];
    const size_t length = strnlen(locale, sizeof(mActiveLocaleBuf));
    // strnlen() returns the full buffer size when no terminator was found within it, meaning the
    // locale and its terminator do not fit.
    if (length >= sizeof(mActiveLocaleBuf)) {
        return false;
    }
    // The extra byte is the terminator: "en-US" copies 6 bytes, while the span covers 5.
    memcpy(mActiveLocaleBuf, locale, length + 1);
    output = CharSpan(mActiveLocaleBuf, length);
    mIndex++;
    return true;
}

void DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Release() {
    Platform::Delete(this);
}

bool DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl::Next(CalendarType& output) {
    if (mIndex >= Count()) {
        return false;
    }
    // The index only counts deliveries and does not select the value, so raising Count() alone
    // would repeat this type.
    output = CalendarType::kGregorian;
    mIndex++;
    return true;
}

void DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl::Release() {
    Platform::Delete(this);
}

}  // namespace DeviceLayer
}  // namespace chip
