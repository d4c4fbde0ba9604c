// The whole-pack check of channel 5: every way a pack can be malformed is
// caught before a record is applied.
#include "ble_intercom_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/ble_pack_builder.h"

using ble_testing::PackBuilder;

namespace {

// A 255-byte value is the longest accepted, indexes 0 and 2 both lie below the limit of 3, and 478
// bytes after the last record do not fail the pack.
TEST(BleIntercomFrame, WellFormedPacksPass) {
    EXPECT_TRUE(PackBuilder().check(3));
    EXPECT_TRUE(PackBuilder().request(0, std::vector<uint8_t>(255, 7)).response(2).check(3));
    EXPECT_TRUE(PackBuilder().request(1, {1}).trailing(478).check(3));
}

struct Malformed {
    const char* what;
    std::vector<uint8_t> pack;
};

TEST(BleIntercomFrame, MalformedPacksFail) {
    // The cut lengths count a 4-byte head and a 9-byte record header: 4 + 5 leaves 5 of the 9
    // header bytes, and 4 + 9 + 2 leaves 2 of the 3 value bytes.
    std::vector<Malformed> cases = {
        {"shorter than the head", {1, 0, 0}},
        {"a record cut in its header", PackBuilder().request(0, {1, 2}).truncate(4 + 5).bytes()},
        {"a value past the end", PackBuilder().request(0, {1, 2, 3}).truncate(4 + 9 + 2).bytes()},
        {"more records counted than present", PackBuilder().response(0).count(2).bytes()},
        {"index at the count", PackBuilder().request(3, {1}).bytes()},
        {"frame type 0", PackBuilder().record(0, 0, 0, {}).bytes()},
        {"frame type 3", PackBuilder().record(0, 3, 0, {}).bytes()},
        {"an empty request", PackBuilder().request(0, {}).bytes()},
        {"a 256-byte request", PackBuilder().request(0, std::vector<uint8_t>(256, 1)).bytes()},
        {"a huge count", PackBuilder().count(0xFFFFFFFFu).bytes()},
    };
    for (const Malformed& c : cases) {
        EXPECT_FALSE(ble_intercom_service_data_check(c.pack.data(), c.pack.size(), 3)) << c.what;
    }
    // An absent pack, null with size 0, must be refused like a short one.
    EXPECT_FALSE(ble_intercom_service_data_check(nullptr, 0, 3));
}

}  // namespace
