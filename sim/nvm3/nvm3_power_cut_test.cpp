// Power cuts at every flash operation of a few writes: after the restart
// each key holds its old or its new value, never a mix, and every other
// object is intact.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "nvm3_test_support.h"

using nvm3_test::bytes;
using nvm3_test::read_object;

namespace {

// Each scenario names a setup, one operation and the value its key holds before and after. The
// sweep first runs the operation uncut to count its flash operations, then replays it from the
// same saved image with the cut at operation 1, 2 and so on up to that count. After each cut it
// restarts the store and compares the key and its bystanders with what they may hold. The flash,
// the store and the bystander map are shared state, which prepare() resets for each scenario.
nvm3_Handle_t* const h = nvm3_defaultHandle;

// What a key may hold: an object's bytes, a counter's value, or nothing.
struct Value {
    bool present = false;
    bool counter = false;
    uint32_t count = 0;
    std::vector<uint8_t> data;
    // Compares all four fields, so a counter never equals a data object, and an absent key equals
    // only a default Value.
    bool operator==(const Value&) const = default;
};

Value data_value(std::vector<uint8_t> data) { return {true, false, 0, std::move(data)}; }
Value counter_value(uint32_t count) { return {true, true, count, {}}; }

// Asks for the kind first, because a counter cannot be read as data. A failed lookup counts as an
// absent key, which is what the Delete scenario expects afterwards.
Value read_value(uint32_t key) {
    uint32_t type = 0;
    size_t size = 0;
    if (nvm3_getObjectInfo(h, key, &type, &size) != SL_STATUS_OK) {
        return {};
    }
    if (type == NVM3_OBJECTTYPE_COUNTER) {
        uint32_t count = 0;
        EXPECT_EQ(nvm3_readCounter(h, key, &count), SL_STATUS_OK);
        return counter_value(count);
    }
    return data_value(read_object(key));
}

// The operation runs once uncut and once more for each cut, so it must depend only on the flash
// contents and not on earlier runs.
struct Scenario {
    const char* name;
    std::function<void()> setup;  // builds the state before the cut
    std::function<sl_status_t()> operation;
    uint32_t key;  // the key the operation changes
    Value before;
    Value after;
};

// Differs from the bystander keys (0x87400 and 0x88000 upwards) and from 0x87300, which the sweep
// writes after each cut.
constexpr uint32_t kKey = 0x87510;

// Objects beside the one that changes, which must all survive.
std::map<uint32_t, Value> bystanders;

void write_bystanders(uint32_t count, size_t size) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = 0x88000 + i;
        const std::vector<uint8_t> data = bytes(size, static_cast<uint8_t>(i + 50));
        ASSERT_EQ(nvm3_writeData(h, key, data.data(), data.size()), SL_STATUS_OK);
        // Recorded only once the write has succeeded; the map is what expect_consistent() later
        // demands of the flash.
        bystanders[key] = data_value(data);
    }
    ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 1234), SL_STATUS_OK);
    bystanders[0x87400] = counter_value(1234);
}

void write_data(uint32_t key, const std::vector<uint8_t>& data) {
    ASSERT_EQ(nvm3_writeData(h, key, data.data(), data.size()), SL_STATUS_OK);
}

std::vector<Scenario> scenarios() {
    return {
        {"ReplaceLargest",
         [] {
             write_bystanders(3, 900);
             write_data(kKey, bytes(4092, 1));
         },
         [] { return nvm3_writeData(h, kKey, bytes(4092, 2).data(), 4092); }, kKey,
         data_value(bytes(4092, 1)), data_value(bytes(4092, 2))},
        {"CounterUpdate",
         [] {
             write_bystanders(4, 200);
             ASSERT_EQ(nvm3_writeCounter(h, kKey, 41), SL_STATUS_OK);
         },
         [] { return nvm3_writeCounter(h, kKey, 42); }, kKey, counter_value(41),
         counter_value(42)},
        {"WriteThatRepacks",
         [] {
             write_bystanders(5, 1000);
             write_data(kKey, bytes(2000, 3));
             // Rewrites up to the first repack: what it freed is less than
             // the largest write needs.
             const uint64_t erases = nwp_flash_counters().sectors_erased;
             for (uint8_t i = 0; nwp_flash_counters().sectors_erased == erases; ++i) {
                 // Keeps the loop finite should no repack come; it also bounds the seed at 60 + 59
                 // = 119, well within a byte.
                 ASSERT_LT(i, 60);
                 write_data(0x88000, bytes(1000, static_cast<uint8_t>(i + 60)));
                 // The map has to follow each rewrite, or the newest contents would later be
                 // reported as damage.
                 bystanders[0x88000] = data_value(bytes(1000, static_cast<uint8_t>(i + 60)));
             }
         },
         [] { return nvm3_writeData(h, kKey, bytes(4092, 4).data(), 4092); }, kKey,
         data_value(bytes(2000, 3)), data_value(bytes(4092, 4))},
        {"Delete",
         [] {
             write_bystanders(3, 300);
             write_data(kKey, bytes(118, 5));
         },
         [] { return nvm3_deleteObject(h, kKey); }, kKey, data_value(bytes(118, 5)), Value{}},
    };
}

class PowerCutSweep : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override { scenario_ = scenarios()[GetParam()]; }

    // The state before the operation, on a fresh flash; its image.
    std::vector<uint8_t> prepare() {
        // Objects of an earlier scenario are not on the fresh flash, so leaving them in the map
        // would make every check fail.
        bystanders.clear();
        nvm3_test::fresh_flash();
        EXPECT_EQ(nvm3_initDefault(), SL_STATUS_OK);
        scenario_.setup();
        EXPECT_EQ(read_value(scenario_.key), scenario_.before);
        // The return type makes this a copy, so later writes to the region do not alter the saved
        // image.
        return nwp_flash_region_bytes(NwpFlashRegionIdNvm3);
    }

    void expect_consistent(uint64_t cut, bool* was_new) {
        const Value value = read_value(scenario_.key);
        *was_new = value == scenario_.after;
        EXPECT_TRUE(value == scenario_.before || value == scenario_.after)
            << scenario_.name << ": cut at operation " << cut << " left a mix";
        for (const auto& [key, expected] : bystanders) {
            EXPECT_EQ(read_value(key), expected) << scenario_.name << ": cut at " << cut
                                                 << " damaged key " << std::hex << key;
        }
    }

    Scenario scenario_;
};

TEST_P(PowerCutSweep, EveryCutLeavesTheOldOrTheNewValue) {
    const std::vector<uint8_t> image = prepare();
    const bool repacks = std::string(scenario_.name) == "WriteThatRepacks";
    uint64_t operations_without_cut = 0;
    {
        // The operation counter already includes the setup's work, so only the difference from
        // here on belongs to the operation.
        const uint64_t start = nwp_flash_operations();
        const uint64_t erases = nwp_flash_counters().sectors_erased;
        ASSERT_EQ(scenario_.operation(), SL_STATUS_OK);
        operations_without_cut = nwp_flash_operations() - start;
        if (repacks) {
            // Without an erase the scenario would pass while leaving the repack path uncovered.
            ASSERT_GT(nwp_flash_counters().sectors_erased, erases) << "the write did not repack";
        }
    }
    ASSERT_GT(operations_without_cut, 0u);
    bool seen_new = false;
    // An operation that takes 5 flash operations is cut five times, at 1 to 5. Even the cut at the
    // last one must make the call fail.
    for (uint64_t cut = 1; cut <= operations_without_cut; ++cut) {
        // The order matters: the image goes back first, then the power, and only then does the
        // store restart, so that what it holds in RAM comes from the restored flash and not from
        // the previous cut.
        nwp_flash_region_bytes(NwpFlashRegionIdNvm3) = image;
        nwp_flash_power_restore();
        ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
        nwp_flash_power_cut_after(cut);
        EXPECT_NE(scenario_.operation(), SL_STATUS_OK) << "cut at " << cut;
        // A failed status alone could also be an ordinary refusal; this shows that the cut really
        // happened.
        ASSERT_TRUE(nwp_flash_power_was_cut()) << cut;
        // The next boot, on what the cut left.
        nwp_flash_power_restore();
        ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK) << cut;
        bool was_new = false;
        expect_consistent(cut, &was_new);
        if (was_new) {
            seen_new = true;
        } else {
            // Once the new value has been seen, no later cut may lose it.
            EXPECT_FALSE(seen_new) << "cut at " << cut << " brought the old value back";
        }
        // The store the cut left goes on working, and a second boot agrees.
        ASSERT_EQ(nvm3_writeData(h, 0x87300, bytes(64, 77).data(), 64), SL_STATUS_OK) << cut;
        ASSERT_EQ(nvm3_test::restart(), SL_STATUS_OK);
        EXPECT_EQ(read_object(0x87300), bytes(64, 77)) << cut;
        expect_consistent(cut, &was_new);
        // One broken cut is enough to diagnose, and later ones would mostly repeat its messages.
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(nwp_flash_violations(), 0u);
    EXPECT_EQ(nwp_flash_counters().words_needing_erase, 0u);
}

// The range excludes its end, so it yields indices 0 to 3 and must grow together with scenarios():
// a fifth entry would otherwise never run.
INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCutSweep, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(scenarios()[info.param].name);
                         });

}  // namespace
