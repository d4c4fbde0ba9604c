// The NVM wrapper on the board: its hook after "wifi", its operations in
// firmware threads on the NVM3 stand-in and the processor's flash, its fatal
// checks, and boots that follow each other on one flash file (each board in
// a child process of its own).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "nvm.h"
#include "nvm3_default_config.h"
#include "nvm3_sim.h"
#include "nvm3_store.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/child_program.h"
#include "sim/testing/core_support.h"
#include "sim/testing/flash_child.h"

using sim::testing::boot_threads;
using sim::testing::halted_with;
using sim::testing::log_contains;
using sim::testing::log_text;
using sim::testing::run_to;

namespace {

// As the firmware's start-up: the registry, then the test's threads.
void boot_with_records(std::function<void()> body) {
    // The lambda given to boot_threads captures nothing, so the body travels in a static, which
    // also outlives this call.
    static std::function<void()> stored;
    stored = std::move(body);
    boot_threads([] {
        // The registry must exist before the body creates or opens a record.
        qoro_record_init();
        stored();
    });
}

// The hook blocks while "wifi" is missing, so it runs in a thread of its own and the caller can go
// on to create that record.
void start_hook() {
    QoroThread* thread = qoro_thread_alloc_ex(
        "Hook thread", 2560,
        [](void*) -> int32_t {
            nvm_on_system_start();
            return 0;
        },
        nullptr);
    qoro_thread_start(thread);
}

// What the Wi-Fi service does once it has started the processor.
void processor_started() {
    // Only its address matters: the record needs some non-null pointer that stays valid.
    static int wifi;
    // The flash comes first: creating the record lets the hook go on, and opening NVM3 on a blank
    // flash needs writes to work.
    nwp_flash_set_available(true);
    qoro_record_create("wifi", &wifi);
}

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27 and so on. Two different seeds
// differ at every position, which makes a mixture of two patterns match neither.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return data;
}

// Waits until the hook has created the record, so on return NVM3 is open.
Nvm* open_nvm() { return static_cast<Nvm*>(qoro_record_open("nvm")); }

TEST(Nvm, InitOkAfterWifiAndTheOperations) {
    static bool done = false;
    boot_with_records([] {
        start_hook();
        // Gives the hook time to run as far as it can; without "wifi" it must still be waiting
        // afterwards.
        qoro_delay_ms(200);
        // A timeout of 0 asks whether the record exists now; a plain open would block here, since
        // this same thread has yet to create "wifi".
        EXPECT_EQ(qoro_record_open_ex("nvm", 0), nullptr);
        EXPECT_FALSE(log_contains("Init OK"));
        processor_started();
        Nvm* nvm = open_nvm();
        EXPECT_TRUE(log_contains("[I][Nvm] \x1b[0mInit OK"));

        // A key never written: every call false, nothing logged.
        const size_t log_size = log_text().size();
        uint8_t buffer[16] = {};
        uint32_t value = 0;
        // A marker value: nvm_exists must leave the length alone when it finds nothing.
        size_t len = 99;
        EXPECT_FALSE(nvm_exists(nvm, 0x87300, &len));
        EXPECT_EQ(len, 99u);
        EXPECT_FALSE(nvm_exists(nvm, 0x87300, nullptr));
        EXPECT_FALSE(nvm_read(nvm, 0x87300, buffer, 4));
        EXPECT_FALSE(nvm_read_partial(nvm, 0x87300, buffer, 0, 1));
        EXPECT_FALSE(nvm_read_counter(nvm, 0x87300, &value));
        EXPECT_FALSE(nvm_delete(nvm, 0x87300));
        EXPECT_EQ(log_text().size(), log_size);

        // A replace reports the new length, with and without the pointer.
        const std::vector<uint8_t> first = pattern(118, 1);
        const std::vector<uint8_t> second = pattern(60, 2);
        EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, first.data(), first.size()));
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
        EXPECT_EQ(len, 118u);
        EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, second.data(), second.size()));
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, nullptr));
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
        EXPECT_EQ(len, 60u);
        std::vector<uint8_t> read(60);
        EXPECT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, read.data(), read.size()));
        EXPECT_EQ(read, second);
        // One byte short of the stored 60: nvm_read wants the exact length and does not hand out a
        // prefix.
        EXPECT_FALSE(nvm_read(nvm, NvmKeyBlePairingData, read.data(), 59));
        // Bytes 50 to 59, so the range ends exactly at the end of the object.
        EXPECT_TRUE(nvm_read_partial(nvm, NvmKeyBlePairingData, buffer, 50, 10));
        EXPECT_EQ(std::memcmp(buffer, second.data() + 50, 10), 0);

        // A counter round trip, seen by nvm_exists.
        EXPECT_TRUE(nvm_write_counter(nvm, NvmKeyCryptoAccessMode, 1));
        EXPECT_TRUE(nvm_read_counter(nvm, NvmKeyCryptoAccessMode, &value));
        EXPECT_EQ(value, 1u);
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyCryptoAccessMode, &len));
        // A counter's length is that of its uint32_t value.
        EXPECT_EQ(len, 4u);
        EXPECT_TRUE(nvm_delete(nvm, NvmKeyCryptoAccessMode));
        EXPECT_FALSE(nvm_exists(nvm, NvmKeyCryptoAccessMode, nullptr));
        done = true;
    });
    run_to(done, 60 * sim::kSecond);
    EXPECT_EQ(nwp_flash_violations(), 0u);
}

// A stand-in Wi-Fi service: it starts the processor once the test says so.
bool start_processor = false;
bool processor_start_fails = false;

void start_wifi_stand_in() {
    QoroThread* wifi = qoro_thread_alloc_ex(
        "WifiSrv", 2048,
        [](void*) -> int32_t {
            while (!start_processor) {
                // The delay lets the other threads run between two looks at the flag.
                qoro_delay_ms(10);
            }
            // The thread ends right after creating the record, so the token must not live on its
            // stack.
            static int token;
            // Settled before the record appears, because the hook may open NVM3 as soon as it
            // does.
            nwp_flash_set_available(!processor_start_fails);
            qoro_record_create("wifi", &token);
            return 0;
        },
        nullptr);
    qoro_thread_start(wifi);
}

// Two waits in a chain: the user blocks on "nvm", which the hook creates, and the hook blocks on
// "wifi". Neither may give up or halt during the three seconds without a processor.
TEST(Nvm, AUserOfNvmWaitsForWifiAndTheHook) {
    static bool opened = false;
    boot_with_records([] {
        start_wifi_stand_in();
        start_hook();
        QoroThread* user = qoro_thread_alloc_ex(
            "user", 2048,
            [](void*) -> int32_t {
                open_nvm();
                opened = true;
                return 0;
            },
            nullptr);
        qoro_thread_start(user);
    });
    sim::testing::run_without_halt(3 * sim::kSecond);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(log_contains("Init OK"));
    start_processor = true;
    run_to(opened, 5 * sim::kSecond);
    EXPECT_TRUE(log_contains("Init OK"));
}

// Each write waits for the flash in board time, so without the one mutex
// the second thread would run NVM3 while the first is inside it.
TEST(Nvm, TwoThreadsWritingAtOnceAreSerialisedByTheMutex) {
    // Counts the writers that are through; the test ends at 2.
    static int finished = 0;
    boot_with_records([] {
        start_hook();
        processor_started();
        for (uint32_t writer = 0; writer < 2; ++writer) {
            QoroThread* thread = qoro_thread_alloc_ex(
                "writer", 2048,
                [](void* context) -> int32_t {
                    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
                    Nvm* nvm = open_nvm();
                    for (uint8_t round = 0; round < 8; ++round) {
                        // Writer 0 uses seeds 0 to 7 and writer 1 uses 16 to 23, so no two writes
                        // carry the same bytes.
                        const std::vector<uint8_t> data =
                            pattern(3000, static_cast<uint8_t>(id * 16 + round));
                        // Each writer has its own pair of keys: 0x87501 and 0x87400 for writer 0,
                        // 0x87502 and 0x87401 for writer 1. They share NVM3 itself but no object.
                        EXPECT_TRUE(nvm_write(nvm, 0x87501 + id, data.data(), data.size()));
                        EXPECT_TRUE(nvm_write_counter(nvm, 0x87400 + id, round));
                    }
                    ++finished;
                    return 0;
                },
                reinterpret_cast<void*>(static_cast<uintptr_t>(writer)));
            qoro_thread_start(thread);
        }
    });
    // Stops on a halt as well, so that a failed check shows up in the log printed below instead of
    // using up the 120 seconds.
    sim::Board::get().run_until([] { return finished == 2 || sim::Board::get().halted(); },
                                120 * sim::kSecond);
    ASSERT_EQ(finished, 2) << log_text();
    EXPECT_EQ(nvm3_sim_overlaps(), 0u);
    // What the flash holds agrees.
    const std::vector<Nvm3SimObject> objects =
        nvm3_sim_list_area(nwp_flash_region_bytes(NwpFlashRegionIdNvm3));
    // Two counters and two data objects, expected in key order: 0x87400, 0x87401, 0x87501,
    // 0x87502. Index 2 is therefore the first data object, and the eight rounds left one entry per
    // key.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].key, 0x87400u);
    EXPECT_TRUE(objects[0].counter);
    EXPECT_EQ(objects[2].key, 0x87501u);
    EXPECT_EQ(objects[2].size, 3000u);
}

// A formatted flash, as an earlier boot whose processor started left it.
void format_flash_with_one_object() {
    // The store below writes to the flash, so the processor has to count as running for the
    // moment.
    nwp_flash_set_available(true);
    // Works on the flash directly, before any board thread runs, with the base and size of the
    // default instance so that the firmware later opens this same area.
    nvm3_sim::Store store({NVM3_DEFAULT_NVM_BASE, NVM3_DEFAULT_NVM_SIZE, kNwpFlashSectorSize,
                           NVM3_DEFAULT_MAX_OBJECT_SIZE, &nvm3_halFlashHandle});
    ASSERT_EQ(store.open(), SL_STATUS_OK);
    const std::vector<uint8_t> data = pattern(118, 3);
    ASSERT_EQ(store.write(NvmKeyBlePairingData, nvm3_sim::KindData, data.data(), data.size()),
              SL_STATUS_OK);
    // Back to unavailable, so that the boot that follows starts with the processor down.
    nwp_flash_set_available(false);
}

TEST(Nvm, WhenTheProcessorFailedAFormattedFlashReadsAndEveryWriteIsFalse) {
    format_flash_with_one_object();
    processor_start_fails = true;
    start_processor = true;
    static bool done = false;
    boot_with_records([] {
        start_wifi_stand_in();
        start_hook();
        Nvm* nvm = open_nvm();
        std::vector<uint8_t> read(118);
        // Reading does not need the processor, and the area is already formatted, so the hook
        // succeeds and the old object is still there.
        EXPECT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, read.data(), read.size()));
        EXPECT_EQ(read, pattern(118, 3));
        EXPECT_FALSE(nvm_write(nvm, NvmKeyBlePairingData, read.data(), read.size()));
        EXPECT_FALSE(nvm_write_counter(nvm, NvmKeyCryptoAccessMode, 0));
        // Deleting is a flash write too, so it fails like the two writes above.
        EXPECT_FALSE(nvm_delete(nvm, NvmKeyBlePairingData));
        done = true;
    });
    run_to(done, 10 * sim::kSecond);
    EXPECT_TRUE(log_contains("Init OK"));
}

// The difference to the test before is the blank flash: opening has to write to it first. That
// fails, nvm3_initDefault does not return SL_STATUS_OK, and the hook's check halts before the
// record or the log line.
TEST(Nvm, WhenTheProcessorFailedOnABlankFlashTheHookHalts) {
    processor_start_fails = true;
    start_processor = true;
    boot_with_records([] {
        start_wifi_stand_in();
        start_hook();
    });
    EXPECT_TRUE(halted_with("qoro_check failed")) << log_text();
    EXPECT_FALSE(log_contains("Init OK"));
}

// One misuse and the name its test gets; the function receives the opened instance and may ignore
// it.
struct FatalCase {
    const char* name;
    void (*misuse)(Nvm* nvm);
};

// Valid targets for the rows that break a different argument, so that the intended check is the
// one that fails.
uint8_t scratch[8];
uint32_t scratch_value;

// WriteWithoutData passes length 0 as well: the pointer is checked whatever the length.
// SecondRunOfTheHook gets past "wifi", which exists by then, and stops at the check that the lock
// is still null, before a second mutex is made.
const FatalCase kFatalCases[] = {
    {"ExistsWithoutInstance", [](Nvm*) { nvm_exists(nullptr, 1, nullptr); }},
    {"ReadWithoutInstance", [](Nvm*) { nvm_read(nullptr, 1, scratch, 1); }},
    {"ReadWithoutData", [](Nvm* nvm) { nvm_read(nvm, 1, nullptr, 1); }},
    {"PartialWithoutInstance", [](Nvm*) { nvm_read_partial(nullptr, 1, scratch, 0, 1); }},
    {"PartialWithoutData", [](Nvm* nvm) { nvm_read_partial(nvm, 1, nullptr, 0, 1); }},
    {"WriteWithoutInstance", [](Nvm*) { nvm_write(nullptr, 1, scratch, 1); }},
    {"WriteWithoutData", [](Nvm* nvm) { nvm_write(nvm, 1, nullptr, 0); }},
    {"CounterReadWithoutInstance", [](Nvm*) { nvm_read_counter(nullptr, 1, &scratch_value); }},
    {"CounterReadWithoutValue", [](Nvm* nvm) { nvm_read_counter(nvm, 1, nullptr); }},
    {"CounterWriteWithoutInstance", [](Nvm*) { nvm_write_counter(nullptr, 1, 1); }},
    {"DeleteWithoutInstance", [](Nvm*) { nvm_delete(nullptr, 1); }},
    {"SecondRunOfTheHook", [](Nvm*) { nvm_on_system_start(); }},
};

class NvmFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(NvmFatal, IsAFatalCheck) {
    // Static for the sake of the lambda below, which captures nothing.
    static const FatalCase* current;
    static bool misused = false;
    current = &GetParam();
    boot_with_records([] {
        start_hook();
        processor_started();
        // Waits for the hook to finish, so the lock is already set when the case runs the hook
        // again.
        Nvm* nvm = open_nvm();
        current->misuse(nvm);
        // Reached only if the misuse returned; the last expectation thus shows that the halt came
        // before that.
        misused = true;
    });
    EXPECT_TRUE(halted_with("qoro_check failed", 20 * sim::kSecond)) << log_text();
    EXPECT_FALSE(misused);
}

INSTANTIATE_TEST_SUITE_P(Misuse, NvmFatal, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& info) {
                             return std::string(info.param.name);
                         });

// One boot of the board in a child process, on the flash file `path`; its
// exit code is what `body` returns (on the hook's instance), or 4 when a
// power cut halted it.
int boot_in_child(const std::string& path, uint64_t cut_after, int (*body)(Nvm*)) {
    // The arguments and the result pass through statics, since the lambdas below capture nothing.
    static int (*child_body)(Nvm*);
    static int result;
    static bool finished;
    static uint64_t cut;
    child_body = body;
    cut = cut_after;
    return sim::testing::boot_in_child(path, [] {
        boot_with_records([] {
            start_hook();
            processor_started();
            Nvm* nvm = open_nvm();
            // Armed after NVM3 has been opened, so that the cut falls into the body's own writes
            // and not into the hook's. Boots meant to finish pass 0.
            nwp_flash_power_cut_after(cut);
            result = child_body(nvm);
            finished = true;
        });
        sim::Board::get().run_until([] { return finished || sim::Board::get().halted(); },
                                    120 * sim::kSecond);
        // 3 stands for a body that did not finish, and does not clash with the bodies' own results
        // 0, 1, 10, 11 and 12.
        return finished ? result : 3;
    });
}

int write_first(Nvm* nvm) {
    const std::vector<uint8_t> big = pattern(4092, 1);
    bool ok = nvm_write(nvm, 0x87501, big.data(), big.size());
    // The call stands before "&& ok", so it is made even after an earlier failure; the other way
    // round it would be skipped.
    ok = nvm_write_counter(nvm, 0x87400, 10) && ok;
    for (uint32_t i = 0; i < 40; ++i) {  // enough to repack
        const std::vector<uint8_t> data = pattern(1000, static_cast<uint8_t>(i));
        // Forty writes go round four keys, so each is replaced nine times. The last round is i =
        // 36 to 39: key 0x88000 ends with seed 36 and 0x88003 with seed 39, which check_objects
        // relies on.
        ok = nvm_write(nvm, 0x88000 + i % 4, data.data(), data.size()) && ok;
    }
    return ok ? 0 : 1;
}

// Replaces the large object first and the counter second, and leaves the four keys from 0x88000
// alone. A cut between the two leaves a new object beside an old counter.
int replace(Nvm* nvm) {
    const std::vector<uint8_t> big = pattern(4092, 2);
    bool ok = nvm_write(nvm, 0x87501, big.data(), big.size());
    return nvm_write_counter(nvm, 0x87400, 11) && ok ? 0 : 1;
}

// 0 when every object holds its first or its replaced value.
int check_objects(Nvm* nvm) {
    std::vector<uint8_t> big(4092);
    // The patterns of seeds 1 and 2 differ in every byte, so a half-replaced object equals neither
    // and ends in 10.
    if (!nvm_read(nvm, 0x87501, big.data(), big.size()) ||
        (big != pattern(4092, 1) && big != pattern(4092, 2))) {
        return 10;
    }
    uint32_t count = 0;
    // Judged apart from the large object: old and new may be mixed between objects, but not within
    // one.
    if (!nvm_read_counter(nvm, 0x87400, &count) || (count != 10 && count != 11)) {
        return 11;
    }
    for (uint32_t key = 0; key < 4; ++key) {
        std::vector<uint8_t> data(1000);
        // These were not being replaced, so just one value is right: the one from the last round
        // of write_first.
        if (!nvm_read(nvm, 0x88000 + key, data.data(), data.size()) ||
            data != pattern(1000, static_cast<uint8_t>(36 + key))) {
            return 12;
        }
    }
    return 0;
}

// Each boot is a new process, so the flash file is all that carries objects from one to the next.
// The second check also accepts the first values; that the replacement worked is shown by the 0
// from replace.
TEST(NvmBoots, ObjectsOfOneBootAreReadInTheNextAfterRepacks) {
    sim::testing::ScratchFolder folder("nvm_boots");
    const std::string path = folder.path("flash.bin");
    ASSERT_EQ(boot_in_child(path, 0, write_first), 0);
    ASSERT_EQ(boot_in_child(path, 0, check_objects), 0);
    ASSERT_EQ(boot_in_child(path, 0, replace), 0);
    ASSERT_EQ(boot_in_child(path, 0, check_objects), 0);
}

TEST(NvmBoots, APowerCutHaltsTheBoardAndTheNextBootHasOldOrNew) {
    sim::testing::ScratchFolder folder("nvm_boots");
    const std::string first = folder.path("first.bin");
    ASSERT_EQ(boot_in_child(first, 0, write_first), 0);
    // Each cut works on a fresh copy of the first boot's file, so no run inherits what an earlier
    // cut left behind.
    for (uint64_t cut : {1u, 7u, 300u, 1030u, 1033u}) {
        const std::string path = folder.path("cut" + std::to_string(cut) + ".bin");
        ASSERT_TRUE(std::filesystem::copy_file(first, path));
        // Exit code 4 also proves that the cut came while replace was still running; a cut too
        // late would give 0.
        EXPECT_EQ(boot_in_child(path, cut, replace), 4) << cut;
        // This boot has no cut: NVM3 must open on whatever the interrupted one left, and every
        // object must read back whole.
        EXPECT_EQ(boot_in_child(path, 0, check_objects), 0) << cut;
    }
}

}  // namespace

namespace {

TEST(NvmFlash, AnAccessOutsideTheRegionsStopsTheBoard) {
    boot_with_records([] {
        // With the flash available, a missing processor cannot be what stops the access.
        nwp_flash_set_available(true);
        const uint32_t word = 0;
        // Base plus size is the first address after the NVM3 area.
        nwp_flash_program(NVM3_DEFAULT_NVM_BASE + NVM3_DEFAULT_NVM_SIZE, &word, 4);
    });
    // This ends on a halt or after a second, so the assertion below tells the two apart.
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, sim::kSecond);
    ASSERT_TRUE(sim::Board::get().halted());
    EXPECT_NE(sim::Board::get().halt_reason().find("outside the regions"), std::string::npos)
        << sim::Board::get().halt_reason();
}

}  // namespace
