// The command "crypto" on the board over the key store: its output lines,
// its result lines and what it never shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto_board.h"
#include "crypto_command_run.h"
#include "nwp_crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"

namespace crypto = sim::nwp::crypto;
using sim::testing::text_count;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    // The size is compared first, because the subtraction would wrap round for a text shorter than
    // its tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Room for two digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// As dump and read print bytes: "aa bb cc ".
std::string spaced(const std::string& hex) {
    std::string out;
    // Testing i + 1 keeps an empty string out of the loop without a subtraction that could wrap,
    // and leaves out a single digit at the end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += hex.substr(i, 2) + " ";
    }
    return out;
}

}  // namespace

TEST(CryptoCommand, AloneItPrintsTheTwelveUsageLinesAndNoResult) {
    std::string out;
    // The output is kept in a variable outside the lambda and checked after the run has returned;
    // the other tests work the same way.
    crypto_board::run([&] { out = run_crypto(""); });
    EXPECT_EQ(text_count(out, "\r\n"), 12u);
    EXPECT_EQ(out.rfind("Usage:\r\n", 0), 0u);
    EXPECT_EQ(out.find("RET:"), std::string::npos);
}

TEST(CryptoCommand, ProtectSetsTheModeAndAWriteIsThenDenied) {
    std::string protect, shown, write, unprotect;
    crypto_board::run([&] {
        // The order matters: the write must fall between setting and clearing the mode. The bare
        // "protect" in between has to report the mode without changing it.
        protect = run_crypto("protect 1");
        shown = run_crypto("protect");
        write = run_crypto("write 0 0 1 0 16 000102030405060708090a0b0c0d0e0f");
        unprotect = run_crypto("protect 0");
    });
    EXPECT_EQ(protect, "Storage access mode is: read-only\r\nRET: 0\r\n");
    EXPECT_EQ(shown, protect);
    // Searched for and not compared whole, because a failed write prints its usage text after the
    // status.
    EXPECT_NE(write.find("Key 0:0:1 write ERROR: Access denied\r\nRET: 1\r\n"), std::string::npos);
    EXPECT_EQ(unprotect, "Storage access mode is: read-write\r\nRET: 0\r\n");
}

struct UsageCase {
    const char* arguments;
    // Only the beginning is compared, so the rows do not depend on the full usage text. It is
    // enough to tell which check refused the arguments.
    const char* expected_start;
};

class CryptoCommandUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CryptoCommandUsage, BadArgumentsPrintTheUsageAndFail) {
    std::string out;
    crypto_board::run([&] { out = run_crypto(GetParam().arguments); });
    EXPECT_EQ(out.rfind(GetParam().expected_start, 0), 0u) << out;
    EXPECT_TRUE(ends_with(out, "RET: 1\r\n")) << out;
    // Refused arguments must leave no trace: even commands that could write find an empty store
    // afterwards.
    EXPECT_EQ(crypto_board::records().size(), 0u);
}

// The rows hit the checks one by one: an odd number of hex digits, a type just past the last one
// (16), a number too large for 32 bits, a size of 0, a length that does not fit the type, and a
// partition out of range. Two gen rows expect an error line instead of a usage text, since their
// numbers are readable but the type is not supported.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CryptoCommandUsage,
    ::testing::Values(
        UsageCase{"write 0 0 1 0 16 000102030405060708090a0b0c0d0e0", "usage: crypto write <partition>"},
        UsageCase{"write 0 16 1 0 1 00", "usage: crypto write <partition>"},
        UsageCase{"write 0 99999999999 1 0 1 00", "usage: crypto write <partition>"},
        UsageCase{"write 0 0 1 0 0 00", "Invalid data length\r\nusage: crypto write"},
        UsageCase{"write 0 0 1 0 15 000102030405060708090a0b0c0d0e",
                  "Invalid data length for selected key type\r\nusage: crypto write"},
        UsageCase{"write 2 0 1 0 1 00", "usage: crypto write"},
        UsageCase{"read 2 0 1", "usage: crypto read <partition> 0-partition_main"},
        UsageCase{"read 0 x 1", "usage: crypto read <partition> <type>"},
        UsageCase{"gen", "usage: crypto gen <partition> <type> <id: in HEX> <flags: in HEX>"},
        UsageCase{"gen 0 8 zz 0", "usage: crypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1>"},
        UsageCase{"gen 0 12 1 0", "Error: Unsupported key type: 12\r\nRET: 1"},
        UsageCase{"gen 0 16 1 0", "Error: Unsupported key type: 16\r\nRET: 1"},
        UsageCase{"wipe 3", "usage: crypto wipe <partition>"},
        UsageCase{"protect 2", "usage: crypto protect <readonly: 0 or 1>"},
        UsageCase{"list", "usage: crypto list <partition> List keys"}));

TEST(CryptoCommand, WriteReadListAndADuplicate) {
    std::string write, duplicate, read, list;
    crypto_board::run([&] {
        // The byte 04 and 128 digits make 130 hex digits, which are the 65 bytes announced.
        write = run_crypto("write 0 10 1A 0 65 04" + std::string(128, 'a'));
        // The same id in small letters with different data: a duplicate is decided by the slot
        // numbers and not by the content.
        duplicate = run_crypto("write 0 10 1a 0 65 04" + std::string(128, 'b'));
        read = run_crypto("read 0 10 1a");
        list = run_crypto("list 0");
    });
    EXPECT_EQ(write, "Key 0:10:1A write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(duplicate.rfind("Key 0:10:1A write ERROR: Duplicate key\r\nRET: 1\r\nusage: crypto write", 0), 0u);
    EXPECT_NE(read.find("partition: 0\r\nmagic_number: 0x4f4e4452\r\nkey_reserved: 0xFFFF\r\n"
                        "key_size: 65\r\nkey_type: 10\r\n"
                        "key_type_name: QoroHalCryptoKeyTypeEcdsaPub256\r\nkey_flags: 0x00000000\r\n"
                        "key_id: 0x0000001A\r\nkey_reserved1: 0xFFFFFFFF\r\nkey_crc32: 0x"),
              std::string::npos);
    EXPECT_NE(read.find("key_data:\r\n00000000: 04 aa aa "), std::string::npos);
    // 65 bytes fill two lines of 32 and leave one byte, so the last line starts at 0x40.
    EXPECT_NE(read.find("00000040: aa \r\n\r\nKey 0:10:1A read SUCCESS\r\nRET: 0\r\n"), std::string::npos);
    // A single entry shows that the refused duplicate left no second record.
    EXPECT_EQ(list, "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x0000001A\r\nRET: 0\r\n");
}

TEST(CryptoCommand, GenOfAPrivateKeyStoresItsPublicKeyToo) {
    std::string out, list;
    crypto_board::run([&] {
        out = run_crypto("gen 0 8 5 0");
        list = run_crypto("list 0");
    });
    // The public key, type 10, is stored before the private key, type 8, and each brings its own
    // RET line. The list shows them in the same order.
    EXPECT_EQ(out, "Key 0:10:5 write SUCCESS\r\nRET: 0\r\nGenerated public key successfully\r\n"
                   "Generated private key successfully\r\nKey 0:8:5 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(list, "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000005\r\nkey:\t0\t8\t0x00000005\r\nRET: 0\r\n");
}

TEST(CryptoCommand, SecretsNeverShowInDumpOrRead) {
    const std::string aes = "00112233445566778899aabbccddeeff";
    const std::string passcode = "9f8e7d6c";
    std::string dump, read_aes, read_passcode, read_private;
    std::vector<uint8_t> private_key;
    std::vector<crypto_board::Record> records;
    crypto_board::run([&] {
        run_crypto("write 0 0 1 0 16 " + aes);
        run_crypto("write 1 14 2 0 4 " + passcode);
        run_crypto("gen 0 8 3 0");
        run_crypto("write 0 12 4 0 4 deadbeef");
        records = crypto_board::records();
        // The AES key is record 0; gen then adds the public key as record 1 and the private key as
        // record 2. The private key is random, so its bytes can only be learned from the store.
        private_key = records.at(2).data;
        // Adds the passcode record of the other partition behind the four of the first, which
        // makes it index 4.
        for (const auto& r : crypto_board::records(0x4000, 0x5000)) {
            records.push_back(r);
        }
        // Bytes that no header walk reaches.
        crypto_board::key_area()[0x3000] = 0x5A;
        dump = run_crypto("dump");
        read_aes = run_crypto("read 0 0 1");
        read_passcode = run_crypto("read 1 14 2");
        read_private = run_crypto("read 0 8 3");
    });
    ASSERT_EQ(records.size(), 5u);
    const std::string all = dump + read_aes + read_passcode + read_private;
    for (const std::string& secret : {aes, passcode, hex_of(private_key)}) {
        // The first 12 characters are four bytes with their spaces, such as "00 11 22 33 ".
        // Looking for so few also catches a secret shown in part or broken over two lines after
        // its start.
        EXPECT_EQ(all.find(spaced(secret).substr(0, 12)), std::string::npos) << secret;
    }
    // The AES key, the private key and the passcode; the public key and the certificate may show
    // their CRC.
    for (const auto& r : {records[0], records[2], records[4]}) {
        char crc[16];
        // The same eight capital digits that read uses for a CRC it does show.
        std::snprintf(crc, sizeof(crc), "%08lX", static_cast<unsigned long>(r.crc32));
        EXPECT_EQ(all.find(crc), std::string::npos);
    }
    // The passcode record of the User partition, and its CRC.
    EXPECT_NE(read_passcode.find("key_crc32: hidden\r\nkey_data:\r\n<4 secret bytes not shown>\r\n"),
              std::string::npos);
    EXPECT_NE(read_aes.find("<16 secret bytes not shown>"), std::string::npos);
    EXPECT_NE(dump.find("de ad be ef"), std::string::npos);  // a certificate is public
    // The planted byte is masked, while the erased bytes after it still appear as ff.
    EXPECT_NE(dump.find("00003000: -- ff ff"), std::string::npos);
    // 0x5000 bytes in blocks of 1024 give 20 headings.
    EXPECT_EQ(text_count(dump, "Read data from NWP flash address:: 0x"), 20u);
    EXPECT_TRUE(ends_with(dump, "RET: 0\r\n"));
}

TEST(CryptoCommand, GenCsrStoresThePublicKeyTheRequestAndTheWrappedKey) {
    std::string out;
    std::vector<crypto_board::Record> records;
    crypto_board::run([&] {
        // No subject follows the numbers, which brings in the default one. The id is read as hex,
        // so 11 means 0x11 and prints as 11 again.
        out = run_crypto("gen_csr 0 11 0");
        records = crypto_board::records();
    });
    EXPECT_NE(out.find("Warning: Subject name is required for CSR generation\r\n"
                       "Using default subject name: CN=Default Subject, O=Default Org, C=Default "
                       "Country\r\n"),
              std::string::npos);
    EXPECT_EQ(text_count(out, "SUCCESS"), 3u);
    EXPECT_NE(out.find("Key 0:8:11 write private key SUCCESS"), std::string::npos);
    ASSERT_EQ(records.size(), 3u);
    // The records lie in the order they were made: public key, request, private key. The private
    // key comes last, with flags 1, where the raw key of the next test has 0.
    EXPECT_EQ(records[0].type, 10u);
    EXPECT_EQ(records[1].type, 11u);
    EXPECT_EQ(records[2].type, 8u);
    EXPECT_EQ(records[2].flags, 1u);
    EXPECT_EQ(records[2].size, 32u);
}

TEST(CryptoCommand, GenCsrKeepsARawKeyOnlyWhenWrappingIsUnavailable) {
    std::string unavailable, failing;
    std::vector<crypto_board::Record> records;
    crypto_board::run([&] {
        crypto::set_wrapping_supported(false);
        unavailable = run_crypto("gen_csr 0 11 0 CN=one");
        // Wrapping is made available again, so the second command meets a failure while wrapping
        // and not its absence. Only the absence may lead to a raw key in the store.
        crypto::set_wrapping_supported(true);
        crypto::fail_next(crypto::Operation::Wrap, 0x4321);
        failing = run_crypto("gen_csr 0 12 0 CN=two");
        records = crypto_board::records();
    });
    EXPECT_NE(unavailable.find("Key wrapping is unsupported\r\nGenerated private key successfully\r\n"
                               "Key 0:8:11 write private key SUCCESS"),
              std::string::npos);
    EXPECT_NE(failing.find("Error wrapping key: 9\r\nRET: 1\r\n"), std::string::npos);
    // No line about writing the private key may appear: after a real wrapping failure the write is
    // not even tried.
    EXPECT_EQ(failing.find("write private key"), std::string::npos);
    // Three records from "one" and two from "two", whose public key and request were stored before
    // the wrapping failed.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].flags, 0u);  // the raw key of "one"
    EXPECT_EQ(records[4].type, 11u);  // "two" ends with its request
}
