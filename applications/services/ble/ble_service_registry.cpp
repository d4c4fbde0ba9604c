/*
 * Enters services into the BLE stack's attribute table and remembers which service and
 * characteristic a handle belongs to. Adding a service first gets a start handle from the stack,
 * then gives each characteristic a declaration, a value and, if it notifies or indicates, a client
 * configuration descriptor. The dictionary filled on the way answers later handle lookups and is
 * walked to clear the subscriptions.
 */
#include "ble_service_registry.h"

#include <stdlib.h>
#include <string.h>

#include "ble_service.h"
#include "containers/u32_dict.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "BleRegistry"

namespace {
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidClientConfiguration = 0x2902;
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyReadWrite = 0x0A;
// Every value and descriptor is served by the device: reads and writes come as events.
constexpr uint8_t kForwarded = 0x11;
}  // namespace

struct BleServiceRegistry {
    containers::U32Dict<BleServiceRegistryEntry> service_dict;
};

BleServiceRegistry* ble_service_registry_alloc(void) {
    auto* registry = static_cast<BleServiceRegistry*>(malloc(sizeof(BleServiceRegistry)));
    // malloc runs no constructor, so the dictionary has to be initialised here before the first
    // set or find.
    registry->service_dict.init();
    return registry;
}

void ble_service_registry_set_nwp_registration_info(BleServiceObject* service, uint16_t handle,
                                                    void* service_handler) {
    qoro_assert(service);
    qoro_assert(service_handler);
    ble_service_set_registration(service, handle, service_handler);
}

// The three leading fields take the stored bytes most significant first, while data4 gets two
// swapped pairs and a reversed group of four. Stored bytes 00 to 0F in sequence give data1
// 0x00010203, data2 0x0405, data3 0x0607 and data4 09 08 0B 0A 0F 0E 0D 0C.
void ble_service_registry_prepare_128bit_uuid(const uint8_t stored[16], uuid_t* out) {
    qoro_assert(stored);
    qoro_assert(out);
    const uint8_t* s = stored;
    out->val.val128.data1 =
        (uint32_t)s[0] << 24 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 8 | s[3];
    out->val.val128.data2 = (uint16_t)(s[4] << 8 | s[5]);
    out->val.val128.data3 = (uint16_t)(s[6] << 8 | s[7]);
    const uint8_t data4[8] = {s[9], s[8], s[11], s[10], s[15], s[14], s[13], s[12]};
    memcpy(out->val.val128.data4, data4, sizeof(data4));
}

// A size other than 2 or 16 is copied but leaves the value untouched, so callers pass in a zeroed
// uuid_t.
void ble_service_registry_prepare_uuid(const Char_UUID_t* stored, uint8_t size, uuid_t* out) {
    qoro_assert(stored);
    qoro_assert(out);
    out->size = size;
    if (size == 2) {
        out->val.val16 = stored->Char_UUID_16;
    } else if (size == 16) {
        ble_service_registry_prepare_128bit_uuid(stored->Char_UUID_128, out);
    }
}

static uuid_t uuid16(uint16_t value) {
    uuid_t uuid = {};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

static void add_attribute(rsi_ble_req_add_att_t* request) {
    int32_t status = rsi_ble_add_attribute(request);
    if (status != 0) {
        QORO_LOG_W(TAG, "Status: %04lX", (unsigned long)(uint32_t)status);
    }
}

// The declaration holds the property byte, a zero byte, the value handle and the UUID: 4 + 2 = 6
// bytes for a 16-bit UUID, 4 + 16 = 20 otherwise.
uint16_t ble_service_registry_add_char_serv_att(void* serv_handler, uint16_t handle,
                                                uint8_t val_prop, uint16_t att_val_handle,
                                                uuid_t att_val_uuid) {
    rsi_ble_req_add_att_t request = {};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.config_bitmap = 0;
    request.att_uuid = uuid16(kUuidCharacteristic);
    request.property = kPropertyRead;
    request.data[0] = val_prop;
    request.data[1] = 0x00;
    rsi_uint16_to_2bytes(&request.data[2], att_val_handle);
    if (att_val_uuid.size == 2) {
        rsi_uint16_to_2bytes(&request.data[4], att_val_uuid.val.val16);
        request.data_len = 6;
    } else {
        memcpy(&request.data[4], &att_val_uuid.val.val128, sizeof(att_val_uuid.val.val128));
        request.data_len = 20;
    }
    add_attribute(&request);
    return handle;
}

// Returns the last handle it used, either the value's own or that of the descriptor right above
// it, so the caller can go on numbering from there.
uint16_t ble_service_registry_add_char_val_att(void* serv_handler, uint16_t handle,
                                               uuid_t att_type_uuid, uint8_t val_prop,
                                               const uint8_t* data, uint8_t data_len,
                                               uint8_t auth_read) {
    rsi_ble_req_add_att_t request = {};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.config_bitmap = auth_read;
    request.att_uuid = att_type_uuid;
    request.property = val_prop;
    // Without data the length stays zero from the initialiser; a longer value is cut to what the
    // request can hold.
    if (data != nullptr) {
        request.data_len =
            data_len < RSI_BLE_ATT_MAX_DATA_LEN ? data_len : RSI_BLE_ATT_MAX_DATA_LEN;
        memcpy(request.data, data, request.data_len);
    }
    add_attribute(&request);
    if ((val_prop & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) == 0) {
        return handle;
    }
    rsi_ble_req_add_att_t cccd = {};
    cccd.serv_handler = serv_handler;
    cccd.handle = static_cast<uint16_t>(handle + 1);
    cccd.config_bitmap = kForwarded;
    cccd.att_uuid = uuid16(kUuidClientConfiguration);
    cccd.property = kPropertyReadWrite;
    cccd.data_len = 2;
    rsi_ble_add_attribute(&cccd);
    return cccd.handle;
}

bool ble_service_registry_add_service_entry(BleServiceRegistry* registry,
                                            BleServiceObject* service) {
    qoro_assert(registry);
    qoro_assert(service);
    const BleServiceConfig* config = ble_service_get_config(service);
    uuid_t uuid = {};
    ble_service_registry_prepare_uuid(&config->uuid, config->uuid_size, &uuid);
    rsi_ble_resp_add_serv_t response = {};
    if (rsi_ble_add_service(uuid, &response) != 0) {
        return false;
    }
    qoro_assert(response.serv_handler);
    ble_service_registry_set_nwp_registration_info(service, response.start_handle,
                                                   response.serv_handler);
    // h is the last handle in use. With a start handle of 10, a notifying characteristic gets
    // declaration 11, value 12 and descriptor 13, so the next declaration is 14; without notify or
    // indicate it would be 13.
    uint16_t h = response.start_handle;
    for (uint8_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* characteristic = ble_service_get_char(service, i);
        const BleCharacteristicConfig* char_config = ble_characteristic_get_config(characteristic);
        uuid_t char_uuid = {};
        ble_service_registry_prepare_uuid(&char_config->uuid, char_config->uuid_size, &char_uuid);
        uint16_t value_handle = static_cast<uint16_t>(h + 2);
        ble_service_registry_add_char_serv_att(response.serv_handler, static_cast<uint16_t>(h + 1),
                                               char_config->char_properties, value_handle,
                                               char_uuid);
        ble_characteristic_set_handle(characteristic, value_handle);
        h = ble_service_registry_add_char_val_att(
            response.serv_handler, value_handle, char_uuid, char_config->char_properties,
            ble_characteristic_get_data(characteristic),
            ble_characteristic_get_data_size(characteristic), kForwarded);
        // The CCCD reset later passes intercom_index to ble_service_get_char, so it has to select
        // the same characteristic there as i does here.
        BleServiceRegistryEntry entry = {service, char_config->intercom_index};
        registry->service_dict.set(value_handle, entry);
        // Only under this condition, the same as in ble_service_registry_add_char_val_att, is h a
        // descriptor handle and not the value handle again.
        if (char_config->char_properties & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) {
            ble_characteristic_set_cccd_handle(characteristic, h);
            registry->service_dict.set(h, entry);
        }
    }
    return true;
}

// Value and descriptor handles of a characteristic lead to the same service and index; service and
// declaration handles are never entered.
const BleServiceRegistryEntry* ble_service_registry_get_service_entry(BleServiceRegistry* registry,
                                                                      uint16_t handle) {
    qoro_assert(registry);
    return registry->service_dict.find(handle);
}

// A characteristic with a descriptor is met twice, once per handle, and the second pass just sets
// zero again. The lock is taken per entry, so no service stays locked for the whole walk.
void ble_service_registry_reset_cccds(BleServiceRegistry* registry) {
    qoro_assert(registry);
    for (auto& entry : registry->service_dict) {
        BleServiceObject* service = entry.value.service;
        if (!ble_service_lock(service)) {
            continue;
        }
        ble_characteristic_set_cccd_value(ble_service_get_char(service, entry.value.char_index), 0);
        ble_service_unlock(service);
    }
}
