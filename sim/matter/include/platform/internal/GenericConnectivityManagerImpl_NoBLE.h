// The stack's generic part of a connectivity manager without Bluetooth
// commissioning.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericConnectivityManagerImpl_NoBLE {
public:
    bool _IsBLEAdvertisingEnabled() { return false; }
    CHIP_ERROR _SetBLEAdvertisingEnabled(bool val) {
        (void)val;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    uint16_t _NumBLEConnections() { return 0; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
