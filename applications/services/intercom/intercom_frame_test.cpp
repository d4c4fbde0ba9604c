// The frame format: the check, validity, building, the meta frames on the
// wire and the channel names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intercom_frame.h"
#include "sim/testing/core_support.h"

namespace {

// Because the struct is packed, an index in the result is also the byte's offset on the wire. The
// count is not checked, so it must not exceed the 1024 bytes of the frame.
std::vector<uint8_t> bytes_of(const IntercomFrame& frame, size_t count) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&frame);
    return std::vector<uint8_t>(raw, raw + count);
}

IntercomFrame meta_frame(uint8_t type, uint8_t channel_id) {
    const IntercomMetaFrame meta = {type, {channel_id}};
    IntercomFrame frame;
    // Filling with 0xA5 first means that the bytes compared later come from the build and not from
    // memory that happened to match.
    std::memset(&frame, 0xA5, sizeof(frame));
    intercom_build_frame(&frame, IntercomChannelIdMax, &meta, sizeof(meta));
    return frame;
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        // The factor 7 is odd, so the values repeat only after 256 bytes and neighbours differ:
        // index 36 gives 255 and index 37 wraps to 6. A shifted or misplaced copy therefore shows
        // up.
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

struct CrcCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    // A std::string carries its own length, so zero bytes count as input; the three-zero case
    // would be empty if its length came from a terminator.
    std::string input;
    uint16_t crc;
};

class IntercomFrameCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(IntercomFrameCrc, MatchesTheCatalogueValue) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(intercom_crc16(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()),
              c.crc);
}

// Empty input and zeros share the result 0 because the CRC starts at 0 and a zero byte leaves it
// there. A different initial value or a final XOR would break both cases.
INSTANTIATE_TEST_SUITE_P(
    IntercomCrcVectors, IntercomFrameCrc,
    ::testing::Values(CrcCase{"check_value", "123456789", 0xEF6F}, CrcCase{"empty", "", 0x0000},
                      CrcCase{"zeros", std::string(3, '\0'), 0x0000},
                      // x^16 mod (x^16 + x^2 + x + 1) for a lone 0x01 byte: 0x0007.
                      CrcCase{"one", std::string(1, '\x01'), 0x0007}),
    [](const ::testing::TestParamInfo<CrcCase>& info) { return std::string(info.param.name); });

// The constexpr form gives the same value at compile time.
constexpr uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
// The digits are an array of characters, not a string literal, so sizeof is 9 and no terminator
// enters the CRC.
static_assert(intercom_crc16(kDigits, sizeof(kDigits)) == 0xEF6F);

struct MetaCase {
    const char* name;
    uint8_t type;
    uint8_t channel_id;
    std::vector<uint8_t> start;
    uint16_t check;
};

class IntercomFrameMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(IntercomFrameMeta, OnTheWire) {
    const MetaCase& c = GetParam();
    const IntercomFrame frame = meta_frame(c.type, c.channel_id);
    // Five bytes are all that the check covers here: a 3-byte header (channel 11, then size 2 with
    // its low byte first) and the 2 meta bytes.
    EXPECT_EQ(bytes_of(frame, 5), c.start);
    EXPECT_EQ(intercom_frame_get_checksum(&frame), c.check);
    const auto* raw = reinterpret_cast<const uint8_t*>(&frame);
    // The check is stored low byte first: 0x2EE5 for the heartbeat puts 0xE5 at offset 1022 and
    // 0x2E at 1023.
    EXPECT_EQ(raw[1022], c.check & 0xFF);
    EXPECT_EQ(raw[1023], c.check >> 8);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

INSTANTIATE_TEST_SUITE_P(IntercomMetaFrames, IntercomFrameMeta,
                         ::testing::Values(MetaCase{"heartbeat",
                                                    IntercomMetaFrameTypeHeartbeat,
                                                    0,
                                                    {0x0B, 0x02, 0x00, 0x01, 0x00},
                                                    0x2EE5},
                                           MetaCase{"channel_ready_5",
                                                    IntercomMetaFrameTypeChannelReady,
                                                    5,
                                                    {0x0B, 0x02, 0x00, 0x00, 0x05},
                                                    0x29FE}),
                         [](const ::testing::TestParamInfo<MetaCase>& info) {
                             return std::string(info.param.name);
                         });

// With size 0 only the three zero header bytes are covered; their CRC is 0, which equals the zero
// check field.
TEST(IntercomFrameValidity, ZerosAreAnEmptyFrameOnChannelZero) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(intercom_frame_get_checksum(&frame), 0);
}

TEST(IntercomFrameValidity, TheLargestSizeIsValidAndAnyLargerOneIsNotWhateverItsCheck) {
    IntercomFrame frame;
    const std::vector<uint8_t> data = pattern(INTERCOM_FRAME_DATA_SIZE);
    ASSERT_EQ(intercom_build_frame(&frame, 2, data.data(), data.size()), 1019u);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    // The sizes start at 1020, the first value past the limit, and end at the largest that the
    // 16-bit field can hold.
    for (uint16_t size : {1020, 1021, 2000, 0xFFFF}) {
        frame.data_size = size;
        // Even a check computed over what the size covers does not make it valid,
        // and computing it reads no byte beyond the frame.
        frame.check = intercom_frame_get_checksum(&frame);
        EXPECT_FALSE(intercom_frame_is_valid(&frame)) << size;
        // The covered length is capped at 3 + 1019 = 1022 bytes, which ends just before the check
        // field, so storing the check does not alter its own input.
        EXPECT_EQ(frame.check, intercom_crc16(reinterpret_cast<const uint8_t*>(&frame), 1022));
    }
}

TEST(IntercomFrameValidity, TheTailIsNotCoveredAndEveryCoveredByteIs) {
    IntercomFrame frame;
    const std::vector<uint8_t> data = pattern(40);
    intercom_build_frame(&frame, 4, data.data(), data.size());
    IntercomFrame changed = frame;
    // The tail runs from offset 43, after the header and 40 data bytes, to 1021; the check field
    // at 1022 is left alone.
    for (size_t at = 3 + 40; at < 1022; ++at) {
        reinterpret_cast<uint8_t*>(&changed)[at] ^= 0x5A;
    }
    EXPECT_EQ(intercom_frame_get_checksum(&changed), frame.check);
    EXPECT_TRUE(intercom_frame_is_valid(&changed));
    for (size_t at = 0; at < 3 + 40; ++at) {
        // Starting again from the good frame leaves exactly one altered byte per round. Offsets 1
        // and 2 hold the size, so flipping them also moves the end of the covered range: 40
        // becomes 41 or 296.
        changed = frame;
        reinterpret_cast<uint8_t*>(&changed)[at] ^= 0x01;
        EXPECT_FALSE(intercom_frame_is_valid(&changed)) << "byte " << at;
    }
    changed = frame;
    changed.check ^= 0x8000;
    EXPECT_FALSE(intercom_frame_is_valid(&changed));
}

TEST(IntercomFrameBuild, PlacesAtMost1019BytesAndReturnsTheCount) {
    IntercomFrame frame;
    const std::vector<uint8_t> data = pattern(1500);
    // Of the 1500 bytes offered, 481 are left out; the return value is how a caller learns where
    // the remaining data starts.
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdWifiData, data.data(), data.size()),
              1019u);
    EXPECT_EQ(frame.channel_id, IntercomChannelIdWifiData);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_EQ(std::memcmp(frame.data, data.data(), 1019), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrameBuild, FromNothingGivesAnEmptyFrameWhoseCheckCoversTheHeader) {
    IntercomFrame frame;
    std::memset(&frame, 0xEE, sizeof(frame));
    const uint8_t unused = 0;
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdDebug, &unused, 0), 0u);
    const uint8_t header[] = {IntercomChannelIdDebug, 0, 0};
    EXPECT_EQ(frame.data_size, 0);
    // Over the header 0x0A, 0, 0 the CRC goes 0x0036, 0x3600, 0x0082, so even an empty frame
    // carries a check that depends on its channel.
    EXPECT_EQ(frame.check, intercom_crc16(header, sizeof(header)));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

// An earlier frame's bytes (key material among them) are never sent again.
TEST(IntercomFrameBuild, ZeroesTheTailThatAnEarlierLongerFrameLeft) {
    IntercomFrame frame;
    const std::vector<uint8_t> secret(INTERCOM_FRAME_DATA_SIZE, 0x5C);
    // This fills the whole data field, so the 10-byte build into the same frame has 1009 old bytes
    // to clear.
    intercom_build_frame(&frame, IntercomChannelIdCryptoBackup, secret.data(), secret.size());
    const std::vector<uint8_t> data = pattern(10);
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdCli, data.data(), data.size()), 10u);
    // The tail has to be compared directly: the check covers only the first 13 bytes, so the frame
    // would still be valid with old data behind them.
    EXPECT_EQ(std::vector<uint8_t>(frame.data + 10, frame.data + INTERCOM_FRAME_DATA_SIZE),
              std::vector<uint8_t>(INTERCOM_FRAME_DATA_SIZE - 10, 0));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrameNames, EveryServiceChannelHasItsName) {
    const std::vector<std::string> expected = {"Input",  "Wifi",   "WifiData",     "StatusLights",
                                               "Cli",    "Ble",    "CryptoBackup", "TlsCrypto",
                                               "Matter", "SlInfo", "Debug"};
    for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
        // The expected names stand in channel-number order, and the std::string operand makes this
        // compare text rather than pointers.
        EXPECT_EQ(intercom_channel_get_name(id), expected[id]);
    }
}

TEST(IntercomFrameNames, TheMetaChannelHasNoNameAndAskingIsFatal) {
    // Id 11 is one past the last name, so the assertion has to fire before the table is indexed.
    sim::testing::boot_core([] { (void)intercom_channel_get_name(IntercomChannelIdMax); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_assert failed"));
}

}  // namespace
