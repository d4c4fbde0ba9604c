// Handles as the registry hands them out, for the recording stand-ins of the
// worker: the service, then per characteristic its declaration, its value
// and, for notify or indicate, the descriptor.
#pragma once

#include <stdint.h>

#include "ble_characteristic.h"
#include "ble_service.h"

namespace ble_testing {

// Registers `service` from `first`; returns the next free handle.
inline uint16_t assign_fake_handles(BleServiceObject* service, uint16_t first, void* handler) {
    uint16_t handle = first;
    ble_service_set_registration(service, handle, handler);
    const BleServiceConfig* config = ble_service_get_config(service);
    for (uint8_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* characteristic = ble_service_get_char(service, i);
        ble_characteristic_set_handle(characteristic, handle + 2);
        handle += 2;
        uint8_t props = config->char_configs[i].char_properties;
        if (props & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) {
            ble_characteristic_set_cccd_handle(characteristic, ++handle);
        }
    }
    return handle + 1;
}

}  // namespace ble_testing
