// Channel 8's frame check and the manual code's hyphens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "matter_intercom_frame.h"
#include "matter_manual_code.h"
#include "sim/testing/core_support.h"

namespace {

// Returns the raw bytes of a zeroed frame of the given type, as a vector that outlives the local
// frame. `cd_length` goes in for an Initialization alone and is ignored for other types. Values
// with no frame behind them, such as 9 or 255, can be built as well.
std::vector<uint8_t> frame_of(uint8_t type, uint16_t cd_length = 0) {
    MatterIntercomFrame frame{};
    frame.type = type;
    if (type == MatterIntercomFrameTypeInitialization) {
        frame.initialization.cd.length = cd_length;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    return {bytes, bytes + sizeof(frame)};
}

struct CheckCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
};

// Takes its own copy, cuts the tail or pads with zeros, and hands it back. At size 0 the vector's
// data pointer may be null, so the check has to cope with that too.
std::vector<uint8_t> resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

class MatterFrameCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MatterFrameCheck, TakesOnlyWholeRequestsOfTheOtherSide) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(matter_intercom_frame_is_valid_request(c.bytes.data(), c.bytes.size()), c.valid);
}

// The limits are tested from both sides: a declaration of 512 bytes passes and 513 fails, while a
// whole frame is 538 bytes, so 537 and 539 fail. Types 1 and 6 to 8 are frames the node itself
// sends, so they are refused as requests.
INSTANTIATE_TEST_SUITE_P(
    Frames, MatterFrameCheck,
    ::testing::Values(
        CheckCase{"Initialization", frame_of(0, 0), true},
        CheckCase{"InitializationFullDeclaration", frame_of(0, 512), true},
        CheckCase{"InitializationDeclarationTooLong", frame_of(0, 513), false},
        CheckCase{"InitializationDeclarationHuge", frame_of(0, 0xFFFF), false},
        CheckCase{"SwitchState", frame_of(2), true},
        CheckCase{"StartupMode", frame_of(3), true},
        CheckCase{"Reset", frame_of(4), true},
        CheckCase{"Commission", frame_of(5), true},
        CheckCase{"BackendReadyIsOurs", frame_of(1), false},
        CheckCase{"PairingCodesIsOurs", frame_of(6), false},
        CheckCase{"CommissionStatusIsOurs", frame_of(7), false},
        CheckCase{"FabricCountIsOurs", frame_of(8), false},
        CheckCase{"Type9", frame_of(9), false},
        CheckCase{"Type255", frame_of(255), false},
        CheckCase{"Short", resized(frame_of(2), 537), false},
        CheckCase{"Long", resized(frame_of(2), 539), false},
        CheckCase{"Empty", resized(frame_of(2), 0), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct HyphenCase {
    const char* name;
    const char* code;
    const char* hyphenated;
};

class MatterManualCode : public ::testing::TestWithParam<HyphenCase> {};

// For "34970112332" hyphens go in at index 4 and index 8, and the next step lands on the
// terminator at 13, so no hyphen trails.
TEST_P(MatterManualCode, GroupsOfFourAndThree) {
    char buffer[MATTER_HYPHENATED_CODE_SIZE];
    // What follows the terminator must not count: fill it with digits.
    std::memset(buffer, '7', sizeof(buffer));
    std::strcpy(buffer, GetParam().code);
    matter_hyphenate_manual_code(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, GetParam().hyphenated);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MatterManualCode,
    ::testing::Values(HyphenCase{"Empty", "", ""},
                      HyphenCase{"Eleven", "34970112332", "3497-011-2332"},
                      HyphenCase{"TwentyOne", "123456789012345678901",
                                 "1234-567-8901-234-5678-901"}),
    [](const auto& info) { return std::string(info.param.name); });

// 21 digits and 5 hyphens make 26 characters, and the terminator takes index 26. The extra byte at
// index 27 must keep its 'x'.
TEST(MatterManualCode, TwentyOneDigitsFillTheBufferExactly) {
    char buffer[MATTER_HYPHENATED_CODE_SIZE + 1];
    std::memset(buffer, 'x', sizeof(buffer));
    std::strcpy(buffer, "123456789012345678901");
    matter_hyphenate_manual_code(buffer, MATTER_HYPHENATED_CODE_SIZE);
    EXPECT_EQ(std::strlen(buffer), 26u);
    EXPECT_EQ(buffer[MATTER_HYPHENATED_CODE_SIZE], 'x');
}

struct MisuseCase {
    const char* name;
    const char* code;
    size_t buf_size;
};

class MatterManualCodeMisuse : public ::testing::TestWithParam<MisuseCase> {};

// The lambda captures nothing, so the case reaches it through a static copy. The real buffer has
// 64 bytes; `buf_size` is just the size claimed to the function.
TEST_P(MatterManualCodeMisuse, IsFatal) {
    static MisuseCase param;
    param = GetParam();
    sim::testing::boot_core([] {
        static char buffer[64];
        std::strcpy(buffer, param.code);
        matter_hyphenate_manual_code(buffer, param.buf_size);
    });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed")) << sim::testing::log_text();
}

// "1234567890a" has the right length of 11 and so fails on its last character. The 26-byte case
// has a valid code that would fit, but the size must be at least 27 whatever the code's length.
INSTANTIATE_TEST_SUITE_P(
    Codes, MatterManualCodeMisuse,
    ::testing::Values(MisuseCase{"TwelveDigits", "123456789012", 27},
                      MisuseCase{"TenDigits", "1234567890", 27},
                      MisuseCase{"NotDigits", "1234567890a", 27},
                      MisuseCase{"SmallBuffer", "12345678901", 26}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
