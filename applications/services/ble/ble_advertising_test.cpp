// The advertising set against recording processor calls: the call order of
// a start, the open and bonded data, parameters and names, and which
// failures stop a start.
#include "ble_advertising.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "sim/testing/core_support.h"
#include "testing/ble_radio_fake.h"

using ble_testing::Bytes;
using ble_testing::radio;
using sim::testing::log_contains;

namespace {

// Clears the radio record and then runs the body on a simulated thread. The body is kept in a
// static because the lambda given to boot_threads captures nothing and has to find it there.
void in_thread(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    radio() = {};
    stored = std::move(body);
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    sim::testing::run_to(done, 60 * sim::kSecond);
}

// Rebuilds the parameter structure from the raw bytes the fake recorded. Copying avoids reading a
// byte buffer through a pointer of another type.
rsi_ble_ae_adv_params_t params_of(const ble_testing::RadioCall& call) {
    rsi_ble_ae_adv_params_t params;
    std::memcpy(&params, call.bytes.data(), sizeof(params));
    return params;
}

// The data of the advertising (1) or scan-response (3) call.
Bytes data_of(uint8_t type) {
    // Returns the first match, so a test that starts more than once has to clear the recorded
    // calls in between or it would look at old data.
    for (const auto& call : radio().named("set_ae_data")) {
        if (call.args[0] == type) {
            return call.bytes;
        }
    }
    // Tells a call that was not made from one made with empty data, as both return empty bytes and
    // the bonded test expects just that for the scan response.
    ADD_FAILURE() << "no data of type " << int(type);
    return {};
}

// Six different bytes, so a reversed or shifted address would show, and an address type of 1,
// which a zeroed structure could not produce by accident.
rsi_bt_event_le_security_keys_t identity_key() {
    rsi_bt_event_le_security_keys_t key = {};
    const uint8_t identity[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
    std::memcpy(key.Identity_addr, identity, 6);
    key.Identity_addr_type = 1;
    return key;
}

// Split low byte first, the order on air, and taken from the macro so the expected data follows a
// build that sets another identifier.
const uint8_t kCompanyLow = BLE_ADVERTISE_COMPANY_ID & 0xFF;
const uint8_t kCompanyHigh = BLE_ADVERTISE_COMPANY_ID >> 8;

// Walks an open start from end to end: call order, exact bytes on air, parameters, scan settings
// and the enable record.
TEST(BleAdvertising, OpenModePublishesTheTemplateAndTheName) {
    in_thread([] {
        BleAdvertiseContext* set = ble_advertise_alloc();
        ble_advertise_set_name(set, "Zorvik");
        rsi_bt_event_le_security_keys_t key = identity_key();
        ASSERT_TRUE(ble_advertise_start(set, false, &key));
        // Comparing the whole list also proves that open mode adds nobody to the accept list and
        // that the enable comes last.
        const std::vector<std::string> order = {"clear_acceptlist", "set_ae_params",
                                                "ae_set_scan_params", "set_ae_data",
                                                "set_ae_data", "start_ae_advertising"};
        EXPECT_EQ(radio().names(), order);
        // Four blocks: 02 01 06 the flags, 03 02 8A 30 the service class, 03 19 80 08 the
        // appearance, and 03 FF with the company identifier; 3 + 4 + 4 + 4 = 15 bytes.
        EXPECT_EQ(data_of(1), (Bytes{0x02, 0x01, 0x06, 0x03, 0x02, 0x8A, 0x30, 0x03, 0x19, 0x80,
                                     0x08, 0x03, 0xFF, kCompanyLow, kCompanyHigh}));
        // Length 7 is the type byte plus six letters; neither a terminator nor the zeroed rest of
        // the name array is sent.
        EXPECT_EQ(data_of(3), (Bytes{0x07, 0x09, 'Z', 'o', 'r', 'v', 'i', 'k'}));
        for (const auto& call : radio().named("set_ae_data")) {
            EXPECT_EQ(call.args[1], 0);  // handle
            EXPECT_EQ(call.args[2], 3);  // complete data
            EXPECT_EQ(call.args[3], 1);  // fragment preference
        }
        rsi_ble_ae_adv_params_t params = params_of(*radio().last("set_ae_params"));
        EXPECT_EQ(params.adv_event_prop, 0x0013);
        EXPECT_EQ(params.primary_adv_intterval_min, 0x100u);
        EXPECT_EQ(params.primary_adv_intterval_max, 0x200u);
        EXPECT_EQ(params.primary_adv_chnl_map, 7);
        EXPECT_EQ(params.own_addr_type, 0);
        EXPECT_EQ(params.adv_filter_policy, 0);
        EXPECT_EQ(params.adv_tx_power, 0x7F);
        EXPECT_EQ(params.primary_adv_phy, 1);
        EXPECT_EQ(params.sec_adv_phy, 1);
        // The key passed in holds a real-looking address, so zeros here show that open mode does
        // not copy it.
        EXPECT_EQ(Bytes(params.peer_dev_addr, params.peer_dev_addr + 6), Bytes(6, 0));
        rsi_ble_ae_set_scan_params_t scan;
        std::memcpy(&scan, radio().last("ae_set_scan_params")->bytes.data(), sizeof(scan));
        EXPECT_EQ(scan.ScanParams[0].ScanType, 1);
        EXPECT_EQ(scan.ScanParams[0].ScanInterval, 0x100);
        EXPECT_EQ(scan.ScanParams[0].ScanWindow, 0x50);
        // A zero here shows that just the first entry of the scan settings is filled.
        EXPECT_EQ(scan.ScanParams[1].ScanInterval, 0);
        rsi_ble_ae_adv_enable_t enable;
        std::memcpy(&enable, radio().last("start_ae_advertising")->bytes.data(), sizeof(enable));
        EXPECT_EQ(enable.enable, 1);
        EXPECT_EQ(enable.no_of_sets, 1);
        EXPECT_EQ(enable.duration, 0);
        // The 8 comes from the fake through selected_tx_power, since the code itself starts that
        // variable at 0.
        EXPECT_TRUE(log_contains("Setting AE params successful and selected TX Power is 8 dbm"));
        EXPECT_TRUE(log_contains("Start advertising..."));
    });
}

// Covers the empty name, a single character, both sides of the limit (29 kept, 30 shortened) and a
// name far beyond it. Reusing one context also shows that a shorter name leaves nothing of the one
// before.
TEST(BleAdvertising, NamesLongerThan29CharactersEndInDots) {
    struct Case {
        std::string name;
        std::string advertised;
    };
    const std::string n29 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabc";
    const Case cases[] = {
        {"", ""},
        {"Z", "Z"},
        {n29, n29},
        {n29 + "d", n29.substr(0, 26) + "..."},
        {std::string(80, 'x'), std::string(26, 'x') + "..."},
    };
    in_thread([&cases] {
        BleAdvertiseContext* set = ble_advertise_alloc();
        // A zeroed key is enough, because open mode requires the pointer but does not read the
        // record.
        rsi_bt_event_le_security_keys_t key = {};
        for (const Case& c : cases) {
            // Needed because data_of returns the first match, which would otherwise be the name
            // from the first case.
            radio().calls.clear();
            ble_advertise_set_name(set, c.name.c_str());
            ASSERT_TRUE(ble_advertise_start(set, false, &key));
            // The length byte runs from 1 for the empty name, where just the type follows, to 30
            // for 29 characters.
            Bytes expected = {static_cast<uint8_t>(c.advertised.size() + 1), 0x09};
            expected.insert(expected.end(), c.advertised.begin(), c.advertised.end());
            EXPECT_EQ(data_of(3), expected) << c.name;
        }
    });
    EXPECT_TRUE(log_contains("New device name: " + std::string(26, 'x') + "..., size: 29"));
}

// The same name is set as in the open test, so its absence from the data is due to the mode and
// not to a missing name.
TEST(BleAdvertising, BondedModeAcceptsOnlyTheBondAndHidesTheName) {
    in_thread([] {
        BleAdvertiseContext* set = ble_advertise_alloc();
        ble_advertise_set_name(set, "Zorvik");
        rsi_bt_event_le_security_keys_t key = identity_key();
        ASSERT_TRUE(ble_advertise_start(set, true, &key));
        const ble_testing::RadioCall* accept = radio().last("addto_acceptlist");
        ASSERT_NE(accept, nullptr);
        EXPECT_EQ(accept->bytes, Bytes(key.Identity_addr, key.Identity_addr + 6));
        EXPECT_EQ(accept->args[0], 1);
        // Index 1 puts the entry right after the clearing call; added any earlier, the bond would
        // be wiped again.
        EXPECT_EQ(radio().names()[1], "addto_acceptlist");
        rsi_ble_ae_adv_params_t params = params_of(*radio().last("set_ae_params"));
        EXPECT_EQ(params.own_addr_type, 2);
        EXPECT_EQ(params.adv_filter_policy, 3);
        EXPECT_EQ(params.peer_addr_type, 1);
        EXPECT_EQ(Bytes(params.peer_dev_addr, params.peer_dev_addr + 6),
                  Bytes(key.Identity_addr, key.Identity_addr + 6));
        // The first 7 bytes of the open data, without appearance and manufacturer.
        EXPECT_EQ(data_of(1), (Bytes{0x02, 0x01, 0x06, 0x03, 0x02, 0x8A, 0x30}));
        EXPECT_EQ(data_of(3), Bytes{});
    });
}

// Makes the preparing calls fail first and then the enable, to show which status reaches the
// caller.
TEST(BleAdvertising, OnlyTheFinalEnableDecidesAStart) {
    in_thread([] {
        BleAdvertiseContext* set = ble_advertise_alloc();
        rsi_bt_event_le_security_keys_t key = identity_key();
        radio().fail("clear_acceptlist", -1);
        radio().fail("addto_acceptlist", -2);
        radio().fail("set_ae_params", -3);
        radio().fail("ae_set_scan_params", -4);
        // Both data calls of the start are meant to fail, as the two log checks with the same
        // status below require.
        radio().fail("set_ae_data", -5, 2);
        EXPECT_TRUE(ble_advertise_start(set, true, &key));
        // Statuses are logged as 32-bit two's complement, so -3 reads 0xFFFFFFFD.
        EXPECT_TRUE(log_contains("set ae params failed with 0xFFFFFFFD"));
        EXPECT_TRUE(log_contains("set ae scan params failed with 0xFFFFFFFC"));
        EXPECT_TRUE(log_contains("set advertise data failed with 0xFFFFFFFB"));
        EXPECT_TRUE(log_contains("set scan response data failed with 0xFFFFFFFB"));

        radio().fail("start_ae_advertising", -7);
        // The second start runs in open mode, so the enable's status decides there too.
        EXPECT_FALSE(ble_advertise_start(set, false, &key));
        EXPECT_TRUE(log_contains("Failed to start advertising: 0xFFFFFFF9"));

        radio().calls.clear();
        EXPECT_TRUE(ble_advertise_stop(set));
        // Stop goes through the same radio call as start; the first argument is the enable flag, 0
        // here.
        EXPECT_EQ(radio().last("start_ae_advertising")->args[0], 0);
        radio().fail("start_ae_advertising", -8);
        EXPECT_FALSE(ble_advertise_stop(set));
        EXPECT_TRUE(log_contains("Failed to stop advertising: 0xFFFFFFF8"));
    });
}

}  // namespace
