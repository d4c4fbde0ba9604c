// The key-value store on NVM3 in board time: lookups, slots, the key map's
// saves, power cuts and the cleanup.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mbedtls/sha256.h"
#include "nvm.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/KeyValueStoreManagerImpl.h"
#include "platform/zrk/SilabsConfig.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/child_program.h"
#include "sim/testing/core_support.h"
#include "testing/matter_test_board.h"
#include "testing/nvm_write_counter.h"

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using matter_test::nvm_writes;

namespace {

// The stored hash table sits directly below the slots, so the first slot taken is 0x87501 and the
// second 0x87502.
constexpr uint32_t kMapKey = 0x87500;
constexpr uint32_t kFirstSlot = 0x87501;

// Runs `body` on the Matter thread with the stack lock held, after start.
void run_on_stack(std::function<void()> body) {
    // The lambda passed on captures nothing and reaches the body through static storage, which is
    // still there after this function has returned. A second call replaces the stored body, so a
    // test uses one call and puts all its steps in it.
    static std::function<void()> stored;
    stored = std::move(body);
    matter_test::boot_matter([] { stored(); });
}

// Takes the first two bytes of the key's SHA-256, low byte first: a digest that starts 0x34 0x12
// gives 0x1234. The collision test below depends on this being the store's own hash; with another
// one the pair it finds would not collide in the store.
uint16_t key_hash(const std::string& key) {
    uint8_t digest[32];
    mbedtls_sha256(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest, 0);
    return static_cast<uint16_t>(digest[0] | digest[1] << 8);
}

TEST(MatterKvs, OneCharacterKeyAndEmptyValue) {
    static bool done = false;
    run_on_stack([] {
        // A null value is accepted when its size is 0. The key still gets a slot, so "stored but
        // empty" stays distinct from "not found".
        EXPECT_EQ(KeyValueStoreMgr().Put("k", nullptr, 0), CHIP_NO_ERROR);
        size_t size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(kFirstSlot, size));
        EXPECT_EQ(size, 1u);  // the key text alone
        uint8_t buffer[4] = {};
        // Starts at 99 so that the 0 expected below can only come from Get itself.
        size_t read = 99;
        EXPECT_EQ(KeyValueStoreMgr().Get("k", buffer, sizeof(buffer), &read), CHIP_NO_ERROR);
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(KeyValueStoreMgr().Delete("k"), CHIP_NO_ERROR);
        EXPECT_EQ(KeyValueStoreMgr().Get("k", buffer, sizeof(buffer), &read),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        // Deleting an absent key is reported as not found and is not silently accepted.
        EXPECT_EQ(KeyValueStoreMgr().Delete("k"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_EQ(KeyValueStoreMgr().Put(nullptr, buffer, 1), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(KeyValueStoreMgr().Get(nullptr, buffer, 1), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(KeyValueStoreMgr().Delete(nullptr), CHIP_ERROR_INVALID_ARGUMENT);
        done = true;
    });
    sim::testing::run_to(done);
}

// One Get on the ten-byte value. `first` is what buffer[0] holds afterwards; the buffer is zeroed
// for each case, so 0 means that nothing was copied.
struct ReadCase {
    size_t offset;
    size_t buffer_size;
    CHIP_ERROR result;
    size_t read;
    uint8_t first;
};

TEST(MatterKvs, OffsetsAndShortBuffers) {
    static bool done = false;
    run_on_stack([] {
        const uint8_t value[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        ASSERT_EQ(KeyValueStoreMgr().Put("fabric/1", value, sizeof(value)), CHIP_NO_ERROR);
        // The result depends on what remains after the offset. From offset 4 six bytes remain and
        // a buffer of 6 succeeds; from offset 7 three remain and a buffer of 2 is too small, yet
        // it receives 17 and 18 and the read size says 2.
        const ReadCase cases[] = {
            {0, 10, CHIP_NO_ERROR, 10, 10},
            {0, 16, CHIP_NO_ERROR, 10, 10},
            {4, 6, CHIP_NO_ERROR, 6, 14},
            {0, 3, CHIP_ERROR_BUFFER_TOO_SMALL, 3, 10},
            {7, 2, CHIP_ERROR_BUFFER_TOO_SMALL, 2, 17},
            {10, 4, CHIP_NO_ERROR, 0, 0},
            {50, 4, CHIP_NO_ERROR, 0, 0},  // past the end reads nothing
        };
        for (const ReadCase& c : cases) {
            uint8_t buffer[16] = {};
            size_t read = 99;
            EXPECT_EQ(KeyValueStoreMgr().Get("fabric/1", buffer, c.buffer_size, &read, c.offset), c.result)
                << c.offset << "/" << c.buffer_size;
            EXPECT_EQ(read, c.read) << c.offset << "/" << c.buffer_size;
            EXPECT_EQ(buffer[0], c.first) << c.offset << "/" << c.buffer_size;
        }
        size_t read = 99;
        // No buffer at all is a presence check: it succeeds with 0 bytes read, although ten bytes
        // are stored and a buffer of 3 was too small above.
        EXPECT_EQ(KeyValueStoreMgr().Get("fabric/1", nullptr, 0, &read), CHIP_NO_ERROR);
        EXPECT_EQ(read, 0u);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterKvs, TwoKeysOfOneHashBothWork) {
    static bool done = false;
    run_on_stack([] {
        std::map<uint16_t, std::string> seen;
        std::string first, second;
        // Tries key/0, key/1 and so on until two share a hash. There are 65,536 hash values, so
        // the search ends by the 65,537th key at the latest.
        for (int i = 0; second.empty(); ++i) {
            const std::string key = "key/" + std::to_string(i);
            // emplace leaves an existing entry alone and returns it, so on a collision `found`
            // still holds the earlier key of the pair.
            const auto [found, added] = seen.emplace(key_hash(key), key);
            if (!added) {
                first = found->second;
                second = key;
            }
        }
        const uint8_t a = 0xAA, b = 0xBB;
        ASSERT_EQ(KeyValueStoreMgr().Put(first.c_str(), &a, 1), CHIP_NO_ERROR);
        ASSERT_EQ(KeyValueStoreMgr().Put(second.c_str(), &b, 1), CHIP_NO_ERROR);
        uint8_t read = 0;
        // The equal hash alone would also lead to the first key's slot; getting 0xBB shows that
        // the key text stored in the slot decides.
        EXPECT_EQ(KeyValueStoreMgr().Get(second.c_str(), &read, 1), CHIP_NO_ERROR);
        EXPECT_EQ(read, 0xBB);
        EXPECT_EQ(KeyValueStoreMgr().Get(first.c_str(), &read, 1), CHIP_NO_ERROR);
        EXPECT_EQ(read, 0xAA);
        // An object in the second slot proves that the second Put did not overwrite the first
        // key's slot.
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(kFirstSlot + 1));
        // Removing one key of the pair must neither remove the other nor hide it from the lookup.
        EXPECT_EQ(KeyValueStoreMgr().Delete(first.c_str()), CHIP_NO_ERROR);
        EXPECT_EQ(KeyValueStoreMgr().Get(second.c_str(), &read, 1), CHIP_NO_ERROR);
        EXPECT_EQ(read, 0xBB);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterKvs, The256thKeyFindsNoSlot) {
    static bool done = false;
    run_on_stack([] {
        const uint8_t value = 1;
        // k0 to k254 take all 255 slots, so k255 is the first key without one. Rewriting k7 reuses
        // the slot it already has and needs no free one.
        for (int i = 0; i < 255; ++i) {
            ASSERT_EQ(KeyValueStoreMgr().Put(("k" + std::to_string(i)).c_str(), &value, 1), CHIP_NO_ERROR) << i;
        }
        EXPECT_EQ(KeyValueStoreMgr().Put("k255", &value, 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(KeyValueStoreMgr().Put("k7", &value, 1), CHIP_NO_ERROR);  // a rewrite still works
        done = true;
    });
    // Each of the 255 new keys writes its value and the map, so this test gets a longer limit in
    // board time.
    sim::testing::run_to(done, 120 * sim::kSecond);
}

TEST(MatterKvs, TenRewritesInASecondWriteTheMapOnce2000msAfterTheLast) {
    static size_t map_writes_after_puts;
    static std::function<void()> writer = [] {
        // The first Put creates the key and saves the map at once. The counters are reset after
        // it, so that only the ten rewrites are counted.
        PlatformMgr().LockChipStack();
        const uint8_t value = 0;
        ASSERT_EQ(KeyValueStoreMgr().Put("session", &value, 1), CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
        matter_test::reset_nvm_writes();
        for (uint8_t i = 0; i < 10; ++i) {
            qoro_delay_ms(100);
            PlatformMgr().LockChipStack();
            ASSERT_EQ(KeyValueStoreMgr().Put("session", &i, 1), CHIP_NO_ERROR);
            PlatformMgr().UnlockChipStack();
        }
        // Sampled on the writer thread straight after the tenth rewrite, about one second after
        // the reset, when no map save may have happened yet.
        map_writes_after_puts = nvm_writes(kMapKey);
    };
    matter_test::boot_matter([] { matter_test::start_thread("writer", &writer); });
    // The last rewrite comes a little over 1 s after the start, so its save is due a little over 3
    // s. The checks at 2.9 s and 3.9 s lie on either side of that moment.
    sim::testing::run_without_halt(2 * sim::kSecond);
    EXPECT_EQ(map_writes_after_puts, 0u);
    // The board is paused here: the save comes 2000 ms after the last put.
    sim::testing::run_without_halt(sim::kMillisecond * 900);
    EXPECT_EQ(nvm_writes(kMapKey), 0u);
    sim::testing::run_without_halt(sim::kSecond);
    EXPECT_EQ(nvm_writes(kMapKey), 1u);
    // Only the map save is delayed and merged; each rewrite stores its value in the slot
    // immediately, hence ten writes there against one for the map.
    EXPECT_EQ(nvm_writes(kFirstSlot), 10u);
}

TEST(MatterKvs, ANewKeyStoresTheMapBeforeThePutReturns) {
    static bool done = false;
    run_on_stack([] {
        matter_test::reset_nvm_writes();
        const uint8_t value = 5;
        ASSERT_EQ(KeyValueStoreMgr().Put("new", &value, 1), CHIP_NO_ERROR);
        // Counted before the body goes on, so a save made later by a timer could not satisfy this.
        EXPECT_EQ(nvm_writes(kMapKey), 1u);
        done = true;
    });
    sim::testing::run_to(done);
    // No further map write follows for that put.
    sim::testing::run_without_halt(3 * sim::kSecond);
    EXPECT_EQ(nvm_writes(kMapKey), 1u);
}

// One boot in a child process, which returns its exit code. It ends 10 ms after the Put and never
// runs the event loop, so a save left to the 2000 ms delay would be lost and only a map stored
// within the Put can survive.
int put_then_cut() {
    PlatformMgr().InitChipStack();
    PlatformMgr().LockChipStack();
    const uint8_t value = 0x42;
    const bool ok = KeyValueStoreMgr().Put("survivor", &value, 1) == CHIP_NO_ERROR;
    PlatformMgr().UnlockChipStack();
    qoro_delay_ms(10);
    return ok ? 0 : 1;
}

// Returns 10 on failure, so that it cannot be confused with the 1 of the boot that writes.
int read_survivor() {
    PlatformMgr().InitChipStack();
    PlatformMgr().LockChipStack();
    uint8_t value = 0;
    const CHIP_ERROR err = KeyValueStoreMgr().Get("survivor", &value, 1);
    PlatformMgr().UnlockChipStack();
    return err == CHIP_NO_ERROR && value == 0x42 ? 0 : 10;
}

TEST(MatterKvsBoots, ANewKeySurvivesAPowerCutRightAfterItsPut) {
    sim::testing::ScratchFolder folder("matter_kvs");
    const std::string path = folder.path("flash.bin");
    // Both boots use the same flash file, so the second one starts from exactly what the first
    // left there.
    ASSERT_EQ(matter_test::boot_in_child(path, 0, put_then_cut), 0);
    ASSERT_EQ(matter_test::boot_in_child(path, 0, read_survivor), 0);
}

int delete_behind_the_store() {
    PlatformMgr().InitChipStack();
    PlatformMgr().LockChipStack();
    const uint8_t value = 1;
    bool ok = KeyValueStoreMgr().Put("a", &value, 1) == CHIP_NO_ERROR;
    ok = KeyValueStoreMgr().Put("b", &value, 1) == CHIP_NO_ERROR && ok;
    // "a" took the first slot. Clearing it below the store's level leaves an entry in the map
    // whose object is gone, while "b" stays whole in the next slot.
    ok = SilabsConfig::ClearConfigValue(kFirstSlot) == CHIP_NO_ERROR && ok;
    PlatformMgr().UnlockChipStack();
    return ok ? 0 : 1;
}

// The exit code is the number of map writes since the start, or 20 if the lookups of "a" and "b"
// come out wrong. The counters are reset before the stack starts, so that saves made during the
// start count too.
int start_and_count_cleanup_writes() {
    matter_test::reset_nvm_writes();
    PlatformMgr().InitChipStack();
    qoro_delay_ms(1000);  // the cleanup thread runs at the lowest priority
    PlatformMgr().LockChipStack();
    uint8_t value = 0;
    const bool a_gone = KeyValueStoreMgr().Get("a", &value, 1) == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    const bool b_kept = KeyValueStoreMgr().Get("b", &value, 1) == CHIP_NO_ERROR;
    PlatformMgr().UnlockChipStack();
    if (!a_gone || !b_kept) {
        return 20;
    }
    return static_cast<int>(nvm_writes(kMapKey));
}

TEST(MatterKvsBoots, AnObjectDeletedBehindTheStoreIsCleanedWithOneMapWrite) {
    sim::testing::ScratchFolder folder("matter_kvs");
    const std::string path = folder.path("flash.bin");
    ASSERT_EQ(matter_test::boot_in_child(path, 0, delete_behind_the_store), 0);
    // The expected 1 is a count of map writes, not an error code.
    EXPECT_EQ(matter_test::boot_in_child(path, 0, start_and_count_cleanup_writes), 1);
    // Nothing left to clean on the next start.
    EXPECT_EQ(matter_test::boot_in_child(path, 0, start_and_count_cleanup_writes), 0);
}

TEST(MatterKvs, A511ByteMapFailsInit) {
    static bool done = false;
    static CHIP_ERROR result;
    matter_test::boot_with_nvm([] {
        Nvm* nvm = static_cast<Nvm*>(qoro_record_open("nvm"));
        // A full map has 255 hashes of two bytes, 510 bytes; 511 is the smallest size that does
        // not fit. It is written before InitChipStack because the store loads the map there.
        uint8_t map[511] = {};
        ASSERT_TRUE(nvm_write(nvm, kMapKey, map, sizeof(map)));
        result = PlatformMgr().InitChipStack();
        done = true;
    });
    sim::testing::run_to(done);
    EXPECT_EQ(result, CHIP_ERROR_BUFFER_TOO_SMALL);
}

}  // namespace
