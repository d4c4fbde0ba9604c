/* The GATT database this peripheral offers, fixed at build time. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The values are both positions in service_config and the service_index sent on channel 5, so
   renumbering changes the protocol. The count has to agree with BLE_SERVICE_COUNT in the frame
   header, which limits the indexes accepted there. */
typedef enum : uint8_t {
    BleServiceIndexGenericAccess = 0,
    BleServiceIndexGenericAttribute = 1,
    BleServiceIndexDeviceInfo = 2,
    BleServiceIndexBattery = 3,
    BleServiceIndexNordicUart = 4,
    BleServiceIndexHm10Uart = 5,
    BleServiceIndexCount = 6,
} BleServiceIndex;

/* Bit values of the properties field in a GATT characteristic declaration; they combine by OR, so
   read with indicate is 0x22. */
#define BLE_CHAR_PROP_READ 0x02u
#define BLE_CHAR_PROP_WRITE 0x08u
#define BLE_CHAR_PROP_NOTIFY 0x10u
#define BLE_CHAR_PROP_INDICATE 0x20u

/* A 16-bit UUID in the first two bytes (little-endian), or 128 bits as written. */
typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];
} Char_UUID_t;
static_assert(sizeof(Char_UUID_t) == 16, "a stored UUID is 16 bytes");

typedef struct BleServiceObject BleServiceObject;

typedef bool (*BleServiceInit)(BleServiceObject* service);
typedef bool (*BleServiceRun)(BleServiceObject* service, uint32_t size, const uint8_t* data);

/* One characteristic as the tables describe it. intercom_index is the 16-bit index in a channel-5
   record and equals the position in the service's array. */
typedef struct {
    uint16_t intercom_index;
    Char_UUID_t uuid;
    /* 2 or 16; it tells which member of the union is valid, as the union itself does not. */
    uint8_t uuid_size;
    uint8_t char_properties;
    uint8_t initial_data_size;
    const char* name;
} BleCharacteristicConfig;

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    const BleCharacteristicConfig* char_configs;
    const char* name;
    BleServiceInit init;
    /* Null for a service that has nothing to run. */
    BleServiceRun run;
} BleServiceConfig;

extern const BleServiceConfig service_config[BleServiceIndexCount];

bool ble_service_generic_access_init(BleServiceObject* service);
bool ble_service_generic_access_run(BleServiceObject* service, uint32_t size, const uint8_t* data);
bool ble_service_generic_attribute_init(BleServiceObject* service);
bool ble_service_device_info_init_917(BleServiceObject* service);
bool ble_service_battery_init(BleServiceObject* service);
bool ble_service_battery_run(BleServiceObject* service, uint32_t size, const uint8_t* data);
bool ble_service_uart_init(BleServiceObject* service);

/* Renames the device: the value up to its first NUL, or all of it. */
void ble_service_generic_access_device_name_update(uint8_t size, const uint8_t* data,
                                                   void* context);

#ifdef __cplusplus
}
#endif
