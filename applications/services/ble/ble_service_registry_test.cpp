// The registry against a recording GATT server: the handles and attribute
// requests each service gives, lookups and the descriptor reset.
#include "ble_service_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ble_service.h"
#include "qoro/core/qoro_message_queue.h"
#include "sim/testing/core_support.h"
#include "testing/ble_service_fakes.h"

using sim::testing::log_contains;

namespace {

using Bytes = std::vector<uint8_t>;

// The recording shared by the tests and the two rsi_ble_* functions at the end of the file. A test
// sets the statuses and the first handle before it calls the registry, then reads back what was
// asked for.
struct GattServer {
    // Anything but zero makes rsi_ble_add_service return at once, with nothing recorded and its
    // response untouched.
    int32_t service_status = 0;
    // Handed back only after the request is recorded, so a refused attribute still shows up in
    // `attributes`.
    int32_t attribute_status = 0;
    // The start handle the next service is given. Each attribute with this handle or a higher one
    // moves it to just past that attribute.
    uint16_t next_start = 1;
    std::vector<uuid_t> services;
    std::vector<rsi_ble_req_add_att_t> attributes;
};

GattServer& server() {
    static GattServer instance;
    return instance;
}

// Both recordings are emptied before the body runs, so a test has to set its statuses and start
// handle inside the body. A value set before in_task would be lost.
void in_task(std::function<void()> body) {
    static bool done = false;
    server() = {};
    ble_testing::fakes() = {};
    sim::testing::boot_test_task(std::move(body), done);
    sim::testing::run_to(done);
}

// The channel is only an address: it points at an int, not at a real channel, and all services
// made here share it. The queue holds pointers to messages, not the messages themselves.
BleServiceObject* make_service(const BleServiceConfig* config) {
    static int channel;
    return ble_service_alloc(config, qoro_message_queue_alloc(6, sizeof(void*)),
                             reinterpret_cast<IntercomChannel*>(&channel));
}

// The first request recorded for the handle, or null. The pointer goes into the vector, so it is
// good only until another attribute is added or the recording is reset.
const rsi_ble_req_add_att_t* attribute_at(uint16_t handle) {
    for (const rsi_ble_req_add_att_t& attribute : server().attributes) {
        if (attribute.handle == handle) {
            return &attribute;
        }
    }
    return nullptr;
}

// Takes data_len bytes and no more, so the size of the result is the length the registry asked
// for.
Bytes value_of(const rsi_ble_req_add_att_t& attribute) {
    return Bytes(attribute.data, attribute.data + attribute.data_len);
}

// Handles count up from the start handle, which the service itself takes: 0x18 is the service,
// 0x19 and 0x1A the first characteristic, 0x1B and 0x1C the second with its descriptor at 0x1D,
// which pushes the third to 0x1E and 0x1F.
TEST(BleServiceRegistry, NordicUartHandlesAndAttributes) {
    in_task([] {
        server().next_start = 0x18;
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* nordic = make_service(&service_config[BleServiceIndexNordicUart]);
        ASSERT_TRUE(ble_service_registry_add_service_entry(registry, nordic));
        EXPECT_EQ(ble_service_get_handle(nordic), 0x18);
        ASSERT_EQ(server().services.size(), 1u);
        // The 128-bit form: s3 s2 s1 s0 s5 s4 s7 s6 s9 s8 s11 s10 s15 s14 s13 s12.
        const Bytes service_uuid = {0x01, 0x00, 0x40, 0x6E, 0xA3, 0xB5, 0x93, 0xF3,
                                    0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
        EXPECT_EQ(server().services[0].size, 16);
        EXPECT_EQ(std::memcmp(&server().services[0].val.val128, service_uuid.data(), 16), 0);

        struct Expected {
            uint16_t declaration, value;
            uint8_t properties;
        };
        // The properties are the GATT bits: 0x08 is write, 0x22 is read with indicate, 0x0A is
        // read with write. Only the one with indicate gets a descriptor.
        const Expected chars[] = {{0x19, 0x1A, 0x08}, {0x1B, 0x1C, 0x22}, {0x1E, 0x1F, 0x0A}};
        for (uint16_t i = 0; i < 3; ++i) {
            const rsi_ble_req_add_att_t* declaration = attribute_at(chars[i].declaration);
            ASSERT_NE(declaration, nullptr);
            EXPECT_EQ(declaration->config_bitmap, 0);
            EXPECT_EQ(declaration->att_uuid.val.val16, 0x2803);
            // This is the access to the declaration itself, which is read-only. The properties of
            // the characteristic travel in the first byte of the declaration's value.
            EXPECT_EQ(declaration->property, 0x02);
            Bytes uuid = service_uuid;
            // The characteristics' UUIDs differ from the service's only in the first byte: 02, 03
            // and 04 in place of 01.
            uuid[0] = static_cast<uint8_t>(0x02 + i);
            // Properties, a zero, then the value's handle with the low byte first; the first
            // declaration starts 08 00 1A 00. With the 16 bytes of the UUID it is 20 bytes long.
            Bytes expected = {chars[i].properties, 0x00, static_cast<uint8_t>(chars[i].value),
                              0x00};
            expected.insert(expected.end(), uuid.begin(), uuid.end());
            EXPECT_EQ(value_of(*declaration), expected);

            const rsi_ble_req_add_att_t* value = attribute_at(chars[i].value);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->config_bitmap, 0x11);
            EXPECT_EQ(value->property, chars[i].properties);
            EXPECT_EQ(std::memcmp(&value->att_uuid.val.val128, uuid.data(), 16), 0);
            EXPECT_EQ(ble_characteristic_get_handle(ble_service_get_char(nordic, i)),
                      chars[i].value);
            const BleServiceRegistryEntry* entry =
                ble_service_registry_get_service_entry(registry, chars[i].value);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->service, nordic);
            EXPECT_EQ(entry->char_index, i);
        }
        // The value is registered at its full 237 bytes although nothing has been written to it
        // yet; that stays under the limit of 240.
        EXPECT_EQ(value_of(*attribute_at(0x1A)).size(), 237u);
        const rsi_ble_req_add_att_t* cccd = attribute_at(0x1D);
        ASSERT_NE(cccd, nullptr);
        EXPECT_EQ(cccd->att_uuid.val.val16, 0x2902);
        EXPECT_EQ(cccd->property, 0x0A);
        EXPECT_EQ(cccd->config_bitmap, 0x11);
        // Two zero bytes: the peer starts out unsubscribed.
        EXPECT_EQ(value_of(*cccd), (Bytes{0, 0}));
        // A descriptor's handle leads to the same characteristic as the value handle just before
        // it.
        EXPECT_EQ(ble_service_registry_get_service_entry(registry, 0x1D)->char_index, 1u);
        // Three declarations, three values and one descriptor.
        EXPECT_EQ(server().attributes.size(), 7u);
        // The service's own handle, the three declarations and the first handle past the end
        // belong to no entry.
        for (uint16_t none : {0x18, 0x19, 0x1B, 0x1E, 0x20}) {
            EXPECT_EQ(ble_service_registry_get_service_entry(registry, none), nullptr) << none;
        }
    });
}

// Only the middle characteristic, with 0x12 for read and notify, gets a descriptor. From 40 the
// handles run 41 and 42, then 43, 44 and the descriptor 45, then 46 and 47.
TEST(BleServiceRegistry, HandlesFollowTheProperties) {
    in_task([] {
        static const BleCharacteristicConfig chars[] = {
            {0, {.Char_UUID_16 = 0x2A01}, 2, 0x02, 1, "a"},
            {1, {.Char_UUID_16 = 0x2A02}, 2, 0x12, 1, "b"},
            {2, {.Char_UUID_16 = 0x2A03}, 2, 0x0A, 1, "c"},
        };
        static const BleServiceConfig config = {{.Char_UUID_16 = 0x1234},
                                                2,
                                                BleServiceIndexBattery,
                                                3,
                                                chars,
                                                "Test",
                                                nullptr,
                                                nullptr};
        server().next_start = 40;
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* service = make_service(&config);
        ASSERT_TRUE(ble_service_registry_add_service_entry(registry, service));
        std::vector<uint16_t> handles;
        for (const rsi_ble_req_add_att_t& attribute : server().attributes) {
            handles.push_back(attribute.handle);
        }
        EXPECT_EQ(handles, (std::vector<uint16_t>{41, 42, 43, 44, 45, 46, 47}));
        // With a 16-bit UUID the declaration is 6 bytes long, and 0x2A02 is sent low byte first as
        // 02 2A.
        EXPECT_EQ(value_of(*attribute_at(43)), (Bytes{0x12, 0x00, 44, 0x00, 0x02, 0x2A}));
        EXPECT_EQ(attribute_at(45)->att_uuid.val.val16, 0x2902);
        EXPECT_EQ(ble_characteristic_get_handle(ble_service_get_char(service, 2)), 47);
    });
}

TEST(BleServiceRegistry, ValueLengthNeverExceeds240) {
    in_task([] {
        int handler;
        uint8_t data[255] = {};
        uuid_t uuid = {};
        uuid.size = 2;
        // Called directly, without a registered service: the handler only has to be some address.
        // The 255 bytes asked for are cut to 240.
        ble_service_registry_add_char_val_att(&handler, 5, uuid, 0x02, data, 255, 0x11);
        ASSERT_EQ(server().attributes.size(), 1u);
        EXPECT_EQ(server().attributes[0].data_len, 240);
        // Without data the length becomes 0, whatever length the caller gave.
        ble_service_registry_add_char_val_att(&handler, 6, uuid, 0x02, nullptr, 9, 0x11);
        EXPECT_EQ(server().attributes[1].data_len, 0);
    });
}

TEST(BleServiceRegistry, RefusedServiceStoresNothing) {
    in_task([] {
        server().service_status = -2;
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* battery = make_service(&service_config[BleServiceIndexBattery]);
        EXPECT_FALSE(ble_service_registry_add_service_entry(registry, battery));
        EXPECT_EQ(ble_service_get_service_handler(battery), nullptr);
        EXPECT_TRUE(server().attributes.empty());
        // Handle 3 would be the first value of an accepted service that starts at 1: the service
        // takes 1 and the declaration 2.
        EXPECT_EQ(ble_service_registry_get_service_entry(registry, 3), nullptr);
    });
}

// Handles are counted on past a refused attribute, so the second value is still at 6: service 1,
// declaration 2, value 3, descriptor 4, declaration 5, value 6. The status -5 is logged as 32 bits
// in hex, FFFFFFFB.
TEST(BleServiceRegistry, RefusedAttributeIsLoggedAndSkipped) {
    in_task([] {
        server().attribute_status = -5;
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* battery = make_service(&service_config[BleServiceIndexBattery]);
        EXPECT_TRUE(ble_service_registry_add_service_entry(registry, battery));
        EXPECT_TRUE(log_contains("Status: FFFFFFFB"));
        EXPECT_EQ(ble_characteristic_get_handle(ble_service_get_char(battery, 1)), 6);
    });
}

// Two services and both kinds of subscription, 1 for notify and 2 for indicate, so a reset that
// stops at the first service or looks for only one kind would fail.
TEST(BleServiceRegistry, ResetClearsEveryDescriptor) {
    in_task([] {
        BleServiceRegistry* registry = ble_service_registry_alloc();
        BleServiceObject* battery = make_service(&service_config[BleServiceIndexBattery]);
        BleServiceObject* nordic = make_service(&service_config[BleServiceIndexNordicUart]);
        ASSERT_TRUE(ble_service_registry_add_service_entry(registry, battery));
        ASSERT_TRUE(ble_service_registry_add_service_entry(registry, nordic));
        ble_characteristic_set_cccd_value(ble_service_get_char(battery, 0), 1);
        ble_characteristic_set_cccd_value(ble_service_get_char(battery, 1), 1);
        ble_characteristic_set_cccd_value(ble_service_get_char(nordic, 1), 2);
        ble_service_registry_reset_cccds(registry);
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(battery, 0)), 0);
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(battery, 1)), 0);
        EXPECT_EQ(ble_characteristic_get_cccd_value(ble_service_get_char(nordic, 1)), 0);
    });
}

}  // namespace

// The GATT server's side of the calls, recorded; handles run on from the last one used.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    // Has to come before the response is filled: the refusal test expects the service to be left
    // with a null handler.
    if (server().service_status != 0) {
        return server().service_status;
    }
    static int handler;
    server().services.push_back(service_uuid);
    response->serv_handler = &handler;
    response->start_handle = server().next_start;
    return 0;
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* request) {
    server().attributes.push_back(*request);
    // After the Nordic UART's last value at 0x1F the next service starts at 0x20. A lower handle
    // added later doesn't pull the start back.
    if (request->handle >= server().next_start) {
        server().next_start = static_cast<uint16_t>(request->handle + 1);
    }
    return server().attribute_status;
}
