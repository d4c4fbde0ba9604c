// The NVM3 default instance alone, on the processor's flash in memory: the
// rules its users rely on, its lock hooks, restarts, and damaged areas.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nvm3_store.h"
#include "nvm3_test_support.h"

using nvm3_test::bytes;
using nvm3_test::read_object;

namespace {

// The tests drive the default instance through its C calls on a flash held in memory. The fixture
// gives each test a freshly initialised store and afterwards demands that the flash counted no
// violations and no words needing an erase. Restarts in between reopen the same flash, which
// separates what was really stored from what was only in RAM. Two tests go below the calls and
// alter the area's bytes directly, using the store's own header types.
nvm3_Handle_t* const h = nvm3_defaultHandle;

class Nvm3Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        nvm3_test::fresh_flash();
        ASSERT_EQ(nvm3_initDefault(), SL_STATUS_OK);
    }
    // Runs even when a fatal assertion ended the test body early, so the flash's own rules are
    // checked in that case too.
    void TearDown() override {
        EXPECT_EQ(nwp_flash_violations(), 0u);
        EXPECT_EQ(nwp_flash_counters().words_needing_erase, 0u);
    }
    static void write(uint32_t key, const std::vector<uint8_t>& data) {
        // A fatal assertion leaves only this helper; the calling test goes on to its next line.
        ASSERT_EQ(nvm3_writeData(h, key, data.data(), data.size()), SL_STATUS_OK) << key;
    }
};

// One step of the table: a call and whether it must succeed.
struct RuleCase {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the buffer and
    // the counter value below live at namespace scope.
    sl_status_t (*call)();
    bool succeeds;
};

constexpr uint32_t kData = 0x10001;     // 118 bytes
constexpr uint32_t kCounter = 0x10002;  // 7
constexpr uint32_t kEmpty = 0x87306;    // 0 bytes
constexpr uint32_t kLargest = 0x87500;  // 4092 bytes

void prepare_rule_objects() {
    const std::vector<uint8_t> data = bytes(118, 1);
    const std::vector<uint8_t> largest = bytes(4092, 2);
    ASSERT_EQ(nvm3_writeData(h, kData, data.data(), data.size()), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeCounter(h, kCounter, 7), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeData(h, kEmpty, nullptr, 0), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeData(h, kLargest, largest.data(), largest.size()), SL_STATUS_OK);
}

// Larger than the 4092-byte limit, so the refused 4093-byte write still names memory that exists.
uint8_t buffer[4096];
uint32_t counter_value;

// The cases run in order on one store, so a later one sees what earlier ones wrote. The partial
// reads work at the end of the 118-byte object: 100 + 18 reaches it exactly, 100 + 19 is one past
// it, and offset 118 with 0 bytes is still allowed. With offset SIZE_MAX and length 2 the sum
// wraps round to 1, so a check on the plain sum would let it through. Key 0x100000 | kData would
// become kData if the upper bits were dropped.
const RuleCase kRules[] = {
    {"data read, exact size", [] { return nvm3_readData(h, kData, buffer, 118); }, true},
    {"data read, one short", [] { return nvm3_readData(h, kData, buffer, 117); }, false},
    {"data read, one long", [] { return nvm3_readData(h, kData, buffer, 119); }, false},
    {"data read of a counter", [] { return nvm3_readData(h, kCounter, buffer, 4); }, false},
    {"counter read of data", [] { return nvm3_readCounter(h, kData, &counter_value); }, false},
    {"counter read", [] { return nvm3_readCounter(h, kCounter, &counter_value); }, true},
    {"partial read to the end", [] { return nvm3_readPartialData(h, kData, buffer, 100, 18); }, true},
    {"partial read past the end", [] { return nvm3_readPartialData(h, kData, buffer, 100, 19); },
     false},
    {"partial read from the end, 0 bytes",
     [] { return nvm3_readPartialData(h, kData, buffer, 118, 0); }, true},
    {"partial read from past the end",
     [] { return nvm3_readPartialData(h, kData, buffer, 119, 0); }, false},
    {"partial read, huge offset",
     [] { return nvm3_readPartialData(h, kData, buffer, SIZE_MAX, 2); }, false},
    {"partial read of a counter", [] { return nvm3_readPartialData(h, kCounter, buffer, 0, 1); },
     false},
    {"first 510 bytes of the largest",
     [] { return nvm3_readPartialData(h, kLargest, buffer, 0, 510); }, true},
    {"largest read whole", [] { return nvm3_readData(h, kLargest, buffer, 4092); }, true},
    {"0-byte object read", [] { return nvm3_readData(h, kEmpty, buffer, 0); }, true},
    {"0-byte object read as 1 byte", [] { return nvm3_readData(h, kEmpty, buffer, 1); }, false},
    {"4092 bytes written", [] { return nvm3_writeData(h, 0x87501, buffer, 4092); }, true},
    {"4093 bytes written", [] { return nvm3_writeData(h, kData, buffer, 4093); }, false},
    {"missing key read", [] { return nvm3_readData(h, 0x87777, buffer, 1); }, false},
    {"missing key deleted", [] { return nvm3_deleteObject(h, 0x87777); }, false},
    {"highest key written", [] { return nvm3_writeData(h, 0xFFFFF, buffer, 4); }, true},
    {"key past 20 bits written", [] { return nvm3_writeData(h, 0x100000 | kData, buffer, 2); },
     false},
    {"key past 20 bits read", [] { return nvm3_readData(h, 0x100000 | kData, buffer, 118); },
     false},
    {"key past 20 bits deleted", [] { return nvm3_deleteObject(h, 0x1000000); }, false},
    {"null data written", [] { return nvm3_writeData(h, kData, nullptr, 4); }, false},
};

TEST_F(Nvm3Fixture, RulesOfTheObjectsTable) {
    prepare_rule_objects();
    for (const RuleCase& rule : kRules) {
        const sl_status_t status = rule.call();
        EXPECT_EQ(status == SL_STATUS_OK, rule.succeeds) << rule.name << ": status " << status;
    }
    // Refused writes left the old objects and folded no key onto another.
    EXPECT_EQ(read_object(kData), bytes(118, 1));
    uint32_t type = 0;
    size_t size = 0;
    ASSERT_EQ(nvm3_getObjectInfo(h, kCounter, &type, &size), SL_STATUS_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
    // The size reported for a counter is that of its 32-bit value.
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(nvm3_getObjectInfo(h, kEmpty, &type, &size), SL_STATUS_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
    EXPECT_EQ(size, 0u);
    // 4000 + 92 is exactly 4092, so this reads the object's tail, which is then compared with the
    // last 92 bytes written.
    EXPECT_EQ(nvm3_readPartialData(h, kLargest, buffer, 4000, 92), SL_STATUS_OK);
    const std::vector<uint8_t> largest = bytes(4092, 2);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 92),
              std::vector<uint8_t>(largest.begin() + 4000, largest.end()));
}

TEST_F(Nvm3Fixture, FailuresHaveStatusesOfTheirOwn) {
    prepare_rule_objects();
    uint32_t value = 0;
    // Seven different causes: missing key, wrong length, counter read as data, data read as
    // counter, oversized object, key beyond 20 bits, and null handle. None of these calls changes
    // an object, so their order does not matter.
    const sl_status_t statuses[] = {
        nvm3_readData(h, 0x87777, buffer, 1),
        nvm3_readData(h, kData, buffer, 117),
        nvm3_readData(h, kCounter, buffer, 4),
        nvm3_readCounter(h, kData, &value),
        nvm3_writeData(h, kData, buffer, 4093),
        nvm3_writeData(h, 0x100000, buffer, 1),
        nvm3_writeData(nullptr, kData, buffer, 1),
    };
    for (size_t i = 0; i < std::size(statuses); ++i) {
        EXPECT_NE(statuses[i], SL_STATUS_OK) << i;
        // Comparing each status only with earlier ones covers every pair once, 21 for the seven.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(statuses[i], statuses[j]) << i << " and " << j;
        }
    }
}

TEST_F(Nvm3Fixture, WriteChangesTheKindBothWays) {
    write(kData, bytes(10, 3));
    // No deletion comes first: a write replaces the kind along with the value, and the old kind's
    // read must then fail.
    ASSERT_EQ(nvm3_writeCounter(h, kData, 42), SL_STATUS_OK);
    uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(h, kData, &value), SL_STATUS_OK);
    EXPECT_EQ(value, 42u);
    EXPECT_NE(nvm3_readData(h, kData, buffer, 10), SL_STATUS_OK);
    write(kData, bytes(12, 4));
    EXPECT_NE(nvm3_readCounter(h, kData, &value), SL_STATUS_OK);
    EXPECT_EQ(read_object(kData), bytes(12, 4));
    // The key has been written three times by now; the reopened store must settle on the last
    // copy.
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    EXPECT_EQ(read_object(kData), bytes(12, 4));
}

TEST_F(Nvm3Fixture, DeleteRemovesForGoodAcrossRestarts) {
    write(kData, bytes(118, 5));
    ASSERT_EQ(nvm3_deleteObject(h, kData), SL_STATUS_OK);
    EXPECT_NE(nvm3_deleteObject(h, kData), SL_STATUS_OK);
    // Starts as true so that the check below passes only if the read really reports the key as
    // missing.
    bool found = true;
    read_object(kData, &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    read_object(kData, &found);
    EXPECT_FALSE(found);
}

TEST_F(Nvm3Fixture, ThreeHundredSmallObjectsOutlastTheCacheAndRestarts) {
    for (uint32_t i = 0; i < 300; ++i) {
        // Sizes run from 8 to 12 bytes, so not all are whole words. Seeds repeat after 256
        // objects, but the sizes then differ: objects 0 and 256 share seed 0 and have 8 and 9
        // bytes, so a mix-up would still show.
        write(0x88000 + i, bytes(8 + i % 5, static_cast<uint8_t>(i)));
    }
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    for (uint32_t i = 0; i < 300; ++i) {
        EXPECT_EQ(read_object(0x88000 + i), bytes(8 + i % 5, static_cast<uint8_t>(i))) << i;
    }
}

TEST_F(Nvm3Fixture, RepacksKeepEveryLiveObjectAcrossRestarts) {
    for (uint32_t i = 0; i < 6; ++i) {
        write(0x87501 + i, bytes(2000, static_cast<uint8_t>(i)));
    }
    // Leaves the first six writes out of the erase count checked below.
    nwp_flash_reset_counters();
    // Rewriting them again and again fills the area many times over.
    for (uint32_t round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < 6; ++i) {
            // The largest seed is 19 * 8 + 5 = 157, which fits a byte, and as i stays below 8 no
            // two writes in these rounds share one. A stale copy from any earlier round is
            // therefore recognisable.
            write(0x87501 + i, bytes(2000, static_cast<uint8_t>(round * 8 + i)));
        }
        ASSERT_EQ(nvm3_writeCounter(h, kCounter, round), SL_STATUS_OK);
    }
    // Makes sure the test exercised repacking; the rounds write 240,000 bytes while only 12,000
    // are live at a time.
    EXPECT_GT(nwp_flash_counters().sectors_erased, 10u);
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(read_object(0x87501 + i), bytes(2000, static_cast<uint8_t>(19 * 8 + i))) << i;
    }
    uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(h, kCounter, &value), SL_STATUS_OK);
    EXPECT_EQ(value, 19u);
}

TEST_F(Nvm3Fixture, AFullStoreRefusesAndKeepsTheOldObject) {
    uint32_t stored = 0;
    // The temporary vector lives until the whole call has returned, so its data() stays valid. The
    // loop ends at the first refusal, with `stored` equal to the number of objects accepted.
    while (nvm3_writeData(h, 0x87501 + stored, bytes(4000, static_cast<uint8_t>(stored)).data(),
                          4000) == SL_STATUS_OK) {
        ++stored;
        // Ends the test if the store never reports that it is full.
        ASSERT_LT(stored, 20u);
    }
    // The steps below also rely on this, as they use the first three keys as existing objects.
    EXPECT_GE(stored, 6u);
    // A full store still replaces its objects, up to the largest size.
    write(0x87501, bytes(4000, 99));
    write(0x87502, bytes(4092, 1));
    // A new key is refused although it asks for far less than the replacements just made: those
    // give up an old copy, this one does not.
    EXPECT_NE(nvm3_writeData(h, 0x87601, bytes(400, 1).data(), 400), SL_STATUS_OK);
    // The third object stored, hence seed 2; neither the replacements nor the refusal may touch
    // it.
    EXPECT_EQ(read_object(0x87503), bytes(4000, 2));
    // A deletion always fits, and makes room.
    ASSERT_EQ(nvm3_deleteObject(h, 0x87503), SL_STATUS_OK);
    write(0x87601, bytes(400, 1));
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    EXPECT_EQ(read_object(0x87501), bytes(4000, 99));
    EXPECT_EQ(read_object(0x87502), bytes(4092, 1));
}

TEST_F(Nvm3Fixture, LockHooksBracketEveryCallOnceIncludingInit) {
    nvm3_test::fresh_flash();
    // The fixture's own init has already run the hooks, so the counts start again here and the
    // init below is call number one.
    nvm3_test::locks() = {};
    uint32_t value = 0;
    size_t size = 0;
    uint32_t type = 0;
    int calls = 0;
    auto check = [&calls](const char* what) {
        ++calls;
        // Equal totals show one begin and one end for each call so far, and a deepest level of 1
        // shows that no call took the lock inside another.
        EXPECT_EQ(nvm3_test::locks().begins, calls) << what;
        EXPECT_EQ(nvm3_test::locks().ends, calls) << what;
        EXPECT_EQ(nvm3_test::locks().deepest, 1) << what;
    };
    nvm3_initDefault();
    check("init");
    // The statuses are ignored from here on, since the hooks must pair up whether a call succeeds
    // or not.
    nvm3_writeData(h, kData, buffer, 118);
    check("write");
    nvm3_readData(h, kData, buffer, 118);
    check("read");
    nvm3_readPartialData(h, kData, buffer, 1, 2);
    check("partial read");
    nvm3_writeCounter(h, kCounter, 1);
    check("counter write");
    nvm3_readCounter(h, kCounter, &value);
    check("counter read");
    nvm3_getObjectInfo(h, kData, &type, &size);
    check("info");
    nvm3_deleteObject(h, kData);
    check("delete");
    // The key is already gone, so this takes the failure path, which must release the lock as
    // well.
    nvm3_deleteObject(h, kData);
    check("failed delete");
    nvm3_writeData(h, 0x100000, buffer, 1);
    check("refused write");
}

TEST_F(Nvm3Fixture, BeforeTheProcessorStartsAFormattedFlashReadsButNeverWrites) {
    write(kData, bytes(118, 6));
    nwp_flash_set_available(false);
    // The area is already formatted, so opening it must work while the processor is unavailable.
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    EXPECT_EQ(read_object(kData), bytes(118, 6));
    EXPECT_NE(nvm3_writeData(h, kData, buffer, 118), SL_STATUS_OK);
    EXPECT_NE(nvm3_writeCounter(h, kCounter, 1), SL_STATUS_OK);
    EXPECT_NE(nvm3_deleteObject(h, kData), SL_STATUS_OK);
    // Once it has started, the same store writes.
    nwp_flash_set_available(true);
    write(kData, bytes(118, 7));
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    EXPECT_EQ(read_object(kData), bytes(118, 7));
}

TEST_F(Nvm3Fixture, ABlankFlashCannotBeFormattedBeforeTheProcessorStarts) {
    nvm3_test::fresh_flash();
    nwp_flash_set_available(false);
    EXPECT_NE(nvm3_initDefault(), SL_STATUS_OK);
    // A failed init must not leave behind a store that accepts writes.
    EXPECT_NE(nvm3_writeData(h, kData, buffer, 1), SL_STATUS_OK);
}

// A damaged object is skipped like a torn write; the others stay.
TEST_F(Nvm3Fixture, ADamagedObjectIsSkipped) {
    write(kData, bytes(118, 8));
    // Written second, so finding it after the restart shows that the scan carries on past the
    // damaged record. Despite its name the key holds 30 bytes here.
    write(kEmpty, bytes(30, 9));
    std::vector<uint8_t>& area = nwp_flash_region_bytes(NwpFlashRegionIdNvm3);
    // The first record's data starts after the page and record headers.
    area[sizeof(nvm3_sim::PageHeader) + sizeof(nvm3_sim::RecordHeader) + 5] ^= 0x10;
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    bool found = true;
    read_object(kData, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(read_object(kEmpty), bytes(30, 9));
    // The key is usable again, and the new copy must win over the damaged one after a restart.
    write(kData, bytes(118, 10));
    ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
    EXPECT_EQ(read_object(kData), bytes(118, 10));
}

// Whatever the area holds, opening it never reads past a buffer, and the
// store it leaves works.
TEST_F(Nvm3Fixture, AnAreaOfArbitraryBytesNeverCrashesTheStore) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Seeding with the loop number makes a failing round repeatable from the seed in its
        // message.
        std::mt19937 random(seed);
        std::vector<uint8_t>& area = nwp_flash_region_bytes(NwpFlashRegionIdNvm3);
        // Valid pages and records with some words changed, or plain noise.
        for (size_t i = 0; i < area.size(); ++i) {
            // Even seeds replace every byte, odd ones about one in 64. Odd rounds after the first
            // damage what the previous round left, so they start from real pages and records.
            if (seed % 2 == 0 || random() % 64 == 0) {
                area[i] = static_cast<uint8_t>(random());
            }
        }
        // Drops the RAM state first, so that init has to make sense of the changed bytes.
        nvm3_sim_forget();
        ASSERT_EQ(nvm3_initDefault(), SL_STATUS_OK) << seed;
        // The result is not needed: walking the objects is itself the test on such an area.
        nvm3_sim_default_store().objects();
        for (uint32_t key = 0; key < 4; ++key) {
            write(0x87300 + key, bytes(300, static_cast<uint8_t>(seed + key)));
        }
        ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK) << seed;
        for (uint32_t key = 0; key < 4; ++key) {
            EXPECT_EQ(read_object(0x87300 + key), bytes(300, static_cast<uint8_t>(seed + key)))
                << seed;
        }
        // Valid-looking headers over noise: a record that claims to span.
        nvm3_sim::RecordHeader header{0x87300 | nvm3_sim::kRecordMarker << 24, 4092, 0x7FFFFFFF,
                                      0, 0};
        // Computed after the other fields are set, because it covers the header's first 16 bytes;
        // with a matching check the header cannot be dismissed as noise.
        header.check = nwp_flash_crc32(&header, 16);
        // Placed 24 bytes before offset 4096 while carrying a length of 4092, so the data it
        // claims would run far beyond that offset.
        std::memcpy(area.data() + 4096 - 24, &header, sizeof(header));
        nvm3_sim_forget();
        ASSERT_EQ(nvm3_initDefault(), SL_STATUS_OK) << seed;
    }
}

TEST_F(Nvm3Fixture, AReadProgramsNothingAndReadsOnlyItsObject) {
    for (uint32_t i = 0; i < 20; ++i) {
        write(0x88000 + i, bytes(510, static_cast<uint8_t>(i)));
    }
    // Clears the counts of the twenty writes, leaving only what the read itself costs.
    nwp_flash_reset_counters();
    EXPECT_EQ(read_object(0x88007), bytes(510, 7));
    EXPECT_EQ(nwp_flash_counters().words_programmed, 0u);
    EXPECT_EQ(nwp_flash_counters().sectors_erased, 0u);
    // Exactly the object's own 510 bytes: finding it may not read any header or neighbour from the
    // flash.
    EXPECT_EQ(nwp_flash_counters().bytes_read, 510u);
}

}  // namespace
