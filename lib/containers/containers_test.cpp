// The containers of the core runtime on the (host-backed) firmware heap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "containers/array.h"
#include "containers/containers_core.h"
#include "containers/ptr_map.h"
#include "containers/string_dict.h"
#include "containers/u32_dict.h"

using containers::Array;
using containers::PtrMap;
using containers::StringDict;
using containers::U32Dict;
using ::testing::ElementsAre;

namespace {

// Copies through begin() and end(), so that tests can compare a whole array with a vector or a
// matcher.
template <typename T>
std::vector<T> contents(const Array<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

TEST(ContainersCore, GrowthIsNeedPlusHalf) {
    // The half is rounded down: 51 + 25 = 76. The last row is the largest need that still fits:
    // two thirds of SIZE_MAX plus one third gives exactly SIZE_MAX, and a need one higher would
    // abort.
    const struct {
        size_t need;
        size_t capacity;
    } cases[] = {
        {1, 1}, {2, 3}, {8, 12}, {51, 76}, {SIZE_MAX / 3 * 2, SIZE_MAX / 3 * 2 + SIZE_MAX / 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(containers_grow_capacity(c.need), c.capacity) << c.need;
    }
}

TEST(ContainersCore, HashesAreFnv1aAndSpreadAlignedKeys) {
    // An empty input returns the starting value of the hash, because the loop over the bytes does
    // not run.
    EXPECT_EQ(containers_hash_bytes("", 0), 0x811C9DC5u);
    EXPECT_EQ(containers_hash_bytes("a", 1), 0xE40C292Cu);
    EXPECT_EQ(containers_hash_bytes("foobar", 6), 0xBF9CF968u);

    // Task ids are 8-aligned addresses: their hashes must differ in the low bits.
    std::set<uint32_t> low_bits;
    // The raw keys step by 8, so their low six bits take only 8 values (0, 8, ... 56). More than
    // 32 distinct values after hashing shows that higher bits reach the low ones.
    for (uint32_t i = 0; i < 64; i++) {
        low_bits.insert(containers_hash_u32(0x20001000u + i * 8) & 63);
    }
    EXPECT_GT(low_bits.size(), 32u);
}

class ContainersArray : public ::testing::Test {
  protected:
    // Array has no constructor, so its members are indeterminate until init() runs; clear() in
    // TearDown gives the storage back.
    void SetUp() override { array.init(); }
    void TearDown() override { array.clear(); }
    Array<int> array;
};

TEST_F(ContainersArray, GrowsKeepingOrder) {
    EXPECT_TRUE(array.empty());
    std::vector<int> expected;
    // The capacity goes 1, 3, 6, 10, 16, 25, 39, 60, 91, 138, so a hundred pushes pass through ten
    // growths, each of which must carry the earlier elements over.
    for (int i = 0; i < 100; i++) {
        array.push_back(i * 3);
        expected.push_back(i * 3);
    }
    EXPECT_EQ(array.size(), 100u);
    EXPECT_EQ(contents(array), expected);
    array[7] = -1;
    EXPECT_EQ(array[7], -1);
}

TEST_F(ContainersArray, InsertAndEraseShiftTheRest) {
    for (int value : {1, 2, 4}) {
        array.push_back(value);
    }
    // Covers the middle, the front and the end: 1 2 4 becomes 1 2 3 4, then 0 1 2 3 4, and
    // inserting at size() appends the 5.
    array.insert(2, 3);
    array.insert(0, 0);
    array.insert(array.size(), 5);
    EXPECT_THAT(contents(array), ElementsAre(0, 1, 2, 3, 4, 5));

    // Each index refers to what the previous erase left: after the 0 goes, index 2 holds the 3,
    // and the last element is then the 5.
    array.erase(0);
    array.erase(2);
    array.erase(array.size() - 1);
    EXPECT_THAT(contents(array), ElementsAre(1, 2, 4));
}

TEST_F(ContainersArray, EraseWhileWalkingVisitsTheElementMovedIntoPlace) {
    // The thread list drops ended tasks this way while it walks.
    for (int value : {1, 2, 3, 4, 5, 6}) {
        array.push_back(value);
    }
    std::vector<int> visited;
    for (size_t i = 0; i < array.size();) {
        visited.push_back(array[i]);
        if (array[i] % 2 == 0) {
            // The index stays put here. Erasing the 2 at index 1 brings the 3 down to index 1, and
            // stepping on would skip it.
            array.erase(i);
        } else {
            i++;
        }
    }
    EXPECT_THAT(visited, ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(contents(array), ElementsAre(1, 3, 5));
}

TEST_F(ContainersArray, PushingOwnElementSurvivesGrowth) {
    array.push_back(42);
    for (int i = 0; i < 20; i++) {
        // The argument is a reference into the array's own storage, which growing may release. The
        // pushes at sizes 1, 3, 6, 10 and 16 grow, and they work because insert copies the value
        // first.
        array.push_back(array[0]);
    }
    EXPECT_EQ(array.size(), 21u);
    for (int value : array) {
        EXPECT_EQ(value, 42);
    }
}

TEST_F(ContainersArray, ResetEmptiesAndStaysUsable) {
    array.push_back(1);
    array.push_back(2);
    array.reset();
    EXPECT_TRUE(array.empty());
    // reset() only sets the size to zero, so this push overwrites the first slot of the storage
    // that was kept.
    array.push_back(9);
    EXPECT_THAT(contents(array), ElementsAre(9));
}

TEST(ContainersArrayZeroed, ZeroFilledMemoryIsAnEmptyArray) {
    // Raw zeroed bytes, aligned for the type, stand in for an array on which init() was never
    // called. There is no fixture here, so the test calls clear() itself.
    alignas(Array<void*>) unsigned char memory[sizeof(Array<void*>)] = {};
    auto* array = reinterpret_cast<Array<void*>*>(memory);
    EXPECT_EQ(array->size(), 0u);
    array->push_back(memory);
    EXPECT_EQ((*array)[0], memory);
    array->clear();
}

struct Record {
    void* data;
    uint16_t holders;
};

class ContainersStringDict : public ::testing::Test {
  protected:
    void SetUp() override { dict.init(); }
    void TearDown() override { dict.clear(); }
    StringDict<Record> dict;
};

TEST_F(ContainersStringDict, KeepsItsOwnCopyAndComparesByContent) {
    char name[16];
    std::strcpy(name, "wifi");
    bool inserted = false;
    Record* record = dict.get_or_insert(name, &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(record->data, nullptr);  // a new value is zero-filled
    EXPECT_EQ(record->holders, 0);
    record->holders = 3;

    // The new text has the same length as the old one. A dictionary that kept the caller's pointer
    // would now find "nvm!" and lose "wifi".
    std::strcpy(name, "nvm!");  // the caller's buffer is reused
    EXPECT_EQ(dict.find(name), nullptr);
    EXPECT_EQ(dict.find("wifi"), record);
    // The temporary string holds the same text at another address, so only a comparison by content
    // can return the existing record.
    EXPECT_EQ(dict.get_or_insert(std::string("wifi").c_str(), &inserted), record);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(dict.size(), 1u);
}

TEST_F(ContainersStringDict, KeysDifferingOnlyInLengthAreDistinct) {
    dict.set("", Record{nullptr, 1});
    dict.set("ab", Record{nullptr, 2});
    dict.set("abc", Record{nullptr, 3});
    EXPECT_EQ(dict.find("")->holders, 1);
    EXPECT_EQ(dict.find("ab")->holders, 2);
    EXPECT_EQ(dict.find("abc")->holders, 3);
    // One missing key is a prefix of stored keys and the other extends one, so a comparison that
    // stops at the shorter length would wrongly match.
    EXPECT_EQ(dict.find("a"), nullptr);
    EXPECT_EQ(dict.find("abcd"), nullptr);
}

TEST_F(ContainersStringDict, SetReplacesTheValueOfAnExistingKey) {
    dict.set("top", Record{nullptr, 1});
    dict.set("top", Record{&dict, 2});
    EXPECT_EQ(dict.size(), 1u);
    EXPECT_EQ(dict.find("top")->data, &dict);
    EXPECT_EQ(dict.find("top")->holders, 2);
}

TEST_F(ContainersStringDict, EntriesNeverMoveWhileTheTableGrows) {
    Record* first = dict.get_or_insert("intercom");
    first->holders = 7;
    // With a single entry in the dictionary, begin() is that entry. Its key pointer is kept to
    // check later that the key text did not move either.
    const char* first_key = dict.begin()->key();
    std::map<std::string, Record*> seen;
    for (int i = 0; i < 500; i++) {
        const std::string key = "record" + std::to_string(i);
        Record* value = dict.get_or_insert(key.c_str());
        value->holders = static_cast<uint16_t>(i);
        seen[key] = value;
    }
    EXPECT_EQ(dict.find("intercom"), first);
    EXPECT_EQ(first->holders, 7);
    for (const auto& [key, value] : seen) {
        ASSERT_EQ(dict.find(key.c_str()), value) << key;
    }
    bool found_first_key = false;
    for (auto& entry : dict) {
        // Compares addresses, not text: the stored key must still be in the same place after 500
        // more insertions.
        found_first_key |= entry.key() == first_key;
    }
    EXPECT_TRUE(found_first_key);
}

TEST_F(ContainersStringDict, WalkVisitsEveryEntryOnce) {
    EXPECT_EQ(dict.begin(), dict.end());
    std::multiset<std::string> expected;
    for (int i = 0; i < 40; i++) {
        const std::string key = "cmd" + std::to_string(i);
        dict.set(key.c_str(), Record{nullptr, static_cast<uint16_t>(i)});
        expected.insert(key);
    }
    // A multiset keeps duplicates, so an entry visited twice makes the comparison fail just as a
    // skipped one does.
    std::multiset<std::string> walked;
    for (auto& entry : dict) {
        walked.insert(entry.key());
        // The number in the value must rebuild the key, which shows that each value stayed with
        // its own key.
        EXPECT_EQ("cmd" + std::to_string(entry.value.holders), entry.key());
    }
    EXPECT_EQ(walked, expected);
}

class ContainersU32Dict : public ::testing::Test {
  protected:
    void SetUp() override { dict.init(); }
    void TearDown() override { dict.clear(); }
    U32Dict<int*> dict;
};

TEST_F(ContainersU32Dict, FindsInsertsAndErases) {
    int a = 0;
    int b = 0;
    bool inserted = false;
    *dict.get_or_insert(0x20001008u, &inserted) = &a;
    EXPECT_TRUE(inserted);
    dict.set(0x20001010u, &b);
    EXPECT_EQ(*dict.find(0x20001008u), &a);
    EXPECT_EQ(*dict.get_or_insert(0x20001010u, &inserted), &b);
    EXPECT_FALSE(inserted);
    // Zero was never inserted, so finding nothing shows that it is not mistaken for a key that is
    // present.
    EXPECT_EQ(dict.find(0), nullptr);

    EXPECT_TRUE(dict.erase(0x20001008u));
    // A second erase of the same key finds nothing and reports false.
    EXPECT_FALSE(dict.erase(0x20001008u));
    EXPECT_EQ(dict.find(0x20001008u), nullptr);
    EXPECT_EQ(*dict.find(0x20001010u), &b);
    EXPECT_EQ(dict.size(), 1u);
}

TEST_F(ContainersU32Dict, ManyAlignedKeysStayFindableAndInPlace) {
    std::map<uint32_t, int**> slots;
    for (uint32_t i = 0; i < 300; i++) {
        const uint32_t key = 0x20000000u + i * 8;
        // Keeps the address of the value slot, not the value, since the later checks are about
        // slots staying in place.
        slots[key] = dict.get_or_insert(key);
    }
    // Erase every third, then check that the rest did not move.
    for (uint32_t i = 0; i < 300; i += 3) {
        const uint32_t key = 0x20000000u + i * 8;
        ASSERT_TRUE(dict.erase(key));
        // The reference drops the same key, so 200 of the 300 slots remain for the checks below.
        slots.erase(key);
    }
    EXPECT_EQ(dict.size(), slots.size());
    for (const auto& [key, slot] : slots) {
        ASSERT_EQ(dict.find(key), slot) << key;
    }
    std::multiset<uint32_t> walked;
    std::multiset<uint32_t> expected;
    for (auto& entry : dict) {
        walked.insert(entry.key);
        // If the walk gave a key that is not in the reference, the lookup would create a null
        // slot, and this comparison would fail.
        EXPECT_EQ(&entry.value, slots[entry.key]);
    }
    for (const auto& slot : slots) {
        expected.insert(slot.first);
    }
    EXPECT_EQ(walked, expected);
}

class ContainersPtrMap : public ::testing::Test {
  protected:
    void SetUp() override { map.init(); }
    void TearDown() override { map.clear(); }
    PtrMap<int> map;
    int objects[8] = {};
};

TEST_F(ContainersPtrMap, KeepsKeysInAddressOrder) {
    // Elements of one array have rising addresses, so the walk must give indexes 0, 1, 3, 5, 7
    // whatever the insertion order.
    for (int i : {5, 1, 7, 0, 3}) {
        EXPECT_TRUE(map.insert(&objects[i], i * 10));
    }
    std::vector<const void*> keys;
    std::vector<int> values;
    for (const auto& entry : map) {
        keys.push_back(entry.key);
        values.push_back(entry.value);
    }
    EXPECT_THAT(keys, ElementsAre(&objects[0], &objects[1], &objects[3], &objects[5], &objects[7]));
    EXPECT_THAT(values, ElementsAre(0, 10, 30, 50, 70));
}

TEST_F(ContainersPtrMap, InsertOnlyOnceAndEraseGivesTheValueBack) {
    EXPECT_TRUE(map.insert(&objects[2], 20));
    // The refused insert must leave the first value in place: the find below still gives 20, not
    // 99.
    EXPECT_FALSE(map.insert(&objects[2], 99));
    EXPECT_EQ(*map.find(&objects[2]), 20);
    EXPECT_TRUE(map.contains(&objects[2]));
    EXPECT_FALSE(map.contains(&objects[3]));

    int value = 0;
    // Erasing an absent key must not touch the output, which is why the value is checked to be
    // still 0.
    EXPECT_FALSE(map.erase(&objects[3], &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(map.erase(&objects[2], &value));
    EXPECT_EQ(value, 20);
    EXPECT_FALSE(map.contains(&objects[2]));
    EXPECT_TRUE(map.empty());
}

TEST_F(ContainersPtrMap, ManyEntriesAgreeWithAReferenceMap) {
    std::map<uintptr_t, int> reference;
    // Only the addresses of these bytes serve as keys; their contents are not used.
    static char pool[256];
    // A fixed, scrambled order of insertions and removals.
    for (int step = 0; step < 600; step++) {
        // 37 and 256 share no factor, so 256 steps in a row touch each slot once and later steps
        // come back to used slots. Step 3 inserts slot 111, and step 259 removes it again.
        const size_t slot = (step * 37u) % 256;
        const void* key = &pool[slot];
        if (step % 5 == 4) {
            const bool present = reference.erase(reinterpret_cast<uintptr_t>(key)) != 0;
            EXPECT_EQ(map.erase(key), present);
        } else {
            // emplace keeps the value of an existing key, so the reference holds the step of the
            // first insertion, as the map under test must.
            const bool fresh = reference.emplace(reinterpret_cast<uintptr_t>(key), step).second;
            EXPECT_EQ(map.insert(key, step), fresh);
        }
    }
    // Must stop the test on a mismatch, because the loop below advances the reference iterator
    // once per entry and could otherwise run past its end.
    ASSERT_EQ(map.size(), reference.size());
    auto expected = reference.begin();
    for (const auto& entry : map) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.key), expected->first);
        EXPECT_EQ(entry.value, expected->second);
        ++expected;
    }
}

}  // namespace
