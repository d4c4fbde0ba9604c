// The key-setup check on a board whose network processor runs.
#include "crypto_backup_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crypto_board.h"
#include "qoro_hal_info.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/testing/core_support.h"

using sim::testing::log_contains;

namespace {

struct Row {
    QoroHalCryptoKeyType type;
    uint32_t id;
};

// The provisioned set, as the factory writes it.
std::vector<Row> provisioned_rows() {
    // Written out separately from the table under test, so a wrong row there shows up as a failing
    // test instead of being copied into the expectation.
    std::vector<Row> rows = {{QoroHalCryptoKeyTypeAes256, 0x05},
                             {QoroHalCryptoKeyTypeAes256, 0x06}};
    for (uint32_t id : {0x00u, 0x01u, 0x02u, 0x11u}) {
        rows.push_back({QoroHalCryptoKeyTypeEcdsaPriv256, id});
    }
    rows.push_back({QoroHalCryptoKeyTypeEcdsaPub256, 0x11});
    rows.push_back({QoroHalCryptoKeyTypeCsrDerEcdsa256, 0x11});
    for (uint32_t id : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x10u, 0x11u, 0x14u, 0x15u, 0x16u,
                        0x17u}) {
        rows.push_back({QoroHalCryptoKeyTypeCrtDerEcdsa256, id});
    }
    for (uint32_t id = 0; id <= 2; ++id) {
        rows.push_back({QoroHalCryptoKeyTypeMatterAttestation, id});
    }
    for (uint32_t id = 0; id <= 4; ++id) {
        rows.push_back({QoroHalCryptoKeyTypeMatterSetup, id});
    }
    for (uint32_t id = 0; id <= 8; ++id) {
        rows.push_back({QoroHalCryptoKeyTypeMatterDeviceInfo, id});
    }
    return rows;
}

void store(QoroHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data) {
    QoroHalCryptoKey* key = nullptr;
    // A failed ASSERT returns from this helper only; the test is marked failed, but the caller
    // carries on with its next row.
    ASSERT_EQ(qoro_hal_crypto_key_init_raw(&key, type, data.data(),
                                           static_cast<uint16_t>(data.size())),
              QoroHalCryptoStatusOk);
    EXPECT_EQ(qoro_hal_crypto_storage_write_ex(key, QoroHalCryptoPartitionMain, id, nullptr),
              QoroHalCryptoStatusOk);
    qoro_hal_crypto_key_free(key);
}

std::vector<uint8_t> data_for(QoroHalCryptoKeyType type) {
    const uint16_t fixed = qoro_hal_crypto_key_type_length(type);
    // A length of 0 is taken to mean that the type has no fixed size, and 40 bytes are used
    // instead. The count never looks at the contents, so one filler byte does for all rows.
    return std::vector<uint8_t>(fixed != 0 ? fixed : 40, 0x5A);
}

// The five AES keys whose ciphertexts the build's settings hold; they live
// only here.
std::vector<uint8_t> aes_check_key(uint32_t id) {
    std::vector<uint8_t> key(32);
    for (size_t j = 0; j < key.size(); ++j) {
        // For id 2 the bytes run from 0x60 to 0x7F. Changing this formula changes the ciphertexts,
        // which must agree with those in the settings.
        key[j] = static_cast<uint8_t>(0x40 + id * 16 + j);
    }
    return key;
}

// The filter applies to the 36 table rows only; the five AES check keys are stored in any case.
// The default 0xFF matches none of their ids 0 to 4, so no key is altered.
void provision(const std::function<bool(const Row&)>& keep = nullptr,
               uint32_t changed_aes_id = 0xFF) {
    for (const Row& row : provisioned_rows()) {
        if (!keep || keep(row)) {
            store(row.type, row.id, data_for(row.type));
        }
    }
    for (uint32_t id = 0; id < 5; ++id) {
        std::vector<uint8_t> key = aes_check_key(id);
        if (id == changed_aes_id) {
            // Flips a single bit, for id 2 turning 0x60 into 0x61. Type, id and length stay the
            // same, so only the encryption can notice.
            key[0] ^= 1;
        }
        store(QoroHalCryptoKeyTypeAes256, id, key);
    }
}

TEST(CryptoBackupVerify, TheProvisionedSetPasses) {
    // Starts as the opposite of what is expected, so the test cannot pass if the check never ran.
    bool result = false;
    crypto_board::run([&] {
        provision();
        result = crypto_backup_verify_enclave();
    });
    EXPECT_TRUE(result);
    EXPECT_FALSE(log_contains("[E][CryptoBackupVerify]"));
}

// The store refuses a second (type, id), but a restore writes raw: the
// record's bytes copied behind the chain.
void append_copy_of(uint32_t type, uint32_t id) {
    std::vector<uint8_t>& area = crypto_board::key_area();
    uint32_t end = 0;
    uint32_t at = 0;
    uint32_t size = 0;
    // A record takes 28 header bytes plus its data. The last pass leaves the end of the last
    // record in the variable used as the copy's destination.
    for (const crypto_board::Record& r : crypto_board::records()) {
        if (r.type == type && r.id == id) {
            at = r.offset;
            size = 28 + r.size;
        }
        end = r.offset + 28 + r.size;
    }
    // A match gives at least 28, so 0 can only mean that no such record was found; the helper then
    // leaves before copying anything.
    ASSERT_NE(size, 0u);
    // This overwrites bytes that already exist and does not grow the vector, so the area needs
    // room for the whole record behind the chain.
    std::copy(area.begin() + at, area.begin() + at + size, area.begin() + end);
}

TEST(CryptoBackupVerify, ASecondRecordOfARowIsADuplicate) {
    bool result = true;
    crypto_board::run([&] {
        provision();
        append_copy_of(QoroHalCryptoKeyTypeEcdsaPub256, 0x11);
        result = crypto_backup_verify_enclave();
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(log_contains("Key 0x11 of type 0x0A has 1 duplicates."));
}

TEST(CryptoBackupVerify, AMissingRowFails) {
    bool missing = true;
    crypto_board::run([&] {
        // Leaves out one row of the 36, so exactly one is reported missing.
        provision([](const Row& row) {
            return !(row.type == QoroHalCryptoKeyTypeMatterSetup && row.id == 3);
        });
        missing = crypto_backup_verify_enclave();
    });
    EXPECT_FALSE(missing);
    EXPECT_TRUE(log_contains("Key 0x03 of type 0x0E is missing."));
}

TEST(CryptoBackupVerify, AChangedAesKeyIsAMismatch) {
    bool keys = false;
    bool aes = true;
    crypto_board::run([&] {
        provision(nullptr, 2);
        // The two checks are called separately because the combined one would not show which of
        // them failed. The count still passes, as the altered key has id 2 and the table lists AES
        // ids 5 and 6 only.
        keys = crypto_backup_verify_keys();
        aes = crypto_backup_verify_aes();
    });
    EXPECT_TRUE(keys);
    EXPECT_FALSE(aes);
    EXPECT_TRUE(log_contains("AES key 0x02 ciphertext mismatch."));
}

// The device information report's key "sl_enclave_valid" is this check.
std::string enclave_key_in_report() {
    // Static because the callback is a lambda without captures and could not reach an ordinary
    // local. It outlives the call, so it is cleared first; otherwise a report lacking the key
    // would return the previous answer.
    static std::string value;
    value.clear();
    qoro_hal_info_get(
        [](const char* key, const char* text, bool, void*) {
            if (std::string(key) == "sl_enclave_valid") {
                value = text;
            }
        },
        '_', nullptr);
    return value;
}

TEST(CryptoBackupVerify, TheReportsEnclaveKeyFollowsTheCheck) {
    std::string before;
    std::string after;
    crypto_board::run([&] {
        // Asked before and after provisioning within the same run, so an answer fixed at the first
        // report would fail the test.
        before = enclave_key_in_report();
        provision();
        after = enclave_key_in_report();
    });
    EXPECT_EQ(before, "false");
    EXPECT_EQ(after, "true");
}

}  // namespace
