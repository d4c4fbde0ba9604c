// The registry: segments walked in order, only the whole walk's last
// property marked last.
#include "device_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/testing/core_support.h"

namespace {

struct Seen {
    std::string key;
    bool last;
};

// Filled by the callback and read by the tests through query(); its address doubles as the context
// that must come through the registry's filter unchanged.
std::vector<Seen> seen;

void record(const char* key, const char*, bool last, void* context) {
    EXPECT_EQ(context, &seen);
    seen.push_back({key, last});
}

// Emits the keys of its context, the final one marked last in its segment.
void segment(PropertyValueCallback out, char, void* segment_context, void* out_context) {
    // The context points at the caller's key list, so an empty list emits nothing and marks
    // nothing last.
    const auto* keys = static_cast<const std::vector<std::string>*>(segment_context);
    for (size_t i = 0; i < keys->size(); ++i) {
        out((*keys)[i].c_str(), "v", i + 1 == keys->size(), out_context);
    }
}

std::vector<Seen> query(const std::vector<std::vector<std::string>>& segments) {
    seen.clear();
    bool done = false;
    sim::testing::boot_threads([&] {
        DeviceInfo* dev_info = device_info_alloc();
        for (const auto& keys : segments) {
            // The registry is given only a pointer to the keys, so they must outlive the walk. The
            // cast is there because the context is a plain void pointer; the producer only reads
            // through it.
            device_info_register_segment(dev_info, segment, const_cast<std::vector<std::string>*>(&keys));
        }
        device_info_query(dev_info, record, '_', &seen);
        // Set after the walk, so once it is true every property has been recorded.
        done = true;
    });
    sim::testing::run_to(done);
    return seen;
}

TEST(DeviceInfo, OneSegmentOfThreeMarksOnlyTheThird) {
    const std::vector<Seen> got = query({{"a", "b", "c"}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].last);
    EXPECT_FALSE(got[1].last);
    EXPECT_TRUE(got[2].last);
}

TEST(DeviceInfo, AnEarlierSegmentsLastIsNotTheWalksLast) {
    const std::vector<Seen> got = query({{"a", "b"}, {"c"}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].key, "a");
    EXPECT_EQ(got[2].key, "c");
    // "b" is the last of its segment, but that is segment 0 of 2 and 0 + 1 is not 2, so the filter
    // clears the flag.
    EXPECT_FALSE(got[1].last);
    EXPECT_TRUE(got[2].last);
}

}  // namespace
