// The onboarding payload's two texts: known vectors, the passcode rules, the
// span rules, and matter.js reading back random payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "setup_payload/SetupPayload.h"

namespace {

using chip::CommissioningFlow;
using chip::ManualSetupPayloadGenerator;
using chip::MutableCharSpan;
using chip::PayloadContents;
using chip::QRCodeBasicSetupPayloadGenerator;
using chip::RendezvousInformationFlag;
using chip::RendezvousInformationFlags;

// Commissioning flow and version stay at the defaults of PayloadContents; the matter.js test
// expects both to read back as 0. A test that needs another flow sets it on the returned value.
PayloadContents payload(uint16_t vid, uint16_t pid, uint16_t discriminator, uint32_t passcode,
                        RendezvousInformationFlag flag = RendezvousInformationFlag::kOnNetwork) {
    PayloadContents contents;
    contents.vendorID = vid;
    contents.productID = pid;
    contents.discriminator = discriminator;
    contents.setUpPINCode = passcode;
    contents.rendezvousInformation = RendezvousInformationFlags(flag);
    return contents;
}

// Everything one generator call leaves behind, so a test can check the error, the characters
// written and the span's new size separately.
struct Made {
    CHIP_ERROR err;
    std::string text;
    size_t span_size;
};

// Runs either generator into a span of exactly room characters. The branch has to be if constexpr
// because the method names differ: a plain if would have to compile both calls for both
// generators. room must not exceed the 300 characters of the buffer.
template <typename Generator>
Made make(const PayloadContents& contents, size_t room) {
    char buffer[300];
    // The filler makes a missing terminator visible. An empty text after a failure therefore
    // proves that the generator wrote a terminator at the first character, and that the text is
    // not empty by chance.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    MutableCharSpan span(buffer, room);
    Made made;
    if constexpr (std::is_same_v<Generator, QRCodeBasicSetupPayloadGenerator>) {
        made.err = Generator(contents).payloadBase38Representation(span);
    } else {
        made.err = Generator(contents).payloadDecimalStringRepresentation(span);
    }
    made.span_size = span.size();
    // strnlen stops at room, so a text without a terminator is cut at the span's end instead of
    // being read past it.
    made.text = room == 0 ? std::string() : std::string(buffer, strnlen(buffer, room));
    return made;
}

Made qr(const PayloadContents& contents, size_t room = 256) {
    return make<QRCodeBasicSetupPayloadGenerator>(contents, room);
}
// The default room of 27 holds the long form as well, which needs 21 digits and a terminator.
Made manual(const PayloadContents& contents, size_t room = 27) {
    return make<ManualSetupPayloadGenerator>(contents, room);
}

TEST(SetupPayloadTest, KnownVectors) {
    struct Case {
        PayloadContents contents;
        const char* qr;
        const char* manual;
    };
    // Only the rendezvous flag differs between the two cases: it changes the QR text but not the
    // manual code, which does not carry it. The manual code splits into 3, 49701, 1233 and the
    // check digit 2. The passcode is 1233 * 16384 + 549 = 20202021, and 49701 is 549 plus 3 *
    // 16384, where 3 is the low two bits of the short discriminator 15.
    const Case cases[] = {
        {payload(0xFFF1, 0x8001, 3840, 20202021), "MT:-24J0AFN00KA0648G00", "34970112332"},
        {payload(0xFFF1, 0x8001, 3840, 20202021, RendezvousInformationFlag::kBLE),
         "MT:-24J042C00KA0648G00", "34970112332"},
    };
    for (const Case& c : cases) {
        const Made q = qr(c.contents);
        EXPECT_EQ(q.err, CHIP_NO_ERROR);
        EXPECT_EQ(q.text, c.qr);
        // On success the span shrinks to the text without its terminator.
        EXPECT_EQ(q.span_size, q.text.size());
        const Made m = manual(c.contents);
        EXPECT_EQ(m.err, CHIP_NO_ERROR);
        EXPECT_EQ(m.text, c.manual);
        EXPECT_EQ(m.span_size, 11u);
    }
}

TEST(SetupPayloadTest, InvalidPasscodesAndDiscriminatorsFailAndLeaveTheTextEmpty) {
    // Zero, the repeated digits and the two runs are refused although they fit in eight digits.
    // The last two values are too large: 100000000 has nine digits, and 0x7FFFFFF is 134217727,
    // the largest number that 27 bits hold.
    const uint32_t invalid[] = {0,        11111111, 22222222,     33333333, 44444444,
                                55555555, 66666666, 77777777,     88888888, 99999999,
                                12345678, 87654321, 99999999 + 1, 0x7FFFFFF};
    for (const uint32_t passcode : invalid) {
        SCOPED_TRACE(passcode);
        const Made q = qr(payload(1, 2, 3, passcode));
        EXPECT_EQ(q.err, CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(q.text, "");
        const Made m = manual(payload(1, 2, 3, passcode));
        EXPECT_EQ(m.err, CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m.text, "");
    }
    // A discriminator has 12 bits, so 0x1000 is the first value out of range; 0xFFF is accepted
    // below.
    EXPECT_EQ(qr(payload(1, 2, 0x1000, 20202021)).err, CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(manual(payload(1, 2, 0x1000, 20202021)).err, CHIP_ERROR_INVALID_ARGUMENT);
    // the edges that are valid
    for (const uint32_t passcode : {1u, 99999998u, 11111110u, 11111112u}) {
        EXPECT_EQ(qr(payload(1, 2, 0xFFF, passcode)).err, CHIP_NO_ERROR) << passcode;
    }
}

// The QR text has 22 characters and the manual code 11, so each needs one more for the terminator.
// The tests sit on both sides of that edge: 22 fails and 23 works, 11 fails and 12 works.
TEST(SetupPayloadTest, ASpanWithoutRoomForTheTerminatorFailsEmpty) {
    const PayloadContents contents = payload(0xFFF1, 0x8001, 3840, 20202021);
    const Made q_short = qr(contents, 22);
    EXPECT_EQ(q_short.err, CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(q_short.text, "");
    EXPECT_EQ(qr(contents, 23).text, "MT:-24J0AFN00KA0648G00");
    const Made m_short = manual(contents, 11);
    EXPECT_EQ(m_short.err, CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_short.text, "");
    EXPECT_EQ(manual(contents, 12).text, "34970112332");
    // With no room at all there is not even space for the terminator of an empty text, so just the
    // error is checked.
    EXPECT_EQ(qr(contents, 0).err, CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(SetupPayloadTest, TheCheckDigitCatchesEverySingleDigitChange) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(21);
    for (int round = 0; round < 50; ++round) {
        // The result lies between 1 and 99999998. Forbidden passcodes in that range are skipped,
        // as they would give an empty code.
        const uint32_t passcode = 1 + random() % 99999998;
        if (!PayloadContents::IsValidSetupPIN(passcode)) {
            continue;
        }
        const std::string code = manual(payload(0, 0, random() % 0x1000, passcode)).text;
        ASSERT_EQ(code.size(), 11u);
        // The first ten digits are the protected data and the eleventh is their check digit,
        // compared as a character.
        EXPECT_EQ(chip::SetupPayloadEncoding::VerhoeffCheckDigit(code.data(), 10), code[10]);
        for (size_t position = 0; position < 10; ++position) {
            std::string changed = code;
            // Adds 1 to 9 modulo 10, so the new digit always differs from the old one. For
            // example, 7 with an addition of 1 + 5 gives 13 and so 3.
            changed[position] =
                static_cast<char>('0' + (changed[position] - '0' + 1 + random() % 9) % 10);
            EXPECT_NE(chip::SetupPayloadEncoding::VerhoeffCheckDigit(changed.data(), 10), code[10])
                << changed;
        }
    }
}

// The custom flow switches the manual code to its long form: the ten digits of the short form,
// five digits each for vendor and product, then the check digit.
TEST(SetupPayloadTest, ACustomFlowCarriesTheIdsInTwentyOneDigits) {
    PayloadContents contents = payload(0xFFF1, 0x8001, 3840, 20202021);
    contents.commissioningFlow = CommissioningFlow::kCustom;
    const Made m = manual(contents);
    EXPECT_EQ(m.err, CHIP_NO_ERROR);
    ASSERT_EQ(m.text.size(), 21u);
    EXPECT_EQ(m.text.substr(0, 1), "7");  // ids present, short discriminator's top bits 3
    // 0xFFF1 is 65521 and 0x8001 is 32769, both in decimal.
    EXPECT_EQ(m.text.substr(10, 10), "6552132769");
}

// matter.js reads back what this side writes: "N.name" for the N-th pair.
std::map<std::string, std::string> decode_with_matterjs(const std::vector<std::string>& codes) {
    std::string command =
        "QORO_MATTERJS_MODULES='" QORO_MATTERJS_MODULES "' node '" QORO_PAIRING_SCRIPT "'";
    // QR texts and manual codes contain no single quote, so the quotes keep each code one shell
    // argument. The order matters, as the script numbers the pairs by position.
    for (const std::string& code : codes) {
        command += " '" + code + "'";
    }
    // Error messages from node join the pipe, so that lines without an equals sign can be shown
    // when an expectation fails.
    command += " 2>&1";
    std::map<std::string, std::string> fields;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty map makes the caller's expectations fail, because a missing field reads as an empty
    // string.
    if (pipe == nullptr) {
        return fields;
    }
    char line[256];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            fields["output"] += text + "\n";
        } else {
            fields[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    pclose(pipe);
    return fields;
}

bool matterjs_installed() {
    return std::system("node --version > /dev/null 2>&1") == 0 &&
           std::system("test -f '" QORO_MATTERJS_MODULES "/@matter/types/package.json'") == 0;
}

TEST(SetupPayloadTest, MatterJsDecodesRandomPayloads) {
    if (!matterjs_installed()) {
        // On CI a missing tool is a failure, since a skip there would hide that the cross-check
        // did not run.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "node or matter.js missing on CI: run scripts/bootstrap";
        }
        GTEST_SKIP() << "node or matter.js is not installed (scripts/bootstrap)";
    }
    std::mt19937 random(1401);
    // The lowest and highest valid values come first, then random payloads fill the list up to
    // twelve.
    std::vector<PayloadContents> payloads = {payload(0, 0, 0, 1),
                                             payload(0xFFFF, 0xFFFF, 0xFFF, 99999998)};
    while (payloads.size() < 12) {
        const uint32_t passcode = 1 + random() % 99999998;
        if (PayloadContents::IsValidSetupPIN(passcode)) {
            payloads.push_back(payload(static_cast<uint16_t>(random()),
                                       static_cast<uint16_t>(random()),
                                       static_cast<uint16_t>(random() % 0x1000), passcode));
        }
    }
    std::vector<std::string> codes;
    for (const PayloadContents& contents : payloads) {
        // Pair i takes places 2 * i and 2 * i + 1, QR text first. The trace message below relies
        // on the same layout.
        codes.push_back(qr(contents).text);
        codes.push_back(manual(contents).text);
    }
    std::map<std::string, std::string> fields = decode_with_matterjs(codes);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const PayloadContents& contents = payloads[i];
        SCOPED_TRACE(codes[2 * i] + " " + codes[2 * i + 1] + "\n" + fields["output"]);
        const std::string n = std::to_string(i) + ".";
        EXPECT_EQ(fields[n + "version"], "0");
        EXPECT_EQ(fields[n + "vendorId"], std::to_string(contents.vendorID));
        EXPECT_EQ(fields[n + "productId"], std::to_string(contents.productID));
        EXPECT_EQ(fields[n + "flowType"], "0");
        EXPECT_EQ(fields[n + "discoveryCapabilities"], "4");  // on the IP network
        EXPECT_EQ(fields[n + "discriminator"], std::to_string(contents.discriminator));
        EXPECT_EQ(fields[n + "passcode"], std::to_string(contents.setUpPINCode));
        // The manual code keeps the top 4 of the 12 discriminator bits: 0xFFF reads back as 15.
        // The ids are not compared here, because the standard flow leaves them out of the manual
        // code.
        EXPECT_EQ(fields[n + "manual.shortDiscriminator"],
                  std::to_string(contents.discriminator >> 8));
        EXPECT_EQ(fields[n + "manual.passcode"], std::to_string(contents.setUpPINCode));
    }
}

}  // namespace
