// The setup records of `peer matter provision` and the QR symbol of
// `peer matter`: the verifier checked against matter.js.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peer_matter_qr.h"
#include "peer_matter_setup.h"

namespace {

// Lower case and zero-padded, two digits a byte. The same form passes the salt to the script and
// is searched for in its output.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

// Collects the command's standard output in pieces of up to 255 characters. The exit status is
// dropped, and a pipe that fails to open gives an empty string, so a failed command shows up only
// as missing text.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        text += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return text;
}

bool matterjs_available() {
    return std::system("test -f '" QORO_MATTERJS_MODULES "/@matter/general/package.json'") == 0;
}

TEST(PeerMatterSetup, TheVerifierIsMatterJsW0AndL) {
    if (!matterjs_available()) {
        GTEST_SKIP() << "matter.js is not installed (scripts/bootstrap installs it)";
    }
    // The last three bytes are not printable, which is why the salt goes to the script as hex.
    const std::vector<uint8_t> salt = {'S', 'P', 'A', 'K', 'E', '2', 'P', ' ', 'K', 'e', 'y',
                                       ' ', 'S', 'a', 'l', 't', 0x01, 0x02, 0x03};
    const std::vector<uint8_t> verifier = peer::matter_spake2p_verifier(20202021, salt, 1000);
    ASSERT_EQ(verifier.size(), peer::kMatterVerifierSize);
    const std::string out = run("QORO_MATTERJS_MODULES='" QORO_MATTERJS_MODULES "' node '" QORO_MATTERJS_SCRIPT
                                "' w0l 20202021 " + hex(salt) + " 1000");
    // The first 32 bytes are w0 and the other 65 are L; each is looked for under its own label, so
    // a mismatch tells which half is wrong.
    const std::vector<uint8_t> w0(verifier.begin(), verifier.begin() + 32);
    const std::vector<uint8_t> L(verifier.begin() + 32, verifier.end());
    EXPECT_NE(out.find("w0=" + hex(w0)), std::string::npos) << out;
    EXPECT_NE(out.find("L=" + hex(L)), std::string::npos) << out;
}

TEST(PeerMatterSetup, RecordsAreTheKeyStoreLayout) {
    const std::vector<uint8_t> salt(32, 0x5A);
    const auto records = peer::matter_setup_records(20202021, 3840, 0xFFF1, 0x8000, salt);
    // Fatal on a mismatch, because the checks below index the records directly.
    ASSERT_EQ(records.size(), 7u);
    const std::vector<std::pair<int, int>> slots = {{14, 0}, {14, 1}, {14, 2}, {14, 3},
                                                    {14, 4}, {15, 0}, {15, 1}};
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(records[i].type, slots[i].first) << i;
        EXPECT_EQ(records[i].id, slots[i].second) << i;
    }
    EXPECT_EQ(records[0].data, salt);
    EXPECT_EQ(records[1].data.size(), 97u);
    // Offset 32 is where L starts, and 0x04 marks an uncompressed point.
    EXPECT_EQ(records[1].data[32], 0x04);
    // The numbers are little-endian: 1000 is 0x03E8, 3840 is 0x0F00 and 20202021 is 0x01344225.
    // The counts and the passcode take four bytes, the discriminator and the two device ids two.
    EXPECT_EQ(records[2].data, (std::vector<uint8_t>{0xE8, 0x03, 0, 0}));
    EXPECT_EQ(records[3].data, (std::vector<uint8_t>{0x00, 0x0F}));
    EXPECT_EQ(records[4].data, (std::vector<uint8_t>{0x25, 0x42, 0x34, 0x01}));
    EXPECT_EQ(records[5].data, (std::vector<uint8_t>{0xF1, 0xFF}));
    EXPECT_EQ(records[6].data, (std::vector<uint8_t>{0x00, 0x80}));
    EXPECT_EQ(peer::crypto_write_line(records[3]), "crypto write 0 14 3 0 2 000f");
}

TEST(PeerMatterSetup, TrivialPasscodesAreRefused) {
    for (uint32_t passcode : {0u, 11111111u, 22222222u, 99999999u, 12345678u, 87654321u, 100000000u}) {
        EXPECT_FALSE(peer::matter_passcode_is_valid(passcode)) << passcode;
    }
    // The accepted values sit next to refused ones: 1 follows 0, 99999998 is the highest allowed,
    // and 11111112 is one past a repeated digit.
    for (uint32_t passcode : {1u, 20202021u, 99999998u, 11111112u}) {
        EXPECT_TRUE(peer::matter_passcode_is_valid(passcode)) << passcode;
    }
}

// The symbol of the stack's test payload, as a reader decoded it.
TEST(PeerMatterQr, TheTestPayloadsSymbolIsTheOneThatScanned) {
    // One number per row, with the leftmost module in bit 24. The first, 0x1FC437F, starts and
    // ends with seven set bits: the top edges of the two upper finder patterns.
    const uint32_t expected[25] = {
        0x1FC437F, 0x1048E41, 0x175265D, 0x174935D, 0x1749B5D, 0x1047A41, 0x1FD557F,
        0x0012A00, 0x1DF10C4, 0x08BB86D, 0x0647851, 0x100DEC2, 0x00F6DEF, 0x0196FAC,
        0x15D845F, 0x0E1E868, 0x17F5FF2, 0x0017F16, 0x1FD3553, 0x1055913, 0x175A5F7,
        0x174229C, 0x1750999, 0x105218A, 0x1FD514B,
    };
    const auto rows = peer::qr_symbol("MT:Y.K9042C00KA0648G00");
    ASSERT_EQ(rows.size(), 25u);
    for (size_t r = 0; r < rows.size(); ++r) {
        uint32_t bits = 0;
        for (bool dark : rows[r]) {
            // Shifting before adding puts the first module of a 25-module row in bit 24, matching
            // the table.
            bits = bits << 1 | (dark ? 1 : 0);
        }
        EXPECT_EQ(bits, expected[r]) << "row " << r;
    }
}

// A symbol of version v has 17 + 4v modules a side. At level L in byte mode version 1 holds 17
// characters (21 modules), so the 22 of the payload need version 2 (25). Version 4 ends at 78
// characters (33), and the 79th makes the result empty.
TEST(PeerMatterQr, SizeFollowsTheText) {
    EXPECT_EQ(peer::qr_symbol("MT:Y.K9042C00KA0648G00").size(), 25u);
    EXPECT_EQ(peer::qr_symbol(std::string(17, 'A')).size(), 21u);
    EXPECT_EQ(peer::qr_symbol(std::string(78, 'A')).size(), 33u);
    EXPECT_TRUE(peer::qr_symbol(std::string(79, 'A')).empty());
}

}  // namespace
