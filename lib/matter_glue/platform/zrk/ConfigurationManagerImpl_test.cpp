// The configuration store, the configuration manager and the migrations on
// NVM3, in board time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvm.h"
#include "nwp_flash.h"
#include "platform/ConfigurationManager.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/ConfigurationManagerImpl.h"
#include "platform/zrk/SilabsConfig.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/child_program.h"
#include "sim/testing/core_support.h"
#include "testing/matter_test_board.h"

using chip::DeviceLayer::ConfigurationMgr;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;

namespace {

// Direct access to the storage below SilabsConfig, which lets a test plant values that the typed
// store would not write itself.
Nvm* nvm() { return static_cast<Nvm*>(qoro_record_open("nvm")); }

// Gives 0 when nothing was read, so a caller that must tell a missing value from a stored 0 has to
// pass err.
uint32_t read_u32(uint32_t key, CHIP_ERROR* err = nullptr) {
    uint32_t value = 0;
    const CHIP_ERROR result = SilabsConfig::ReadConfigValue(key, value);
    if (err != nullptr) {
        *err = result;
    }
    return value;
}

// Writes past SilabsConfig, so neither its key ranges nor its checks apply. A failed ASSERT leaves
// only this helper; the calling test goes on.
void write_u32_object(uint32_t key, uint32_t value) {
    ASSERT_TRUE(nvm_write(nvm(), key, &value, sizeof(value)));
}

// Runs `body` in the board with "nvm" ready and the store opened.
void with_store(std::function<void()> body) {
    // Static, so that the lambda below can reach both variables without a capture. They outlive
    // one call, so they are set again each time before the board starts.
    static std::function<void()> stored;
    static bool done;
    stored = std::move(body);
    done = false;
    matter_test::boot_with_nvm([] {
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        stored();
        // Not reached if opening the store fails, and then run_to does not see done become true.
        // An ASSERT that fails inside the body leaves only the body, so done is still set.
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Runs in a child program and reports through its exit status: the boot count on success, or 100
// to 102 to name the step that failed. The two stay distinct only while the count is below 100.
int start_and_report_boot_count() {
    if (PlatformMgr().InitChipStack() != CHIP_NO_ERROR) {
        return 100;
    }
    CHIP_ERROR err;
    const uint32_t migrations = read_u32(SilabsConfig::kConfigKey_MigrationCounter, &err);
    // A fresh flash must also end with the migration counter at 4, although it holds nothing to
    // move.
    if (err != CHIP_NO_ERROR || migrations != 4) {
        return 101;
    }
    uint32_t boots = 0;
    if (ConfigurationMgr().GetRebootCount(boots) != CHIP_NO_ERROR) {
        return 102;
    }
    return static_cast<int>(boots);
}

// Both children use the same flash file, so the second finds what the first stored. Separate
// programs are used so that nothing in memory carries over between the two starts.
TEST(MatterConfigBoots, BootCountRisesAtEveryStartOnOneFlash) {
    sim::testing::ScratchFolder folder("matter_config");
    const std::string path = folder.path("flash.bin");
    EXPECT_EQ(matter_test::boot_in_child(path, 0, start_and_report_boot_count), 1);
    EXPECT_EQ(matter_test::boot_in_child(path, 0, start_and_report_boot_count), 2);
}

// Reads the ID after the stack has started, runs Init again and reads it once more. An ID made
// anew on each Init would differ the second time.
TEST(MatterConfig, UniqueIdIsMadeOnceAsSixteenHexDigits) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        char first[33] = {};
        ASSERT_EQ(ConfigurationMgr().GetUniqueId(first, sizeof(first)), CHIP_NO_ERROR);
        EXPECT_EQ(std::strlen(first), 16u);
        EXPECT_EQ(std::strspn(first, "0123456789ABCDEF"), 16u);
        ASSERT_EQ(ConfigurationMgr().Init(), CHIP_NO_ERROR);
        char second[33] = {};
        ASSERT_EQ(ConfigurationMgr().GetUniqueId(second, sizeof(second)), CHIP_NO_ERROR);
        EXPECT_STREQ(first, second);
        uint32_t boots = 0;
        EXPECT_EQ(ConfigurationMgr().GetRebootCount(boots), CHIP_NO_ERROR);
        // InitChipStack counted the first start and the direct call to Init the second.
        EXPECT_EQ(boots, 2u);
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Walks through the store's size, string, key range and offset rules in one board run. The steps
// share keys, so their order matters: the string key is first written empty and later overwritten.
TEST(MatterConfig, ExactSizeTable) {
    with_store([] {
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87309, uint32_t{7}), CHIP_NO_ERROR);
        // The value is stored as four bytes, and a read must ask for exactly that size. Neither
        // the two-byte nor the eight-byte read is converted, and the value stays readable as a
        // uint32_t afterwards.
        uint16_t as_u16 = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87309, as_u16), CHIP_ERROR_INVALID_ARGUMENT);
        uint64_t as_u64 = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87309, as_u64), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(read_u32(0x87309), 7u);

        // An empty string is one zero byte and reads back empty.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(0x8730A, ""), CHIP_NO_ERROR);
        size_t size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x8730A, size));
        EXPECT_EQ(size, 1u);
        // Filled with other characters, as length is with 99, so the checks prove that the call
        // wrote the terminator and the length itself.
        char text[8] = "xxxxxxx";
        size_t length = 99;
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, text, sizeof(text), length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(text, "");
        // With an empty string there is nothing to copy, so a null buffer of size 0 is accepted.
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);

        // Room for the terminator is required.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(0x8730A, "FR"), CHIP_NO_ERROR);
        // "FR" takes three bytes with its terminator. Two are refused with a length of 0, three
        // succeed with a length of 2, so the reported length leaves out the terminator.
        char two[2] = {};
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, two, sizeof(two), length),
                  CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 0u);
        char three[3] = {};
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, three, sizeof(three), length), CHIP_NO_ERROR);
        EXPECT_STREQ(three, "FR");
        EXPECT_EQ(length, 2u);

        // Keys outside the Matter ranges, and small keys.
        uint32_t value = 0;
        // One key outside the ranges gives different errors by call: a numeric read and a string
        // write report it as not found, a numeric write as an invalid argument.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x88000, value), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::WriteConfigValue(0x88000, uint32_t{1}), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(0x88000, "x"), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::WriteConfigValue(0x0100, uint32_t{9}), CHIP_NO_ERROR);
        EXPECT_EQ(read_u32(0x0100), 9u);
        // A null pointer with a length of 3 is refused; the same key is written properly further
        // down.
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(0x87300, nullptr, 3), CHIP_ERROR_INVALID_ARGUMENT);

        // A missing value and the binary reads.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87305, value), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        const uint8_t bytes[5] = {1, 2, 3, 4, 5};
        ASSERT_EQ(SilabsConfig::WriteConfigValueBin(0x87300, bytes, sizeof(bytes)), CHIP_NO_ERROR);
        uint8_t out[5] = {};
        // From offset 1 four bytes remain but only two fit. The call copies those two, the values
        // 2 and 3, sets length to 2 and still reports that the buffer was too small.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87300, out, 2, length, 1), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(out[0], 2);
        // Offset 9 is past the end of the five stored bytes, which counts as a successful read of
        // nothing.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87300, out, 5, length, 9), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);

        // Hours read as 0 while missing; persisted counters map "missing".
        uint32_t hours = 5;
        EXPECT_EQ(ConfigurationMgr().GetTotalOperationalHours(hours), CHIP_NO_ERROR);
        EXPECT_EQ(hours, 0u);
        EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(0x10, value),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_EQ(ConfigurationMgr().WritePersistedStorageValue(0x10, 77), CHIP_NO_ERROR);
        EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(0x10, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 77u);
        char version[8] = {};
        EXPECT_EQ(ConfigurationMgr().GetSoftwareVersionString(version, sizeof(version)), CHIP_NO_ERROR);
        EXPECT_STREQ(version, "3");
        EXPECT_EQ(ConfigurationMgr().GetPrimaryWiFiMACAddress(out), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    });
}

// Legacy values at their older positions, as an older firmware left them.
void write_legacy_fixtures() {
    // Each position gets its own value, so a move to the wrong target shows: 0x87321 holds 0x1000
    // and 0x87328 holds 0x1007.
    for (uint32_t i = 0; i < 8; ++i) {
        write_u32_object(0x87321 + i, 0x1000 + i);
    }
    write_u32_object(0x87400, 41);  // boot count
    write_u32_object(0x87401, 17);  // operational hours
    const uint16_t hardware = 0x0203;
    ASSERT_TRUE(nvm_write(nvm(), 0x87308, &hardware, sizeof(hardware)));

    // Room for 120 key names of 33 bytes each, 3960 in all. The value of entry i is a separate
    // object at 0x87501 + i.
    std::vector<uint8_t> map(3960, 0);
    std::memcpy(&map[0 * 33], "fabric/1", 9);
    // Entry 1 stays empty, so the migration has to cope with a gap and go on to entry 2.
    std::memcpy(&map[2 * 33], "g/gdf", 6);
    std::memset(&map[3 * 33], 'x', 33);  // no terminator: skipped
    ASSERT_TRUE(nvm_write(nvm(), 0x87500, map.data(), map.size()));
    const uint8_t value0[3] = {0xA0, 0xA1, 0xA2};
    const uint8_t value2[1] = {0xC0};
    const uint8_t value3[1] = {0xD0};
    // Entries 0, 2 and 3 put their values at 0x87501, 0x87503 and 0x87504.
    ASSERT_TRUE(nvm_write(nvm(), 0x87501, value0, sizeof(value0)));
    ASSERT_TRUE(nvm_write(nvm(), 0x87503, value2, sizeof(value2)));
    ASSERT_TRUE(nvm_write(nvm(), 0x87504, value3, sizeof(value3)));
}

// Plants the older layout before the stack starts, then checks that each value arrived at its new
// key, that old positions are gone, and that the key-value store finds its entries by name.
TEST(MatterMigration, LegacyFixturesMigrate) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        write_legacy_fixtures();
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        // The eight values keep their order and move down together, from 0x87321 + i to 0x87220 +
        // i.
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(read_u32(0x87220 + i), 0x1000 + i) << i;
        }
        EXPECT_EQ(read_u32(SilabsConfig::kConfigKey_BootCount), 42u);  // moved, then this start
        EXPECT_EQ(read_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 17u);
        uint16_t hardware = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87218, hardware), CHIP_NO_ERROR);
        EXPECT_EQ(hardware, 0x0203);
        // Moved values must not remain at these old positions as a second copy.
        for (uint32_t key : {0x87323u, 0x87328u, 0x87400u, 0x87401u, 0x87308u}) {
            EXPECT_FALSE(SilabsConfig::ConfigValueExists(key)) << std::hex << key;
        }
        EXPECT_EQ(read_u32(SilabsConfig::kConfigKey_MigrationCounter), 4u);

        size_t map_size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87500, map_size));
        // The key map is rewritten under the same key in the current format, from 3960 bytes down
        // to 510.
        EXPECT_EQ(map_size, 510u);
        // The key-value store is used here while holding the stack lock, as the stack is already
        // running.
        PlatformMgr().LockChipStack();
        uint8_t value[4] = {};
        size_t read = 0;
        EXPECT_EQ(KeyValueStoreMgr().Get("fabric/1", value, sizeof(value), &read), CHIP_NO_ERROR);
        EXPECT_EQ(read, 3u);
        EXPECT_EQ(value[2], 0xA2);
        EXPECT_EQ(KeyValueStoreMgr().Get("g/gdf", value, sizeof(value), &read), CHIP_NO_ERROR);
        EXPECT_EQ(value[0], 0xC0);
        PlatformMgr().UnlockChipStack();
        // The unterminated entry's slot is left as it was.
        size_t size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87504, size));
        EXPECT_EQ(size, 1u);
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// If the migration counter cannot be read, the stack still starts but leaves the old values where
// they are, because it cannot tell which moves were already made.
TEST(MatterMigration, ACounterOfTheWrongSizeSkipsThemThisStart) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        write_u32_object(0x87400, 41);
        // Two bytes where a four-byte counter is expected, so the exact-size rule makes the read
        // fail.
        const uint16_t wrong = 1;
        ASSERT_TRUE(nvm_write(nvm(), SilabsConfig::kConfigKey_MigrationCounter, &wrong, sizeof(wrong)));
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87400));
        // The old count of 41 was not moved, so the new position was empty and this start is
        // counted as the first.
        EXPECT_EQ(read_u32(SilabsConfig::kConfigKey_BootCount), 1u);
        EXPECT_TRUE(sim::matter::logged("migrations skipped", chip::Logging::kLogCategory_Error));
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Without a migration counter the stack has reason to migrate, yet a map already in the current
// format has to survive along with its value.
TEST(MatterMigration, ACurrentMapIsNeverConverted) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        // A current map of one key, with no migration counter.
        uint8_t map[510] = {0x34, 0x12};
        ASSERT_TRUE(nvm_write(nvm(), 0x87500, map, sizeof(map)));
        const char slot[] = "kv";
        // Only the two letters are written, without the terminator, which is why the size below is
        // 2.
        ASSERT_TRUE(nvm_write(nvm(), 0x87501, slot, 2));
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        uint8_t stored[510] = {};
        EXPECT_TRUE(nvm_read(nvm(), 0x87500, stored, sizeof(stored)));
        EXPECT_EQ(stored[0], 0x34);
        size_t size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87501, size));
        EXPECT_EQ(size, 2u);
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// A power cut anywhere in the migrations: the next start finishes them and
// never moves the boot count and hours onto the credential positions.
uint64_t cut_point;
// Runs in a child program, which ends early if the power cut strikes. Reaching the return means
// the cut point lay beyond the last flash operation of the start.
int write_fixtures_and_start_with_a_cut() {
    write_legacy_fixtures();
    // Armed after the fixtures are written, so cut_point counts only the operations of the start
    // that follows.
    nwp_flash_power_cut_after(cut_point);
    PlatformMgr().InitChipStack();
    return 0;
}
// The second start on the same flash. The codes 30 to 32 tell a failed start from misplaced
// credentials and from wrong hours or an unfinished counter.
int check_migrated() {
    if (PlatformMgr().InitChipStack() != CHIP_NO_ERROR) {
        return 30;
    }
    // These two targets would show a repeated move: they must still hold the fixture values 0x1000
    // and 0x1001 and not a count or hours.
    if (read_u32(0x87220) != 0x1000 || read_u32(0x87221) != 0x1001) {
        return 31;
    }
    if (read_u32(SilabsConfig::kConfigKey_TotalOperationalHours) != 17 ||
        read_u32(SilabsConfig::kConfigKey_MigrationCounter) != 4) {
        return 32;
    }
    return 0;
}

// The parameter is the number of flash operations to allow before the power cut.
class MatterMigrationCut : public ::testing::TestWithParam<uint64_t> {};

TEST_P(MatterMigrationCut, TheNextStartFinishesWithoutMovingValuesTwice) {
    sim::testing::ScratchFolder folder("matter_migration");
    const std::string path = folder.path("flash.bin");
    // Passed through a global because the function run in the child takes no arguments, so it must
    // be set before the child is started.
    cut_point = GetParam();
    const int cut = matter_test::boot_in_child(path, 0, write_fixtures_and_start_with_a_cut);
    // 4 is the status of a child stopped by the cut, and 0 that of one that got through its whole
    // start. Any other value means that the setup itself failed.
    ASSERT_TRUE(cut == 4 || cut == 0) << cut;
    EXPECT_EQ(matter_test::boot_in_child(path, 0, check_migrated), 0);
}
// Word programs and erases after the fixtures: through group 2 (eight moves),
// group 3 and the counters.
INSTANTIATE_TEST_SUITE_P(Cuts, MatterMigrationCut,
                         ::testing::Values(1, 9, 23, 41, 60, 77, 95, 110, 128, 140, 155, 170, 190,
                                           220, 260));

// Writes keys on both sides of the erased ranges, resets, and lists what is left. The neighbours
// just outside, such as 0x872FF and 0x87600, must survive while the edges 0x87300, 0x87500 and
// 0x875FF go.
TEST(MatterConfig, FactoryResetErasesTheConfigurationAndTheStoreOnly) {
    static bool done = false;
    static std::vector<uint32_t> kept;
    static const std::vector<uint32_t> keys = {0x872FF, 0x87300, 0x87321, 0x87322, 0x87323,
                                               0x87403, 0x87500, 0x87501, 0x875FF, 0x87600};
    // Runs on a thread of its own, because the reset is only queued. The 100 ms delay lets the
    // stack carry it out before the keys are looked up.
    static std::function<void()> after = [] {
        qoro_delay_ms(100);
        for (uint32_t key : keys) {
            if (SilabsConfig::ConfigValueExists(key)) {
                kept.push_back(key);
            }
        }
        done = true;
    };
    matter_test::boot_matter([] {
        for (uint32_t key : keys) {
            // The value is of no interest, as only the presence of the key is checked later.
            write_u32_object(key, key);
        }
        ConfigurationMgr().InitiateFactoryReset();
        // The thread gets a pointer to the function object, which is static and so outlives the
        // lambda that starts it.
        matter_test::start_thread("after", &after);
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
    // The survivors appear in the order of keys, so the comparison covers the order as well as the
    // contents.
    EXPECT_EQ(kept, (std::vector<uint32_t>{0x872FF, 0x87323, 0x87403, 0x87600}));
    EXPECT_TRUE(sim::matter::logged("Performing factory reset"));
}

}  // namespace
