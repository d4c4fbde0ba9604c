// The device information keys on a board whose network processor runs.
#include "qoro_hal_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto_board.h"
#include "nwp_flash.h"
#include "nwp_info.h"
#include "nwp_processor.h"
#include "sim/testing/child_program.h"
#include "sim/testing/core_support.h"

using sim::testing::log_contains;

namespace {

// One callback call, with key and value copied so that they outlast it.
struct Property {
    std::string key;
    std::string value;
    bool last;
};

// Filled by collect. Its address doubles as the context pointer, which lets collect check that the
// context arrives unchanged.
std::vector<Property> collected;

void collect(const char* key, const char* value, bool last, void* context) {
    EXPECT_EQ(context, &collected);
    collected.push_back({key, value, last});
}

// Clears first because the vector outlives each test, and returns a copy that the next report
// cannot change.
std::vector<Property> report(char sep) {
    collected.clear();
    crypto_board::run([sep] { qoro_hal_info_get(collect, sep, &collected); });
    return collected;
}

// Returns the first match. A missing key records a failure and yields an empty string, so the rest
// of the test still runs.
std::string value_of(const std::vector<Property>& properties, const std::string& key) {
    for (const Property& p : properties) {
        if (p.key == key) {
            return p.value;
        }
    }
    ADD_FAILURE() << "no key " << key;
    return {};
}

// The 27 pairs are 10 about the firmware and 17 about the chip.
TEST(QoroHalInfo, TwentySevenPairsOnlyTheLastMarked) {
    const std::vector<Property> properties = report('_');
    ASSERT_EQ(properties.size(), 27u);
    // Covers indexes 0 to 25; index 26 is checked on its own below.
    for (size_t i = 0; i + 1 < properties.size(); ++i) {
        EXPECT_FALSE(properties[i].last) << properties[i].key;
    }
    EXPECT_TRUE(properties.back().last);
    EXPECT_EQ(properties.front().key, "sl_firmware_commit");
    // Index 2, because the commit hash and its dirty flag come first.
    EXPECT_EQ(properties[2].key, "sl_firmware_branch");
    EXPECT_EQ(properties.back().key, "sl_mbr_variant");
    // Two digits even for a small value, from the "%02x" format.
    EXPECT_EQ(properties.back().value, "01");
    EXPECT_EQ(value_of(properties, "sl_firmware_api_major"), "0");
    // Nothing provisioned: the enclave check fails.
    EXPECT_EQ(value_of(properties, "sl_enclave_valid"), "false");
}

// The dotted form renames two keys but adds none, so the count is the same as with '_'.
TEST(QoroHalInfo, DottedKeysGiveCommitAndBranchAFourthPart) {
    const std::vector<Property> properties = report('.');
    ASSERT_EQ(properties.size(), 27u);
    EXPECT_EQ(properties.front().key, "sl.firmware.commit.hash");
    EXPECT_EQ(properties[1].key, "sl.firmware.commit.dirty");
    EXPECT_EQ(properties[2].key, "sl.firmware.branch.name");
    EXPECT_EQ(properties.back().key, "sl.mbr.variant");
}

TEST(QoroHalInfo, TheProcessorsVersionAndAddresses) {
    // The first two values open the expected text as the hex digits "be". The last, 0x0123, is
    // 291, and its low byte 0x23 closes the text as 35.
    sl_wifi_firmware_version_t version = {0x0B, 0x0E, 2, 12, 4, 3, 7, 0x0123};
    sim::nwp::info::set_firmware_version(version);
    const std::vector<Property> properties = report('_');
    // The build number's low byte only.
    EXPECT_EQ(value_of(properties, "sl_nwp_firmware"), "be.2.12.4.3.7.35");
    const uint8_t* ble = nwp_flash_identity().ble_public_address;
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char expected[18];
    std::snprintf(expected, sizeof(expected), "%02x:%02x:%02x:%02x:%02x:%02x", ble[5], ble[4],
                  ble[3], ble[2], ble[1], ble[0]);
    EXPECT_EQ(value_of(properties, "sl_ble_mac"), expected);
    EXPECT_EQ(value_of(properties, "sl_wifi_mac"), "02:17:91:00:00:01");
}

TEST(QoroHalInfo, EncryptionModeNames) {
    EXPECT_STREQ(qoro_hal_info_get_encryption_mode(0), "none");
    EXPECT_STREQ(qoro_hal_info_get_encryption_mode(1), "ctr");
    EXPECT_STREQ(qoro_hal_info_get_encryption_mode(2), "xts");
    // 3 is the one value of a two-bit field that has no name of its own.
    EXPECT_STREQ(qoro_hal_info_get_encryption_mode(3), "unknown");
}

// One boot record field: the key that shows it, its position, the value to write, and the text
// expected before and after. The value must fit in the given number of bits.
struct MbrCase {
    const char* key;
    uint16_t byte;
    uint8_t bit;
    uint8_t bits;
    uint8_t value;
    const char* off;  // the default record's text
    const char* on;   // with the field set to value
};

class QoroHalInfoMbr : public ::testing::TestWithParam<MbrCase> {};

// Takes a report before and after changing one field, then compares them pair by pair. Comparing
// by index works because the order of emission is fixed. A field read from a neighbour's bits
// would show up as a change under the wrong key.
TEST_P(QoroHalInfoMbr, EachFieldFromItsOwnBits) {
    const MbrCase& c = GetParam();
    std::vector<Property> plain;
    std::vector<Property> changed;
    crypto_board::run([&] {
        collected.clear();
        qoro_hal_info_get(collect, '_', &collected);
        plain = collected;
        // The row 343, 1, 2, 2 writes binary 10 into bits 1 and 2, which reads back as 2, "xts".
        sim::nwp::info::set_mbr_bits(c.byte, c.bit, c.bits, c.value);
        collected.clear();
        qoro_hal_info_get(collect, '_', &collected);
        changed = collected;
    });
    // Both sizes are asserted before one index is used on both vectors.
    ASSERT_EQ(plain.size(), 27u);
    ASSERT_EQ(changed.size(), 27u);
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i].key == c.key) {
            EXPECT_EQ(plain[i].value, c.off);
            EXPECT_EQ(changed[i].value, c.on);
        } else {
            EXPECT_EQ(changed[i].value, plain[i].value) << plain[i].key;  // only this field moved
        }
    }
}

// The debug and accessfromtass rows go from "true" to "false" because their bits disable the
// feature. The encryption mode row writes 3 to reach the unnamed mode, and the variant row starts
// from "01" since that byte is not zero by default.
INSTANTIATE_TEST_SUITE_P(
    Fields, QoroHalInfoMbr,
    ::testing::Values(MbrCase{"sl_nwp_secureboot", 337, 6, 1, 1, "false", "true"},
                      MbrCase{"sl_nwp_antirollback", 337, 7, 1, 1, "false", "true"},
                      MbrCase{"sl_nwp_signature", 338, 0, 1, 1, "false", "true"},
                      MbrCase{"sl_m4_antirollback", 338, 1, 1, 1, "false", "true"},
                      MbrCase{"sl_m4_signature", 338, 2, 1, 1, "false", "true"},
                      MbrCase{"sl_nwp_encrypt", 343, 1, 2, 2, "none", "xts"},
                      MbrCase{"sl_m4_secureboot", 345, 4, 1, 1, "false", "true"},
                      MbrCase{"sl_m4_encrypt", 345, 5, 1, 1, "false", "true"},
                      MbrCase{"sl_nwp_debug", 351, 4, 1, 1, "true", "false"},
                      MbrCase{"sl_m4_debug", 354, 2, 1, 1, "true", "false"},
                      MbrCase{"sl_m4_accessfromtass", 354, 4, 1, 1, "true", "false"},
                      MbrCase{"sl_m4_encryptionmode", 357, 4, 2, 3, "none", "unknown"},
                      MbrCase{"sl_mbr_variant", 404, 0, 8, 0xA7, "01", "a7"}));

// The Wi-Fi address is asked once per round, so three failures spend rounds one to three and the
// fourth succeeds with no error logged.
TEST(QoroHalInfo, ARoundThatFailsIsAskedAgainUpToTenTimes) {
    sim::nwp::Processor& nwp = sim::nwp::Processor::get();
    nwp.fail_next("sl_wifi_get_mac_address", 0x21, 3);
    std::vector<Property> properties = report('_');
    EXPECT_FALSE(log_contains("Failed to get NWP info"));
    EXPECT_EQ(value_of(properties, "sl_wifi_mac"), "02:17:91:00:00:01");
}

// Ten failures match kNwpRounds exactly. With a higher limit the eleventh round would succeed, so
// the two numbers must change together.
TEST(QoroHalInfo, TenFailedRoundsKeepWhatWasFilled) {
    // The version and the Bluetooth address answer; the Wi-Fi address never does.
    sim::nwp::Processor::get().fail_next("sl_wifi_get_mac_address", 0x21, 10);
    const std::vector<Property> properties = report('_');
    EXPECT_TRUE(log_contains("[E][QoroHalInfo] \x1b[0mFailed to get NWP info"));
    EXPECT_EQ(value_of(properties, "sl_wifi_mac"), "unknown");
    EXPECT_NE(value_of(properties, "sl_ble_mac"), "unknown");
    EXPECT_NE(value_of(properties, "sl_nwp_firmware"), "unknown");
    EXPECT_EQ(properties.size(), 27u);
}

// The version is the first query of a round, so its failure alone keeps both addresses from being
// asked, and all three strings stay at their starting text.
TEST(QoroHalInfo, NothingAnsweringLeavesUnknown) {
    sim::nwp::Processor::get().fail_next("sl_wifi_get_firmware_version", 0x21, 10);
    const std::vector<Property> properties = report('_');
    EXPECT_TRUE(log_contains("Failed to get NWP info"));
    EXPECT_EQ(value_of(properties, "sl_nwp_firmware"), "unknown");
    EXPECT_EQ(value_of(properties, "sl_ble_mac"), "unknown");
    EXPECT_EQ(value_of(properties, "sl_wifi_mac"), "unknown");
}

}  // namespace

namespace {

// Opens the flash file once to create it, patches two bytes of the boot record from outside, and
// opens it again for the report.
TEST(QoroHalInfo, TheBootRecordComesFromTheFlashFile) {
    sim::testing::ScratchFolder folder("qoro_hal_info");
    const std::string path = folder.path("flash.bin");
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path, &error)) << error;
    nwp_flash_close();
    // Opening for both input and output without truncation keeps the rest of the file as it was.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    NwpFlashFileHeader header{};
    file.read(reinterpret_cast<char*>(&header), sizeof(header));
    // The offsets below are right only if region 2 is the boot record.
    ASSERT_EQ(header.regions[2].id, NwpFlashRegionIdBootRecord);
    // Secure boot of the processor on, variant 0x5C.
    file.seekp(header.regions[2].file_offset + 337);
    // 0x40 sets bit 6 alone: 0x40 >> 6 gives 1 for secure boot, while bit 7, anti-rollback, stays
    // 0.
    file.put('\x40');
    file.seekp(header.regions[2].file_offset + 404);
    file.put('\x5C');
    // Closing flushes the buffered bytes before the file is opened again.
    file.close();
    ASSERT_TRUE(nwp_flash_open_file(path, &error)) << error;
    const std::vector<Property> properties = report('_');
    nwp_flash_close();
    EXPECT_EQ(value_of(properties, "sl_nwp_secureboot"), "true");
    EXPECT_EQ(value_of(properties, "sl_nwp_antirollback"), "false");
    EXPECT_EQ(value_of(properties, "sl_mbr_variant"), "5c");
}

}  // namespace
