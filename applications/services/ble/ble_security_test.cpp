// The bond record on the board's NVM and the processor's flash: save, load,
// delete, a wrong size, a restart on one flash file; the privacy calls with
// and without a stored identity, against recording vendor calls. No key
// byte ever reaches the log.
#include "ble_security.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nvm.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/child_program.h"
#include "sim/testing/core_support.h"
#include "sim/testing/flash_child.h"
#include "testing/ble_nvm_board.h"

using sim::testing::log_contains;
using sim::testing::log_text;

namespace {

// One recorded vendor call. The two numbers depend on the call: operation and address type for the
// list, switch and timeout for resolution, address type and mode for privacy.
struct PrivacyCall {
    std::string name;
    std::vector<uint8_t> bytes;  // the addresses and keys handed over
    int arg1 = 0;
    int arg2 = 0;
};

// Shared by the tests and the vendor functions at the end of the file; built on first use.
std::vector<PrivacyCall>& calls() {
    static std::vector<PrivacyCall> instance;
    return instance;
}

// What `rsi_ble_resolvlist` will return. The other recorded calls succeed regardless.
int32_t& resolvlist_status() {
    static int32_t status = 0;
    return status;
}

// Runs a test body on a booted board with NVM. The call log and the injected status are reset
// first, so a test that wants a failing list call has to set it inside its body.
void in_board(std::function<void()> body) {
    calls().clear();
    resolvlist_status() = 0;
    static bool finished = false;
    static std::function<void()> stored;
    // The boot function is given a lambda without captures, so the body has to reach it through
    // static storage.
    stored = std::move(body);
    ble_testing::boot_with_nvm([] {
        stored();
        finished = true;
    });
    ASSERT_TRUE(finished) << log_text();
}

// A bond as the two events leave it: identity, keys and the long-term key.
BleSecurityData bonded_record() {
    // Zeroing the whole record first also fixes the padding, so two such bonds compare equal with
    // `memcmp`.
    BleSecurityData data = {};
    data.version = 1;
    for (uint8_t i = 0; i < 16; ++i) {
        // Each key has a range of its own, A0 to AF, B0 to BF and C0 to CF, so swapped keys show
        // up in a comparison.
        data.irk.local_irk[i] = static_cast<uint8_t>(0xA0 + i);
        data.irk.remote_irk[i] = static_cast<uint8_t>(0xB0 + i);
        data.ltk.localltk[i] = static_cast<uint8_t>(0xC0 + i);
    }
    const uint8_t identity[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
    std::memcpy(data.irk.Identity_addr, identity, 6);
    data.irk.Identity_addr_type = 1;
    data.ltk.enabled = 1;
    return data;
}

Nvm* nvm() {
    return static_cast<Nvm*>(qoro_record_open("nvm"));
}

// No key byte run, as hex in either case or raw, anywhere in the log.
void expect_no_key_in_log(const BleSecurityData& data) {
    // The first four bytes stand for the whole key: for `local_irk` the texts sought are
    // "A0A1A2A3" and "a0a1a2a3", and then the raw bytes.
    const uint8_t* keys[] = {data.irk.local_irk, data.irk.remote_irk, data.ltk.localltk};
    for (const uint8_t* key : keys) {
        char upper[40] = {};
        char lower[40] = {};
        for (int i = 0; i < 4; ++i) {
            // Size 3 is two digits and the terminator; the next round overwrites the terminator,
            // so the digits run on.
            std::snprintf(upper + 2 * i, 3, "%02X", key[i]);
            std::snprintf(lower + 2 * i, 3, "%02x", key[i]);
        }
        EXPECT_FALSE(log_contains(upper)) << upper;
        EXPECT_FALSE(log_contains(lower)) << lower;
        EXPECT_FALSE(log_contains(std::string(reinterpret_cast<const char*>(key), 4)));
    }
}

// Follows one record through its life: empty after alloc, saved, loaded into a second record,
// deleted twice.
TEST(BleSecurity, SaveLoadDelete) {
    in_board([] {
        BleSecurityData* data = ble_security_alloc();
        EXPECT_EQ(data->version, 1);
        EXPECT_FALSE(ble_security_pairing_present(data));
        EXPECT_FALSE(ble_security_load_data(data));
        EXPECT_TRUE(log_contains("Security data missing"));

        BleSecurityData bond = bonded_record();
        ASSERT_TRUE(ble_security_save_data(&bond));
        size_t size = 0;
        // Key and size are written as numbers, not taken from the code's constants, so a change of
        // the stored format fails here.
        ASSERT_TRUE(nvm_exists(nvm(), 0x10001, &size));
        EXPECT_EQ(size, 118u);
        ASSERT_TRUE(ble_security_load_data(data));
        EXPECT_EQ(std::memcmp(data, &bond, sizeof(bond)), 0);
        EXPECT_TRUE(ble_security_pairing_present(data));

        EXPECT_TRUE(ble_security_delete_data(data));
        EXPECT_FALSE(nvm_exists(nvm(), 0x10001, &size));
        EXPECT_FALSE(ble_security_pairing_present(data));
        EXPECT_EQ(data->version, 1);
        // Nothing stored: false, and the record is reset all the same.
        std::memcpy(data, &bond, sizeof(bond));
        // The record is filled again first, so the check after it proves that the reset happened
        // in this call.
        EXPECT_FALSE(ble_security_delete_data(data));
        EXPECT_FALSE(ble_security_pairing_present(data));
        expect_no_key_in_log(bond);
    });
}

TEST(BleSecurity, WrongSizeMeansNoBondAndARandomIrk) {
    in_board([] {
        // One byte short of the 118 expected, with non-zero contents that would look like keys if
        // they were loaded.
        std::vector<uint8_t> short_record(117, 0x5A);
        ASSERT_TRUE(nvm_write(nvm(), 0x10001, short_record.data(), short_record.size()));
        BleSecurityData* data = ble_security_alloc();
        EXPECT_FALSE(ble_security_init(data));
        EXPECT_TRUE(log_contains("Wrong entity size 117 != 118"));
        // The record keeps the zeros from alloc, which sends the set-up down its random branch.
        EXPECT_EQ(data->irk.local_irk[0], 0);
        // A single call: without a stored identity neither the list nor resolution is touched.
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].name, "set_local_irk");
        EXPECT_EQ(calls()[0].bytes.size(), 16u);
        EXPECT_NE(calls()[0].bytes, std::vector<uint8_t>(16, 0));
    });
}

// A full bond gives the complete sequence of five calls, with the stored keys and identity type
// handed over unchanged.
TEST(BleSecurity, StoredIdentitySetsUpResolution) {
    in_board([] {
        BleSecurityData bond = bonded_record();
        ASSERT_TRUE(ble_security_save_data(&bond));
        BleSecurityData* data = ble_security_alloc();
        EXPECT_TRUE(ble_security_init(data));
        std::vector<std::string> names;
        for (const PrivacyCall& call : calls()) names.push_back(call.name);
        // Compares names in order, as resolution has to follow the list entry and the privacy mode
        // comes last.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"set_local_irk", "resolving_list_size", "resolvlist",
                                            "resolution_enable", "privacy_mode"}));
        EXPECT_EQ(calls()[0].bytes,
                  std::vector<uint8_t>(bond.irk.local_irk, bond.irk.local_irk + 16));
        EXPECT_EQ(calls()[2].arg1, 1);  // add
        EXPECT_EQ(calls()[2].arg2, 1);  // the identity's type
        EXPECT_EQ(calls()[3].arg1, 1);
        EXPECT_EQ(calls()[3].arg2, 900);
        EXPECT_TRUE(log_contains("RPA init done"));
        expect_no_key_in_log(bond);
    });
}

// The two outcomes of init are independent: false for the missing long-term key, yet all five
// privacy calls, since the local IRK is present.
TEST(BleSecurity, IdentityWithoutLtkIsNotBondedButResolves) {
    in_board([] {
        BleSecurityData bond = bonded_record();
        std::memset(bond.ltk.localltk, 0, 16);
        ASSERT_TRUE(ble_security_save_data(&bond));
        BleSecurityData* data = ble_security_alloc();
        EXPECT_FALSE(ble_security_init(data));
        EXPECT_TRUE(log_contains("RPA init done"));
        EXPECT_EQ(calls().size(), 5u);
    });
}

TEST(BleSecurity, FailingResolvingListStopsTheSetUp) {
    in_board([] {
        resolvlist_status() = -7;
        BleSecurityData bond = bonded_record();
        ASSERT_TRUE(ble_security_save_data(&bond));
        BleSecurityData* data = ble_security_alloc();
        ble_security_init(data);
        // The status is logged as unsigned 32 bits, so -7 appears as 2^32 - 7, which is
        // 0xfffffff9.
        EXPECT_TRUE(log_contains("rsi_ble_resolvlist status: 0xfffffff9"));
        EXPECT_TRUE(log_contains("RPA init failed"));
        // IRK, list size and list entry were called; resolution and privacy mode come after the
        // failure and must be absent.
        EXPECT_EQ(calls().size(), 3u);
    });
}

// Needs no record: disabling works on the processor's state alone.
TEST(BleSecurity, DisableClearsTheListAndInstallsANewIrk) {
    in_board([] {
        EXPECT_TRUE(ble_security_rpa_disable());
        std::vector<std::string> names;
        for (const PrivacyCall& call : calls()) names.push_back(call.name);
        // The list is cleared only after resolution is off, and the new IRK comes last.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"resolution_enable", "resolvlist", "set_local_irk"}));
        EXPECT_EQ(calls()[0].arg1, 0);
        EXPECT_EQ(calls()[1].arg1, 3);
        // The clear operation passes a zero address and two zero keys, 38 bytes in all.
        EXPECT_EQ(calls()[1].bytes, std::vector<uint8_t>(6 + 16 + 16, 0));
        EXPECT_TRUE(log_contains("RPA disabled"));
    });
}

// One boot in a child process on the flash file `path`; its exit code is `body`'s.
int boot_in_child(const std::string& path, int (*body)()) {
    // Static for the same reason as in `in_board`: the nested lambdas capture nothing.
    static int (*child_body)();
    static int result;
    static bool finished;
    child_body = body;
    return sim::testing::boot_in_child(path, [] {
        ble_testing::boot_with_nvm([] {
            result = child_body();
            finished = true;
        });
        // Code 3 also reports a boot that ended before the body had finished.
        return finished ? result : 3;
    });
}

// Three boots on one file: the first saves, the second loads, compares every byte and deletes, the
// third has to find no bond. The last shows that the deletion reached the flash as well.
TEST(BleSecurity, BondSurvivesARestart) {
    sim::testing::ScratchFolder folder("ble_bond");
    const std::string path = folder.path("flash.bin");
    ASSERT_EQ(boot_in_child(path,
                            [] {
                                BleSecurityData bond = bonded_record();
                                return ble_security_save_data(&bond) ? 0 : 1;
                            }),
              0);
    ASSERT_EQ(boot_in_child(path,
                            [] {
                                BleSecurityData* data = ble_security_alloc();
                                BleSecurityData bond = bonded_record();
                                if (!ble_security_init(data))
                                    return 1;
                                if (std::memcmp(data, &bond, sizeof(bond)) != 0)
                                    return 2;
                                return ble_security_delete_data(data) ? 0 : 3;
                            }),
              0);
    ASSERT_EQ(boot_in_child(path,
                            [] {
                                BleSecurityData* data = ble_security_alloc();
                                return ble_security_init(data) ? 1 : 0;
                            }),
              0);
}

}  // namespace

// From here on are the vendor functions the code under test calls, defined to record instead of
// driving a radio. The 16 bytes are copied at once, because the caller wipes a generated key as
// soon as this returns.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    calls().push_back({"set_local_irk", std::vector<uint8_t>(irk, irk + 16)});
    return 0;
}

// The code under test only logs this size, so no expectation depends on the 8.
int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    calls().push_back({"resolving_list_size", {}});
    *size = 8;
    return 0;
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_addr_type,
                           const uint8_t* remote_addr, const uint8_t* peer_irk,
                           const uint8_t* local_irk) {
    PrivacyCall call{"resolvlist", std::vector<uint8_t>(remote_addr, remote_addr + 6), process_type,
                     remote_addr_type};
    // Layout of the recorded bytes: address at 0 to 5, peer key at 6 to 21, local key at 22 to 37.
    call.bytes.insert(call.bytes.end(), peer_irk, peer_irk + 16);
    call.bytes.insert(call.bytes.end(), local_irk, local_irk + 16);
    calls().push_back(call);
    // Recorded before the status is returned, so a failing call is counted too.
    return resolvlist_status();
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout) {
    calls().push_back({"resolution_enable", {}, enable, rpa_timeout});
    return 0;
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_addr_type, const uint8_t* remote_addr,
                                 uint8_t privacy_mode) {
    calls().push_back({"privacy_mode", std::vector<uint8_t>(remote_addr, remote_addr + 6),
                       remote_addr_type, privacy_mode});
    return 0;
}
