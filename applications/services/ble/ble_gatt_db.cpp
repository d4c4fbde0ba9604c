/*
 * Holds the constant table of GATT services and characteristics, together with the hooks that the
 * table names for each service. Each service_config row points to its own characteristic array,
 * and its position is the index by which channel 5 addresses the service. Most hooks just report
 * success; the generic access init does real work by registering a callback on Device Name. From
 * then on, an update of that value is turned into a string and handed to the BLE worker as the
 * device's name.
 */
#include "ble_gatt_db.h"

#include <string.h>

#include "ble_intercom_frame.h"
#include "ble_service.h"
#include "ble_worker.h"
#include "qoro/core/qoro_check.h"

namespace {

// Fills the first two bytes only, so such a row must give uuid_size 2 for readers to pick the
// right union member.
constexpr Char_UUID_t uuid16(uint16_t value) {
    return Char_UUID_t{.Char_UUID_16 = value};
}

// Written as the UUID reads, most significant byte first.
constexpr Char_UUID_t nordic_uuid(uint8_t member) {
    return Char_UUID_t{.Char_UUID_128 = {0x6E, 0x40, 0x00, member, 0xB5, 0xA3, 0xF3, 0x93, 0xE0,
                                         0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};
}

// Puts a 16-bit value into the Bluetooth base UUID: 0xFF, 0xE1 gives
// 0000FFE1-0000-1000-8000-00805F9B34FB. These rows are stored in the long form and so have
// uuid_size 16.
constexpr Char_UUID_t base_uuid(uint8_t high, uint8_t low) {
    return Char_UUID_t{.Char_UUID_128 = {0x00, 0x00, high, low, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

constexpr uint8_t R = BLE_CHAR_PROP_READ;
constexpr uint8_t W = BLE_CHAR_PROP_WRITE;
constexpr uint8_t N = BLE_CHAR_PROP_NOTIFY;
constexpr uint8_t I = BLE_CHAR_PROP_INDICATE;
// One notification or indication at the connection's MTU of 240.
constexpr uint8_t kUartValueSize = 237;

// The first column must equal the row's position, because records on channel 5 name a
// characteristic by it. The fifth is the initial value size, 0 where the value has no size yet.
constexpr BleCharacteristicConfig generic_access_chars[] = {
    {0, uuid16(0x2A00), 2, R, 0, "Device Name"},
    {1, uuid16(0x2A01), 2, R, 0, "Appearance"},
};

// Four bytes hold the first and last handle of the changed range, 16 bits each.
constexpr BleCharacteristicConfig generic_attribute_chars[] = {
    {0, uuid16(0x2A05), 2, I, 4, "Service Changed"},
};

constexpr BleCharacteristicConfig device_info_chars[] = {
    {0, uuid16(0x2A25), 2, R, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, R, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, R, 0, "Software Revision"},
};

constexpr BleCharacteristicConfig battery_chars[] = {
    {0, uuid16(0x2A19), 2, R | N, 1, "Battery Level"},
    {1, uuid16(0x2BED), 2, R | N, 3, "Battery Status"},
};

// Rx and Tx are named from this device's side: the central writes Rx and gets Tx by indication.
constexpr BleCharacteristicConfig nordic_uart_chars[] = {
    {0, nordic_uuid(0x02), 16, W, kUartValueSize, "Uart Rx"},
    {1, nordic_uuid(0x03), 16, R | I, kUartValueSize, "Uart Tx"},
    {2, nordic_uuid(0x04), 16, R | W, 4, "Uart Cnt"},
};

// The order is by index and not by UUID: Rx comes first although its FFE2 is the higher value.
constexpr BleCharacteristicConfig hm10_uart_chars[] = {
    {0, base_uuid(0xFF, 0xE2), 16, R | W, kUartValueSize, "HM10 Rx"},
    {1, base_uuid(0xFF, 0xE1), 16, R | N, kUartValueSize, "HM10 Tx"},
};

// Takes the array by reference, so the count follows the rows and a plain pointer does not
// compile. The result has to fit in 8 bits.
template <size_t count>
constexpr uint8_t count_of(const BleCharacteristicConfig (&)[count]) {
    return static_cast<uint8_t>(count);
}

}  // namespace

// Rows stand in BleServiceIndex order. The last column may be null, so it has to be tested before
// a call; init is set in every row.
const BleServiceConfig service_config[BleServiceIndexCount] = {
    {uuid16(0x1800), 2, BleServiceIndexGenericAccess, count_of(generic_access_chars),
     generic_access_chars, "Generic Access", ble_service_generic_access_init,
     ble_service_generic_access_run},
    {uuid16(0x1801), 2, BleServiceIndexGenericAttribute, count_of(generic_attribute_chars),
     generic_attribute_chars, "Generic Attribute", ble_service_generic_attribute_init, nullptr},
    {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, count_of(device_info_chars), device_info_chars,
     "Device Information", ble_service_device_info_init_917, nullptr},
    {uuid16(0x180F), 2, BleServiceIndexBattery, count_of(battery_chars), battery_chars,
     "Battery Service", ble_service_battery_init, ble_service_battery_run},
    {nordic_uuid(0x01), 16, BleServiceIndexNordicUart, count_of(nordic_uart_chars),
     nordic_uart_chars, "Nordic UART", ble_service_uart_init, nullptr},
    {base_uuid(0xFF, 0xE0), 16, BleServiceIndexHm10Uart, count_of(hm10_uart_chars), hm10_uart_chars,
     "HM10 UART", ble_service_uart_init, nullptr},
};

bool ble_service_generic_access_init(BleServiceObject* service) {
    // Registered before the standard callbacks, so it stays: the name renames
    // the device instead of going to a peer.
    BleCharacteristicObject* device_name = ble_service_get_char(service, 0);
    ble_characteristic_register_update_callback(
        device_name, ble_service_generic_access_device_name_update, device_name);
    return true;
}

bool ble_service_generic_access_run(BleServiceObject*, uint32_t, const uint8_t*) {
    return true;
}
bool ble_service_generic_attribute_init(BleServiceObject*) {
    return true;
}
bool ble_service_device_info_init_917(BleServiceObject*) {
    return true;
}
bool ble_service_battery_init(BleServiceObject*) {
    return true;
}
bool ble_service_battery_run(BleServiceObject*, uint32_t, const uint8_t*) {
    return true;
}

bool ble_service_uart_init(BleServiceObject* service) {
    qoro_assert(service);
    return true;
}

// Copies up to the first NUL or to `size`, whichever comes first: five bytes 'a', 'b', NUL, 'c',
// 'd' give "ab", and size 0 gives an empty name without reading `data`. As `size` is at most 255,
// the 256-byte buffer has room for the closing NUL.
void ble_service_generic_access_device_name_update(uint8_t size, const uint8_t* data, void*) {
    // The other side sends the name with its NUL; one without ends at its size.
    char name[BLE_CHARACTERISTIC_MAX_DATA_SIZE + 1];
    size_t length = 0;
    while (length < size && data[length] != '\0') {
        name[length] = static_cast<char>(data[length]);
        ++length;
    }
    name[length] = '\0';
    ble_worker_set_name(name);
}
