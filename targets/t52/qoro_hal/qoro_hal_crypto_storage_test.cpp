// The key store on the board over the processor's common flash: records as
// an outside reader sees them, duplicates, limits, the access mode, damage,
// flash failures and power cuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_board.h"
#include "nvm.h"
#include "nwp_crypto.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/testing/core_support.h"

namespace crypto = sim::nwp::crypto;
using Bytes = std::vector<uint8_t>;
using sim::testing::log_contains;

namespace {

// Byte i is seed + 31 * i modulo 256, so seed 1 gives 1, 32, 63. Two seeds differ at every
// position, which lets a test tell one record's data from another's.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 31);
    }
    return data;
}

// Returns the status of the write alone; a key that cannot be built is reported as a failed
// expectation. The key object is freed once the write returns, so a later find() has to get the
// bytes from flash.
QoroHalCryptoStatus store(QoroHalCryptoKeyType type, const Bytes& data, uint32_t id,
                          QoroHalCryptoPartition partition = QoroHalCryptoPartitionMain,
                          QoroHalCryptoKeySlot* slot = nullptr) {
    QoroHalCryptoKey* key = nullptr;
    EXPECT_EQ(qoro_hal_crypto_key_init_raw(&key, type, data.data(), data.size()),
              QoroHalCryptoStatusOk);
    const QoroHalCryptoStatus status = qoro_hal_crypto_storage_write_ex(key, partition, id, slot);
    qoro_hal_crypto_key_free(key);
    return status;
}

// Copies the bytes out before the key is freed, and fills data only on Ok. On another status the
// caller's vector keeps what it held.
QoroHalCryptoStatus find(QoroHalCryptoKeyType type, uint32_t id, Bytes* data = nullptr,
                         QoroHalCryptoPartition partition = QoroHalCryptoPartitionMain) {
    QoroHalCryptoKey* key = nullptr;
    const QoroHalCryptoStatus status = qoro_hal_crypto_storage_read(&key, partition, type, id);
    if (status == QoroHalCryptoStatusOk) {
        if (data != nullptr) {
            data->assign(key->data, key->data + key->length);
        }
        qoro_hal_crypto_key_free(key);
    }
    return status;
}

// Each call opens the record, so the caller owes one qoro_record_close("nvm").
Nvm* nvm() {
    return static_cast<Nvm*>(qoro_record_open("nvm"));
}

}  // namespace

// Stores two types under one id in Main and a third key in User, then compares the store's own
// answers with the raw flash image. Id 7 twice shows that the type takes part in the lookup.
TEST(QoroHalCryptoStorage, RecordsLieBackToBackAsAnOutsideReaderSeesThem) {
    const Bytes first = pattern(16, 1), second = pattern(65, 2);
    QoroHalCryptoKeySlot slot = {};
    Bytes read;
    crypto_board::run([&] {
        EXPECT_EQ(find(QoroHalCryptoKeyTypeAes128, 7), QoroHalCryptoStatusNotFound);
        EXPECT_EQ(store(QoroHalCryptoKeyTypeAes128, first, 7), QoroHalCryptoStatusOk);
        EXPECT_EQ(store(QoroHalCryptoKeyTypeEcdsaPub256, second, 7, QoroHalCryptoPartitionMain, &slot),
                  QoroHalCryptoStatusOk);
        EXPECT_EQ(find(QoroHalCryptoKeyTypeEcdsaPub256, 7, &read), QoroHalCryptoStatusOk);
        EXPECT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 9), 8, QoroHalCryptoPartitionUser),
                  QoroHalCryptoStatusOk);
    });
    // The first record takes 28 header bytes and 16 data bytes, so the second starts at 44, with
    // no padding or page rounding between them.
    EXPECT_EQ(slot.address.offset, 28u + 16u);
    EXPECT_EQ(read, second);
    const auto records = crypto_board::records();
    // Three keys were stored, but the default range covers Main alone, so the User record must not
    // show up here.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.magic, 0x4F4E4452u);
        // Both reserved fields read as all ones, the state of erased flash, and they lie within
        // the header bytes the CRC covers.
        EXPECT_EQ(r.reserved, 0xFFFF);
        EXPECT_EQ(r.reserved1, 0xFFFFFFFFu);
        EXPECT_EQ(r.id, 7u);
        EXPECT_EQ(r.flags, 0u);
        // For the 16-byte key the CRC runs over 24 header bytes, the key and 980 zeros. Those
        // zeros are not in flash, as the next record at 44 shows.
        EXPECT_EQ(r.crc32, r.zlib_crc32);
    }
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[0].type, QoroHalCryptoKeyTypeAes128);
    EXPECT_EQ(records[0].data, first);
    EXPECT_EQ(records[1].offset, 28u + 16u);
    EXPECT_EQ(records[1].type, QoroHalCryptoKeyTypeEcdsaPub256);
    EXPECT_EQ(records[1].data, second);
    // 0x52 is the low byte of the magic 0x4F4E4452, which comes first in little-endian order.
    EXPECT_EQ(crypto_board::key_area()[0x4000], 0x52);  // the User partition's own chain
    EXPECT_EQ(crypto_board::records(0x4000, 0x5000).size(), 1u);
}

// The second key has other bytes than the first, yet is refused: type and id decide what a
// duplicate is, not the content.
TEST(QoroHalCryptoStorage, ATypeAndIdOnceEachAnotherTypeUnderTheIdIsStored) {
    std::vector<QoroHalCryptoStatus> statuses;
    size_t records_after = 0;
    crypto_board::run([&] {
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 0x11));
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 2), 0x11));
        statuses.push_back(store(QoroHalCryptoKeyTypeAes256, pattern(32, 3), 0x11));
        records_after = crypto_board::records().size();
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{QoroHalCryptoStatusOk,
                                                          QoroHalCryptoStatusDuplicate,
                                                          QoroHalCryptoStatusOk}));
    // The refused duplicate must leave no record behind, so three calls give two records.
    EXPECT_EQ(records_after, 2u);
    EXPECT_TRUE(log_contains("Key with type 0 and id 0x00000011 already exists"));
}

// Each certificate takes 28 + 996 = 1024 bytes, the largest record there is. The ids differ, so
// that the partition's end stops the writes and not the duplicate check.
TEST(QoroHalCryptoStorage, AFullPartitionRefusesTheKeyThatWouldPassItsEnd) {
    std::vector<QoroHalCryptoStatus> statuses;
    crypto_board::run([&] {
        for (uint32_t id = 0; id < 16; ++id) {
            statuses.push_back(store(QoroHalCryptoKeyTypeCrtDerEcdsa256, pattern(996, id), id));
        }
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 99));
    });
    ASSERT_EQ(statuses.size(), 17u);
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(statuses[i], QoroHalCryptoStatusOk) << i;
    }
    // 15 records of 1024 bytes end at 15360; a 16th would end at 16384, past E.
    EXPECT_EQ(statuses[15], QoroHalCryptoStatusStorageFull);
    // A refusal for size does not close the partition: the small key needs 44 bytes and still fits
    // from 15360 to 15404.
    EXPECT_EQ(statuses[16], QoroHalCryptoStatusOk);
    EXPECT_TRUE(log_contains("Key exceeds storage limits"));
    EXPECT_TRUE(log_contains("No free space for key storage"));
}

// What the stored counter says, and what the store then allows.
struct AccessCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool write_counter;
    bool counter_as_data;  // exists, but not as a counter: reads fail
    // Written in either form, as a counter or as plain data; not used when both flags are false.
    uint32_t value;
    QoroHalCryptoStorageAccessMode expected;
};

class QoroHalCryptoStorageAccess : public ::testing::TestWithParam<AccessCase> {};

// Sets up the stored counter first, then asks for the mode, a write to Main and a wipe of User.
// Both operations must follow the one mode, whichever partition they touch.
TEST_P(QoroHalCryptoStorageAccess, ModeFailsClosed) {
    const AccessCase& c = GetParam();
    // Starts as ReadWrite, so a getter that failed to report ReadOnly could not pass by accident
    // in the closed cases.
    QoroHalCryptoStorageAccessMode mode = QoroHalCryptoStorageAccessModeReadWrite;
    QoroHalCryptoStatus write = QoroHalCryptoStatusOk, wipe = QoroHalCryptoStatusOk;
    crypto_board::run([&] {
        Nvm* instance = nvm();
        if (c.write_counter) {
            ASSERT_TRUE(nvm_write_counter(instance, NvmKeyCryptoAccessMode, c.value));
        }
        if (c.counter_as_data) {
            ASSERT_TRUE(nvm_write(instance, NvmKeyCryptoAccessMode, &c.value, sizeof(c.value)));
        }
        qoro_record_close("nvm");
        mode = qoro_hal_crypto_storage_get_access_mode();
        write = store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1);
        wipe = qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionUser);
    });
    EXPECT_EQ(mode, c.expected);
    const QoroHalCryptoStatus allowed = c.expected == QoroHalCryptoStorageAccessModeReadWrite
                                            ? QoroHalCryptoStatusOk
                                            : QoroHalCryptoStatusErrorAccess;
    EXPECT_EQ(write, allowed);
    EXPECT_EQ(wipe, allowed);
}

// Writes are allowed when the counter is absent or exactly 1. Seven shows that a nonzero value is
// not enough, and Unreadable stores a 1 as plain data, so its ReadOnly comes from the failed read
// and not from the value.
INSTANTIATE_TEST_SUITE_P(
    Counter, QoroHalCryptoStorageAccess,
    ::testing::Values(
        AccessCase{"Absent", false, false, 0, QoroHalCryptoStorageAccessModeReadWrite},
        AccessCase{"Zero", true, false, 0, QoroHalCryptoStorageAccessModeReadOnly},
        AccessCase{"One", true, false, 1, QoroHalCryptoStorageAccessModeReadWrite},
        AccessCase{"Seven", true, false, 7, QoroHalCryptoStorageAccessModeReadOnly},
        AccessCase{"Unreadable", false, true, 1, QoroHalCryptoStorageAccessModeReadOnly}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

TEST(QoroHalCryptoStorage, ReadOnlyLeavesTheFlashUntouchedAndReadsWork) {
    Bytes before, after;
    QoroHalCryptoStatus read = QoroHalCryptoStatusFail;
    crypto_board::run([&] {
        ASSERT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1), QoroHalCryptoStatusOk);
        ASSERT_EQ(qoro_hal_crypto_storage_set_access_mode(QoroHalCryptoStorageAccessModeReadOnly),
                  QoroHalCryptoStatusOk);
        // Taken after the mode has changed and copied by value, so the comparison covers just the
        // refused write, the refused wipe and the read.
        before = crypto_board::key_area();
        EXPECT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 2), 2), QoroHalCryptoStatusErrorAccess);
        EXPECT_EQ(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain),
                  QoroHalCryptoStatusErrorAccess);
        read = find(QoroHalCryptoKeyTypeAes128, 1);
        after = crypto_board::key_area();
    });
    EXPECT_EQ(before, after);
    EXPECT_EQ(read, QoroHalCryptoStatusOk);
}

// The search checks each record as it walks the chain and stops at the first bad one. Key 2 is
// intact at offset 44 but lies behind the damage, so even reading it gives ErrorCrc.
TEST(QoroHalCryptoStorage, AnAlteredRecordHidesTheOnesBehindItAndRefusesWritesUntilAWipe) {
    std::vector<QoroHalCryptoStatus> statuses;
    crypto_board::run([&] {
        ASSERT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1), QoroHalCryptoStatusOk);
        ASSERT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 2), 2), QoroHalCryptoStatusOk);
        // This byte was 1 + 3 * 31 = 0x5E and becomes 0x0E. The header with its size stays whole,
        // so it is the CRC that stops the walk, not a lost chain.
        crypto_board::key_area()[28 + 3] &= 0x0F;  // a data byte of the first record
        statuses.push_back(find(QoroHalCryptoKeyTypeAes128, 2));
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 3), 3));
        statuses.push_back(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain));
        // The wipe took keys 1 and 2 with it, so this one starts a fresh chain.
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 3), 3));
        statuses.push_back(find(QoroHalCryptoKeyTypeAes128, 3));
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{
                            QoroHalCryptoStatusErrorCrc, QoroHalCryptoStatusErrorCrc,
                            QoroHalCryptoStatusOk, QoroHalCryptoStatusOk, QoroHalCryptoStatusOk}));
    EXPECT_TRUE(log_contains("Error: Key CRC32 mismatch for read key"));
    EXPECT_TRUE(log_contains("Failed to find a clean place for key storage: 6"));
}

TEST(QoroHalCryptoStorage, AStrangeMagicInTheChainRefusesWrites) {
    QoroHalCryptoStatus status = QoroHalCryptoStatusOk;
    size_t records = 0;
    crypto_board::run([&] {
        ASSERT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1), QoroHalCryptoStatusOk);
        // The low byte of the erased word turns to 0, so the magic reads 0xFFFFFF00: neither a
        // record nor the erased end of the chain. The store must not take it for free space.
        crypto_board::key_area()[44] = 0x00;  // where the next record would start
        status = store(QoroHalCryptoKeyTypeAes128, pattern(16, 2), 2);
        records = crypto_board::records().size();
    });
    EXPECT_EQ(status, QoroHalCryptoStatusErrorCrc);
    EXPECT_EQ(records, 2u);  // the reader's view: one record and the strange one
}

// The magic at 0 is still erased, so the chain is empty and the record would go to bytes 0..43.
// Byte 40 lies in that span, so the free space must be checked over the record's full length, not
// just at its start.
TEST(QoroHalCryptoStorage, BytesNotErasedWhereTheRecordWouldGoFail) {
    QoroHalCryptoStatus status = QoroHalCryptoStatusOk;
    crypto_board::run([&] {
        crypto_board::key_area()[40] = 0x7F;
        status = store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1);
    });
    EXPECT_EQ(status, QoroHalCryptoStatusFail);
    // The check comes before the first word is programmed: the magic's place is still erased.
    EXPECT_EQ(crypto_board::key_area()[0], 0xFF);
}

// Each fault is armed just before the call meant to meet it, and the three codes differ so that
// each log line can be tied to its call.
TEST(QoroHalCryptoStorage, FlashFailuresGiveFailWithTheirLines) {
    std::vector<QoroHalCryptoStatus> statuses;
    crypto_board::run([&] {
        crypto::fail_flash_at(0, 0x55, 1);
        statuses.push_back(find(QoroHalCryptoKeyTypeAes128, 1));
        crypto::fail_next(crypto::Operation::FlashWrite, 0x66, 1);
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1));
        // The erase is made to fail through the same FlashWrite operation as a write; the log line
        // tells the two apart.
        crypto::fail_next(crypto::Operation::FlashWrite, 0x67, 1);
        statuses.push_back(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain));
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{
                            QoroHalCryptoStatusFail, QoroHalCryptoStatusFail,
                            QoroHalCryptoStatusFail}));
    EXPECT_TRUE(log_contains("Failed to read from NWP flash: 0x00000055"));
    EXPECT_TRUE(log_contains("Failed to write to NWP flash: 0x00000066"));
    EXPECT_TRUE(log_contains("Failed to erase NWP flash: 0x00000067"));
}

TEST(QoroHalCryptoStorage, APowerCutInsideAKeyWriteLeavesARecordLaterWritesRefuse) {
    std::vector<QoroHalCryptoStatus> statuses;
    crypto_board::run([&] {
        ASSERT_EQ(store(QoroHalCryptoKeyTypeAes128, pattern(16, 1), 1), QoroHalCryptoStatusOk);
        // The handler does nothing, so the thread runs on after the cut and the interrupted write
        // can return its Fail.
        nwp_flash_set_power_cut_handler([](void*) {}, nullptr);
        // Nine words are the 28 header bytes and 8 of the 32 data bytes. The header is complete
        // with its CRC, but the data is not, so the record is found and fails its check.
        nwp_flash_power_cut_after(9);  // inside the data, after the 7 header words
        statuses.push_back(store(QoroHalCryptoKeyTypeEcdsaPriv256, pattern(32, 2), 2));
        // Power must be back before the next calls, so that their results come from what the flash
        // holds.
        nwp_flash_power_restore();
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 3), 3));
        // Key 1 lies in front of the torn record, so the walk meets it first and reading still
        // works while writing is refused.
        statuses.push_back(find(QoroHalCryptoKeyTypeAes128, 1));
        statuses.push_back(qoro_hal_crypto_storage_wipe(QoroHalCryptoPartitionMain));
        statuses.push_back(store(QoroHalCryptoKeyTypeAes128, pattern(16, 3), 3));
    });
    EXPECT_EQ(statuses, (std::vector<QoroHalCryptoStatus>{
                            QoroHalCryptoStatusFail, QoroHalCryptoStatusErrorCrc,
                            QoroHalCryptoStatusOk, QoroHalCryptoStatusOk, QoroHalCryptoStatusOk}));
}
