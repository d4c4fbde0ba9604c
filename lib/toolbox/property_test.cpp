/*
 * Runs the emitter with a callback that records each pair in the fixture, then compares the
 * recorded list. One context serves several calls within a test, which shows whether text from an
 * earlier key or value leaks into a later one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolbox/property.h"

namespace {

struct Pair {
    // Owned copies, since the emitter reuses its strings from call to call.
    std::string key;
    std::string value;
    bool last;
    void* context;
    bool operator==(const Pair& other) const {
        return key == other.key && value == other.value && last == other.last &&
               context == other.context;
    }
};

class ToolboxProperty : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx.key = qoro_string_alloc();
        ctx.value = qoro_string_alloc();
        // A lambda without captures converts to the plain function pointer that `out` needs, so
        // the fixture has to arrive through `context`.
        ctx.out = [](const char* key, const char* value, bool last, void* context) {
            static_cast<ToolboxProperty*>(context)->pairs.push_back({key, value, last, context});
        };
        ctx.sep = '.';
        ctx.last = false;
        ctx.context = this;
    }
    void TearDown() override {
        qoro_string_free(ctx.key);
        qoro_string_free(ctx.value);
    }
    PropertyValueContext ctx;
    std::vector<Pair> pairs;
};

TEST_F(ToolboxProperty, JoinsPartsAndFormatsTheValue) {
    // The count 3 covers the texts up to "mac"; the three numbers after it belong to the format.
    property_value_out(&ctx, "%02x:%02x:%02x", 3, "sl", "wifi", "mac", 0xA0, 0x0B, 0xFF);
    ctx.sep = '_';
    ctx.last = true;
    // %lu reads an unsigned long, and a variable argument is not converted to match, hence the
    // cast.
    property_value_out(&ctx, "%lu", 2, "m4", "ram", static_cast<unsigned long>(327680));
    EXPECT_THAT(pairs, ::testing::ElementsAre(Pair{"sl.wifi.mac", "a0:0b:ff", false, this},
                                              Pair{"m4_ram", "327680", true, this}));
}

TEST_F(ToolboxProperty, WithoutAFormatTheNextArgumentIsTheValue) {
    qoro_string_set_str(ctx.value, "stale");
    property_value_out(&ctx, nullptr, 2, "firmware", "branch", "main");
    EXPECT_THAT(pairs, ::testing::ElementsAre(Pair{"firmware.branch", "main", false, this}));
    EXPECT_STREQ(qoro_string_get_cstr(ctx.value), "stale");  // not used
}

TEST_F(ToolboxProperty, KeyStartsAfreshOnEveryCall) {
    property_value_out(&ctx, nullptr, 3, "a_rather_long", "key", "first", "1");
    property_value_out(&ctx, nullptr, 1, "short", "2");
    // With no parts the key is empty and the first argument is already the value.
    property_value_out(&ctx, nullptr, 0, "3");
    // Stops the test here on a wrong count, before the indexing below.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].key, "a_rather_long.key.first");
    EXPECT_EQ(pairs[1].key, "short");
    EXPECT_EQ(pairs[2].key, "");
    EXPECT_EQ(pairs[2].value, "3");
}

}  // namespace
