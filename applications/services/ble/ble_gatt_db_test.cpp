// The GATT database's tables: positions match indexes, and the stored
// UUIDs and initial values are the ones a central will see.
#include "ble_gatt_db.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Code that indexes the tables directly relies on each stored index being equal to its position,
// so a row inserted in the wrong place fails here.
TEST(BleGattDb, IndexesMatchPositions) {
    size_t characteristics = 0;
    for (size_t i = 0; i < BleServiceIndexCount; ++i) {
        const BleServiceConfig& service = service_config[i];
        EXPECT_EQ(service.index, i) << service.name;
        EXPECT_NE(service.init, nullptr) << service.name;
        for (uint8_t c = 0; c < service.char_count; ++c) {
            EXPECT_EQ(service.char_configs[c].intercom_index, c) << service.char_configs[c].name;
        }
        characteristics += service.char_count;
    }
    // 2 + 1 + 3 + 2 + 3 + 2 over the six services. A new characteristic changes this sum, and also
    // the handles after it that the end-to-end test spells out.
    EXPECT_EQ(characteristics, 13u);
}

TEST(BleGattDb, UuidsAreStoredAsWritten) {
    const BleServiceConfig& nordic = service_config[BleServiceIndexNordicUart];
    const uint8_t nordic_service[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                        0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
    EXPECT_EQ(nordic.uuid_size, 16u);
    EXPECT_EQ(std::memcmp(nordic.uuid.Char_UUID_128, nordic_service, 16), 0);
    // The fourth byte is what tells the Nordic members apart: 0x01 for the service, 0x02 to 0x04
    // for its characteristics.
    EXPECT_EQ(nordic.char_configs[2].uuid.Char_UUID_128[3], 0x04);

    const BleServiceConfig& hm10 = service_config[BleServiceIndexHm10Uart];
    const uint8_t hm10_tx[16] = {0x00, 0x00, 0xFF, 0xE1, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    EXPECT_EQ(std::memcmp(hm10.char_configs[1].uuid.Char_UUID_128, hm10_tx, 16), 0);

    const BleServiceConfig& battery = service_config[BleServiceIndexBattery];
    EXPECT_EQ(battery.uuid_size, 2u);
    EXPECT_EQ(battery.uuid.Char_UUID_16, 0x180F);
    // The low byte of 0x180F comes first in memory, and the bytes beyond the first two read as
    // zero.
    EXPECT_EQ(battery.uuid.Char_UUID_128[0], 0x0F);
    EXPECT_EQ(battery.uuid.Char_UUID_128[2], 0x00);
    EXPECT_EQ(battery.char_configs[1].uuid.Char_UUID_16, 0x2BED);
}

// The properties are compared as plain numbers, not through the macros, so a changed macro is
// noticed too. For example, 0x22 is read 0x02 plus indicate 0x20, and 0x0A is read 0x02 plus write
// 0x08.
TEST(BleGattDb, PropertiesAndInitialSizes) {
    const BleServiceConfig& nordic = service_config[BleServiceIndexNordicUart];
    EXPECT_EQ(nordic.char_configs[0].char_properties, 0x08);
    EXPECT_EQ(nordic.char_configs[1].char_properties, 0x22);
    EXPECT_EQ(nordic.char_configs[2].char_properties, 0x0A);
    EXPECT_EQ(nordic.char_configs[1].initial_data_size, 237);
    EXPECT_EQ(service_config[BleServiceIndexGenericAttribute].char_configs[0].char_properties,
              0x20);
    EXPECT_EQ(service_config[BleServiceIndexGenericAttribute].char_configs[0].initial_data_size, 4);
    EXPECT_EQ(service_config[BleServiceIndexHm10Uart].char_configs[1].char_properties, 0x12);
    // Device Name starts with no value of its own; its content arrives later as an update.
    EXPECT_EQ(service_config[BleServiceIndexGenericAccess].char_configs[0].initial_data_size, 0);
}

}  // namespace
