// The device-info provider: user labels as TLV records under their keys,
// truncation to 16 characters, records that do not decode, and the fixed
// locale and calendar lists.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ZRKDeviceInfoProvider.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "sim/testing/core_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using chip::CharSpan;
using chip::DeviceLayer::DeviceInfoProvider;
using chip::DeviceLayer::DeviceInfoProviderImpl;
using UserLabel = DeviceInfoProvider::UserLabelType;

// The stack's storage as a map, with the key-value store's not-found code.
class MapStorage : public chip::PersistentStorageDelegate {
public:
    // `size` is the capacity on entry and the stored length on success. A value larger than the
    // buffer is refused whole, not cut.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        const auto found = values.find(key);
        if (found == values.end()) {
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        }
        if (found->second.size() > size) {
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        }
        std::copy(found->second.begin(), found->second.end(), static_cast<uint8_t*>(buffer));
        size = static_cast<uint16_t>(found->second.size());
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Copies the bytes, since the provider passes a buffer on its own stack.
        values[key] = Bytes(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // Deleting an absent key is an error here, so a provider that deletes too much would be
        // noticed.
        return values.erase(key) == 1 ? CHIP_NO_ERROR
                                      : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }

    // Public, so tests can plant raw records and compare stored bytes without going through the
    // provider.
    std::map<std::string, Bytes> values;
};

// Runs `body` in a firmware thread (the iterators live on the firmware heap).
void on_board(std::function<void()> body) {
    // Static because the thread's lambda captures nothing and so can reach only objects of static
    // lifetime.
    static std::function<void()> stored;
    static bool done;
    stored = std::move(body);
    // Cleared before booting, as an earlier call leaves it true. The bodies capture test locals by
    // reference, so they have to finish before on_board() returns.
    done = false;
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done);
}

// The spans point at the caller's text; string literals outlive every use here.
UserLabel label(const char* name, const char* value) {
    return UserLabel{CharSpan(name, strlen(name)), CharSpan(value, strlen(value))};
}

// A label record as the stack's TLV writes it, with one-byte lengths.
Bytes record(const std::string& name, const std::string& value) {
    // Four bytes precede the name, three precede the value and one closes the record, so its size
    // is 8 plus both texts. The one-byte lengths limit each text to 255 bytes.
    Bytes bytes = {0x15, 0x2C, 0x00, static_cast<uint8_t>(name.size())};
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), {0x2C, 0x01, static_cast<uint8_t>(value.size())});
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0x18);
    return bytes;
}

// The announced count is kept apart from the labels delivered, because a bad record makes them
// differ.
struct Read {
    size_t count = 0;
    std::vector<std::pair<std::string, std::string>> labels;
};

Read read_labels(DeviceInfoProvider& provider, chip::EndpointId endpoint) {
    Read read;
    DeviceInfoProvider::UserLabelIterator* it = provider.IterateUserLabel(endpoint);
    read.count = it->Count();
    UserLabel item;
    while (it->Next(item)) {
        // Copied into strings at once: the next call reuses the iterator's buffers, and Release()
        // frees them.
        read.labels.emplace_back(std::string(item.label.data(), item.label.size()),
                                 std::string(item.value.data(), item.value.size()));
    }
    it->Release();
    return read;
}

// Follows one label from AppendUserLabel() to the stored bytes and back through an iterator. The
// size is 8 + 7 + 4 = 19.
TEST(MatterDeviceInfo, LabelIsAStructureOf19BytesUnderItsKeyAndReadsBack) {
    MapStorage storage;
    Read read;
    on_board([&] {
        DeviceInfoProvider* provider = chip::DeviceLayer::ZRK::GetDeviceInfoProvider();
        provider->SetStorageDelegate(&storage);
        EXPECT_EQ(provider->AppendUserLabel(1, label("kitchen", "lamp")), CHIP_NO_ERROR);
        read = read_labels(*provider, 1);
    });
    EXPECT_EQ(storage.values["g/userlbl/1/0"], record("kitchen", "lamp"));
    EXPECT_EQ(storage.values["g/userlbl/1/0"].size(), 19u);
    // The first label goes to index 0 and leaves a count of 1, least significant byte first.
    EXPECT_EQ(storage.values["g/userlbl/1"], (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(read.count, 1u);
    ASSERT_EQ(read.labels.size(), 1u);
    EXPECT_EQ(read.labels[0].first, "kitchen");
    EXPECT_EQ(read.labels[0].second, "lamp");
}

// Endpoint 0x1A puts a letter into the key, which shows both the base and the case of the digits.
TEST(MatterDeviceInfo, KeysCarryLowerCaseHexadecimal) {
    MapStorage storage;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        provider.SetStorageDelegate(&storage);
        std::vector<UserLabel> labels;
        for (int i = 0; i < 10; ++i) {
            labels.push_back(label("n", "v"));
        }
        EXPECT_EQ(provider.SetUserLabelList(0x1A, chip::Span<const UserLabel>(labels.data(), 10)),
                  CHIP_NO_ERROR);
    });
    EXPECT_EQ(storage.values["g/userlbl/1a"], (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(storage.values.count("g/userlbl/1a/9"), 1u);
    // Ten labels occupy indexes 0 to 9; "a" would be index 10, one past the end.
    EXPECT_EQ(storage.values.count("g/userlbl/1a/a"), 0u);
}

// Plants the records directly to exercise the cut made on reading; the setters themselves store a
// label uncut.
TEST(MatterDeviceInfo, StoredLabelsComeBackCutTo16Characters) {
    MapStorage storage;
    // Each record within the 42 bytes a label is read into.
    storage.values["g/userlbl/2"] = {2, 0, 0, 0};
    // 8 + 20 + 5 = 33 bytes, and the next record takes 8 + 1 + 20 = 29, so both load whole and
    // only the copies are cut.
    storage.values["g/userlbl/2/0"] = record("twenty-characters-xy", "short");
    storage.values["g/userlbl/2/1"] = record("k", "0123456789abcdefXYZW");
    Read read;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        provider.SetStorageDelegate(&storage);
        read = read_labels(provider, 2);
    });
    ASSERT_EQ(read.labels.size(), 2u);
    // The name loses its last four characters, while the short value beside it is untouched.
    EXPECT_EQ(read.labels[0].first, "twenty-character");
    EXPECT_EQ(read.labels[0].second, "short");
    EXPECT_EQ(read.labels[1].first, "k");
    EXPECT_EQ(read.labels[1].second, "0123456789abcdef");
}

// Puts a bad record at index 0 and a good one at index 1. The walk must stop at the first and not
// skip ahead to the second.
TEST(MatterDeviceInfo, RecordsThatDoNotDecodeEndTheWalk) {
    struct Case {
        const char* what;
        Bytes stored;
    };
    Bytes extra = record("a", "b");
    // Inserted before the closing byte, so the member lies inside the structure and
    // VerifyEndOfContainer() has to catch it.
    extra.insert(extra.end() - 1, {0x24, 0x02, 0x05});  // a third member
    Bytes trailing = record("a", "b");
    // Lies outside the structure, which itself decodes; the final Next() of the decoder catches
    // it.
    trailing.push_back(0x00);  // something after the structure
    // Both strings are present, but tag 1 comes where the decoder demands tag 0.
    Bytes swapped = {0x15, 0x2C, 0x01, 0x01, 'a', 0x2C, 0x00, 0x01, 'b', 0x18};
    Bytes cut = record("kitchen", "lamp");
    // The 19-byte record loses its last 7. Twelve bytes hold the opening and the whole name (4 +
    // 7) plus the first byte of the value's element, so the failure comes at the value.
    cut.resize(12);
    const Case cases[] = {{"third member", extra},
                          {"trailing element", trailing},
                          {"tags swapped", swapped},
                          {"cut short", cut},
                          {"missing", {}}};
    // Filled on the firmware thread and checked after it has finished.
    std::vector<Read> reads(std::size(cases));
    on_board([&] {
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Fresh storage for each case, so no record carries over from the one before.
            MapStorage storage;
            storage.values["g/userlbl/1"] = {2, 0, 0, 0};
            // An empty entry stands for no record at all, making the storage answer "not found".
            if (!cases[i].stored.empty()) {
                storage.values["g/userlbl/1/0"] = cases[i].stored;
            }
            storage.values["g/userlbl/1/1"] = record("fine", "too");
            DeviceInfoProviderImpl provider;
            provider.SetStorageDelegate(&storage);
            reads[i] = read_labels(provider, 1);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The count still says 2, as it comes from its own key and not from the records.
        EXPECT_EQ(reads[i].count, 2u) << cases[i].what;
        EXPECT_TRUE(reads[i].labels.empty()) << cases[i].what;
    }
}

// The limit applies to name and value together: 17 + 17 fits, 18 + 17 needs 43 bytes.
TEST(MatterDeviceInfo, LabelTooLongForItsRecordIsNotStored) {
    MapStorage storage;
    CHIP_ERROR result;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        provider.SetStorageDelegate(&storage);
        // 1 + (3 + 17) + (3 + 17) + 1 = 42 bytes fit; one more character does not.
        EXPECT_EQ(provider.AppendUserLabel(3, label("abcdefghijklmnopq", "abcdefghijklmnopq")),
                  CHIP_NO_ERROR);
        // Fails while encoding, so neither the record nor a new count is written.
        result = provider.AppendUserLabel(3, label("abcdefghijklmnopqr", "abcdefghijklmnopq"));
    });
    EXPECT_EQ(result, CHIP_ERROR_BUFFER_TOO_SMALL);
    // The failed append leaves the earlier label and its count in place.
    EXPECT_EQ(storage.values["g/userlbl/3"], (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(storage.values.count("g/userlbl/3/1"), 0u);
}

// Replacing a list must also remove the records beyond the new end, or they would stay in storage
// under keys the count no longer covers.
TEST(MatterDeviceInfo, ShorterListDeletesTheLabelsPastItsEnd) {
    MapStorage storage;
    Read read;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        provider.SetStorageDelegate(&storage);
        const UserLabel three[] = {label("a", "1"), label("b", "2"), label("c", "3")};
        EXPECT_EQ(provider.SetUserLabelList(1, chip::Span<const UserLabel>(three, 3)),
                  CHIP_NO_ERROR);
        // `three + 2` is the one-element list "c", which moves from index 2 to index 0 while
        // indexes 1 and 2 are deleted.
        EXPECT_EQ(provider.SetUserLabelList(1, chip::Span<const UserLabel>(three + 2, 1)),
                  CHIP_NO_ERROR);
        read = read_labels(provider, 1);
        EXPECT_EQ(provider.ClearUserLabelList(1), CHIP_NO_ERROR);
    });
    ASSERT_EQ(read.labels.size(), 1u);
    EXPECT_EQ(read.labels[0].first, "c");
    EXPECT_EQ(storage.values["g/userlbl/1"], (Bytes{0, 0, 0, 0}));
    // Clearing stores a count of zero instead of deleting its key, so that one entry remains.
    EXPECT_EQ(storage.values.size(), 1u);
}

// Covers both ways the count can fail to load: no delegate set, and a delegate that holds no
// count.
TEST(MatterDeviceInfo, NoStorageYetAndNoCountReadAsNoLabels) {
    MapStorage storage;
    // Start at 99 so that a zero must have come from the iterator.
    size_t without_storage = 99, without_count = 99;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        DeviceInfoProvider::UserLabelIterator* it = provider.IterateUserLabel(1);
        without_storage = it->Count();
        it->Release();
        // The second iterator has to be made after this, because the count is read only in the
        // constructor.
        provider.SetStorageDelegate(&storage);
        it = provider.IterateUserLabel(1);
        without_count = it->Count();
        UserLabel item;
        EXPECT_FALSE(it->Next(item));
        it->Release();
    });
    EXPECT_EQ(without_storage, 0u);
    EXPECT_EQ(without_count, 0u);
}

TEST(MatterDeviceInfo, FixedListsOfLocalesCalendarsAndNoFixedLabels) {
    std::vector<std::string> locales;
    size_t locale_count = 0, calendar_count = 0, fixed_count = 99;
    std::vector<int> calendars;
    // Both start true, the opposite of what is expected, so the checks fail if the calls do not
    // happen.
    bool fourth_locale = true, fixed_next = true;
    on_board([&] {
        DeviceInfoProviderImpl provider;
        auto* it = provider.IterateSupportedLocales();
        locale_count = it->Count();
        CharSpan locale;
        while (it->Next(locale)) {
            locales.emplace_back(locale.data(), locale.size());
        }
        // One more call after the end, to show that a finished iterator keeps returning false.
        fourth_locale = it->Next(locale);
        it->Release();
        auto* calendar_it = provider.IterateSupportedCalendarTypes();
        calendar_count = calendar_it->Count();
        DeviceInfoProvider::CalendarType calendar;
        while (calendar_it->Next(calendar)) {
            calendars.push_back(static_cast<int>(calendar));
        }
        calendar_it->Release();
        auto* fixed_it = provider.IterateFixedLabel(0);
        fixed_count = fixed_it->Count();
        DeviceInfoProvider::FixedLabelType fixed;
        fixed_next = fixed_it->Next(fixed);
        fixed_it->Release();
    });
    EXPECT_EQ(locale_count, 3u);
    EXPECT_EQ(locales, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));
    EXPECT_FALSE(fourth_locale);
    EXPECT_EQ(calendar_count, 1u);
    // Compares the enumerator's numeric value; kGregorian is 4.
    EXPECT_EQ(calendars, (std::vector<int>{4}));
    EXPECT_EQ(fixed_count, 0u);
    EXPECT_FALSE(fixed_next);
}

}  // namespace
